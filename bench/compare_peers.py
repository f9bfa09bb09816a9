"""The engine's kernels, element-wise graphs, metrics and JSON reader against TA-Lib, numpy,
pandas and Python's json on the same arrays, in one run.

Run by hand (not part of `make test`), after building the benchmarks:

    make bench                     # builds build-bench/, sets up .venv-bench/, runs this
    .venv-bench/bin/python bench/compare_peers.py --engine build-bench/cpp/kx_analytics/peer_compare

Every figure is the fastest of --samples runs (10 by default) on each side. Values are checked
where the two sides compute the same formula; a disagreement is printed and makes the exit
status 1. The table gives engine time / peer time: below 1 the engine is faster. For the
running-sum, exponential and Wilder kernels it also gives the formula floor: the recurrence the
engine must follow, alone in a plain loop over the same inputs (bench/formula_floors.h). A
floor / peer above 1 says the prescribed formula itself takes longer than the peer's way.
"""

from __future__ import annotations

import argparse
import json
import math
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import pandas as pd
import talib

NANOS_PER_DAY = 86_400_000_000_000
# Midnight UTC of 2024-01-01: ten million 8 ms bars then stay inside one UTC day, so the
# metrics take their per-bar path.
DAY_START = 1_704_067_200_000_000_000


def best_of(samples: int, work) -> tuple[float, object]:
    best = math.inf
    value = None
    for _ in range(samples):
        value = None  # the previous sample's arrays are freed first, as on the engine side
        start = time.perf_counter()
        value = work()
        best = min(best, time.perf_counter() - start)
    return best, value


def make_bars(rows: int, seed: int = 7) -> dict[str, np.ndarray]:
    rng = np.random.default_rng(seed)
    # The walk spans the same range of prices at every size, as a real series would.
    step = 0.01 * math.sqrt(1_000_000 / rows)
    close = 100.0 * np.exp(np.cumsum(rng.normal(0.0, step, rows)))
    high = close * (1.0 + rng.uniform(0.0, 0.005, rows))
    low = close * (1.0 - rng.uniform(0.0, 0.005, rows))
    return {"high": high, "low": low, "close": close}


def make_equity(rows: int, seed: int = 42) -> tuple[np.ndarray, np.ndarray]:
    rng = np.random.default_rng(seed)
    equity = 100_000.0 * np.cumprod(1.0 + rng.normal(0.00001, 0.001, rows))
    timestamps = DAY_START + np.arange(rows, dtype=np.int64) * 8_000_000
    assert (timestamps[-1] - DAY_START) < NANOS_PER_DAY
    return equity, timestamps


def make_records(target_bytes: int = 10 << 20, seed: int = 7) -> str:
    rng = np.random.default_rng(seed)
    records = []
    size = 0
    price = 30000.0
    i = 0
    while size < target_bytes:
        open_price = round(price, 2)
        price += float(rng.uniform(-0.5, 0.5)) * 20
        close = round(price, 2)
        record = {
            "timestamp": 1_700_000_000_000_000_000 + i * 60_000_000_000,
            "symbol": "BTCUSDT" if i % 2 else "ETHUSDT",
            "open": open_price,
            "high": max(open_price, close) + 1.25,
            "low": min(open_price, close) - 0.75,
            "close": close,
            "volume": round(abs(float(rng.uniform(-0.5, 0.5))) * 1e6) / 1e3,
            "trade_count": int(rng.integers(0, 5000)),
            "is_gap": i % 97 == 0,
        }
        records.append(record)
        size += len(json.dumps(record, separators=(",", ":"))) + 1
        i += 1
    return json.dumps(records, separators=(",", ":"))


# numpy versions of the engine's per-bar metrics, figure for figure.
def metrics_core(equity: np.ndarray, periods_per_year: float) -> list[float]:
    returns = equity[1:] / equity[:-1] - 1.0
    growth = equity[-1] / equity[0]
    periods = max(len(equity) - 1, 1)
    cagr = growth ** (periods_per_year / periods) - 1.0
    volatility = math.sqrt(periods_per_year) * returns.std(ddof=1)
    sharpe = returns.mean() * periods_per_year / volatility
    max_drawdown = (equity / np.maximum.accumulate(equity) - 1.0).min()
    return [growth - 1.0, cagr, volatility, sharpe, max_drawdown]


def metrics_all(equity: np.ndarray, timestamps: np.ndarray, periods_per_year: float) -> list[float]:
    returns = equity[1:] / equity[:-1] - 1.0
    m = len(returns)
    growth = equity[-1] / equity[0]
    periods = max(len(equity) - 1, 1)
    cagr = growth ** (periods_per_year / periods) - 1.0
    mean = returns.mean()
    deviation = returns - mean
    squared = deviation * deviation
    m2, m3, m4 = squared.mean(), (squared * deviation).mean(), (squared * squared).mean()
    volatility = math.sqrt(periods_per_year) * math.sqrt(squared.sum() / (m - 1))
    sharpe = mean * periods_per_year / volatility
    negative = returns[returns < 0.0]
    downside = math.sqrt(periods_per_year) * negative.std(ddof=1)
    peak = np.maximum.accumulate(equity)
    drawdown = equity / peak - 1.0
    max_drawdown = drawdown.min()
    gains = returns[returns > 0.0].sum()
    losses = -returns[returns <= 0.0].sum()
    low_index = min(int(0.05 * m), m - 1)
    high_index = min(int(0.95 * m), m - 1)
    ordered = np.partition(returns, [low_index, high_index])
    highs = timestamps[equity >= peak]
    longest = max(np.diff(highs).max(initial=0), timestamps[-1] - highs[-1])
    return [
        growth - 1.0, cagr, volatility, sharpe, mean * periods_per_year / downside,
        cagr / abs(max_drawdown), max_drawdown, m3 / m2**1.5, m4 / (m2 * m2) - 3.0,
        abs(ordered[high_index] / ordered[low_index]), gains / losses,
        math.sqrt(np.mean(((equity - peak) / peak) ** 2)),
        returns.max(), returns.min(), mean, (returns > 0.0).mean(), longest / NANOS_PER_DAY,
        sharpe * math.sqrt(periods / periods_per_year),
    ]


def read_engine(folder: Path, name: str) -> np.ndarray:
    return np.fromfile(folder / f"engine_{name}.f64", dtype=np.float64)


class Report:
    def __init__(self) -> None:
        self.rows: list[tuple[str, int, str, float, float, str, float | None]] = []
        self.failures: list[str] = []

    def add(self, work: str, rows: int, peer: str, engine_s: float, peer_s: float,
            check: str, floor_s: float | None = None) -> None:
        self.rows.append((work, rows, peer, engine_s, peer_s, check, floor_s))

    def agree(self, what: str, engine: np.ndarray, peer: np.ndarray, rtol: float,
              atol: float = 0.0, start: int = 0) -> str:
        engine = np.asarray(engine, dtype=np.float64)[start:]
        peer = np.asarray(peer, dtype=np.float64)[start:]
        same_nan = np.array_equal(np.isnan(engine), np.isnan(peer))
        close = np.allclose(engine, peer, rtol=rtol, atol=atol, equal_nan=True)
        if same_nan and close:
            return f"agree (rtol {rtol:g})"
        usable = ~(np.isnan(engine) | np.isnan(peer))
        worst = np.max(np.abs(engine[usable] - peer[usable])) if usable.any() else math.nan
        self.failures.append(f"{what}: values differ (NaN rows equal: {same_nan}, "
                             f"largest difference {worst:g})")
        return "DIFFER"

    def print(self) -> None:
        header = ("work", "rows", "peer", "engine ms", "peer ms", "engine / peer", "floor ms",
                  "floor / peer", "values")
        lines = [header] + [
            (work, f"{rows:.0e}", peer, f"{e * 1e3:.2f}", f"{p * 1e3:.2f}", f"{e / p:.2f}",
             "" if f is None else f"{f * 1e3:.2f}", "" if f is None else f"{f / p:.2f}", check)
            for work, rows, peer, e, p, check, f in self.rows
        ]
        widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
        for index, line in enumerate(lines):
            print(" | ".join(cell.ljust(width) for cell, width in zip(line, widths)))
            if index == 0:
                print("-+-".join("-" * width for width in widths))
        for failure in self.failures:
            print("MISMATCH", failure)


def run_engine(engine: Path, folder: Path, samples: int, cases: list[str]) -> dict[str, float]:
    out = subprocess.run([str(engine), str(folder), str(samples), *cases], check=True,
                         capture_output=True, text=True)
    return {line["case"]: line["seconds"] for line in map(json.loads, out.stdout.splitlines())}


def compare_kernels(report: Report, engine: Path, rows: int, samples: int) -> None:
    bars = make_bars(rows)
    h, l, c = bars["high"], bars["low"], bars["close"]
    with tempfile.TemporaryDirectory(prefix="velmora-peers-") as name:
        folder = Path(name)
        for key, values in bars.items():
            values.tofile(folder / f"{key}.f64")
        cases = ["sma20", "ema20", "rsi14", "atr14", "adx14", "max20", "macd", "elementwise",
                 "sma20_floor", "ema20_floor", "rsi14_floor", "atr14_floor", "macd_floor"]
        times = run_engine(engine, folder, samples, cases)

        def floor(case: str, outputs: tuple[str, ...] = ()) -> float:
            # A floor that computes the engine's values bit for bit is surely of its formula.
            for output in outputs:
                report.agree(f"{output} floor", read_engine(folder, f"{output}_floor"),
                             read_engine(folder, output), 0.0)
            return times[f"{case}_floor"]

        peer, value = best_of(samples, lambda: talib.SMA(c, 20))
        report.add("SMA 20", rows, "TA-Lib", times["sma20"], peer,
                   report.agree("SMA 20", read_engine(folder, "sma20"), value, 1e-7),
                   floor("sma20", ("sma20",)))

        peer, value = best_of(samples, lambda: talib.EMA(c, 20))
        # TA-Lib seeds with the mean of the first 20 values, the engine with the first value:
        # the values are checked against pandas, whose formula is the engine's.
        pandas_ema = pd.Series(c).ewm(span=20, adjust=False).mean().to_numpy()
        report.add("EMA 20", rows, "TA-Lib", times["ema20"], peer,
                   report.agree("EMA 20", read_engine(folder, "ema20"), pandas_ema, 1e-9)
                   + " with pandas", floor("ema20", ("ema20",)))
        peer_pandas, _ = best_of(samples,
                                 lambda: pd.Series(c).ewm(span=20, adjust=False).mean().to_numpy())
        report.add("EMA 20", rows, "pandas", times["ema20"], peer_pandas, "(above)",
                   times["ema20_floor"])

        peer, value = best_of(samples, lambda: talib.RSI(c, 14))
        report.add("RSI 14", rows, "TA-Lib", times["rsi14"], peer,
                   report.agree("RSI 14", read_engine(folder, "rsi14"), value, 1e-7, 1e-9),
                   floor("rsi14"))

        peer, value = best_of(samples, lambda: talib.ATR(h, l, c, 14))
        report.add("ATR 14", rows, "TA-Lib", times["atr14"], peer,
                   report.agree("ATR 14", read_engine(folder, "atr14"), value, 1e-7),
                   floor("atr14", ("atr14",)))

        peer, value = best_of(samples, lambda: talib.ADX(h, l, c, 14))
        # The engine sums every window afresh where TA-Lib smooths Wilder's way: another
        # formula, so only the time is compared.
        report.add("ADX 14", rows, "TA-Lib", times["adx14"], peer, "other formula")

        peer, value = best_of(samples, lambda: talib.MAX(c, 20))
        report.add("rolling max 20", rows, "TA-Lib", times["max20"], peer,
                   report.agree("rolling max 20", read_engine(folder, "max20"), value, 0.0))

        peer, value = best_of(samples, lambda: talib.MACD(c, 12, 26, 9))
        # TA-Lib seeds its averages with plain means; pandas' exponential means are the
        # engine's formula.
        fast = pd.Series(c).ewm(span=12, adjust=False).mean()
        slow = pd.Series(c).ewm(span=26, adjust=False).mean()
        line = fast - slow
        signal = line.ewm(span=9, adjust=False).mean()
        checks = [
            report.agree("MACD line", read_engine(folder, "macd"), line.to_numpy(), 1e-9, 1e-12),
            report.agree("MACD signal", read_engine(folder, "macd_signal"), signal.to_numpy(),
                         1e-9, 1e-12),
            report.agree("MACD histogram", read_engine(folder, "macd_hist"),
                         (line - signal).to_numpy(), 1e-9, 1e-12),
        ]
        report.add("MACD line + signal + hist", rows, "TA-Lib", times["macd"], peer,
                   ("agree" if all(x.startswith("agree") for x in checks) else "DIFFER")
                   + " with pandas", floor("macd", ("macd", "macd_signal", "macd_hist")))

        def numpy_graph():
            mid = (h + l) / 2.0
            spread = h - l
            above = c > mid
            wide = (spread / c) > 0.004
            return {
                "mid": mid,
                "score": (c - mid) * (1.0 / spread),
                "long": above & wide,
                "short": ~above & wide,
                "flat": (c == mid) | (spread < 0.0),
            }

        peer, value = best_of(samples, numpy_graph)
        checks = [report.agree(f"element-wise {key}", read_engine(folder, key), array, 0.0)
                  for key, array in value.items()]
        report.add("element-wise graph, 22 nodes", rows, "numpy", times["elementwise"], peer,
                   "agree" if all(x.startswith("agree") for x in checks) else "DIFFER")


def compare_metrics(report: Report, engine: Path, rows: int, samples: int) -> None:
    equity, timestamps = make_equity(rows)
    periods_per_year = 86_400.0 * 365.25
    with tempfile.TemporaryDirectory(prefix="velmora-peers-") as name:
        folder = Path(name)
        for key in ("high", "low", "close"):
            np.zeros(1).tofile(folder / f"{key}.f64")
        equity.tofile(folder / "equity.f64")
        timestamps.tofile(folder / "timestamps.i64")
        times = run_engine(engine, folder, samples, ["metrics"])
        figures = read_engine(folder, "metrics")
        peer_all, every = best_of(samples,
                                  lambda: metrics_all(equity, timestamps, periods_per_year))
        peer_core, core = best_of(samples, lambda: metrics_core(equity, periods_per_year))
        check_all = report.agree("metrics, 18 figures", figures, every, 1e-6, 1e-12)
        check_core = report.agree("metrics, 5 core figures", figures[[0, 1, 2, 3, 6]], core,
                                  1e-6, 1e-12)
        report.add("metrics, per-bar returns, 18 figures", rows, "numpy", times["metrics"],
                   peer_all, check_all)
        report.add("metrics, per-bar returns, vs 5 core", rows, "numpy", times["metrics"],
                   peer_core, check_core)


def compare_json(report: Report, engine: Path, samples: int) -> None:
    text = make_records()
    with tempfile.TemporaryDirectory(prefix="velmora-peers-") as name:
        folder = Path(name)
        for key in ("high", "low", "close"):
            np.zeros(1).tofile(folder / f"{key}.f64")
        (folder / "records.json").write_text(text)
        times = run_engine(engine, folder, samples, ["json"])
        peer, value = best_of(samples, lambda: json.loads(text))
        count = int((folder / "engine_json.txt").read_text())
        check = "agree (record count)" if count == len(value) else "DIFFER"
        if count != len(value):
            report.failures.append(f"JSON: {count} records read, Python read {len(value)}")
        report.add(f"generic JSON value, {len(text) >> 20} MB", len(value), "json.loads",
                   times["json"], peer, check)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--engine", type=Path,
                        default=Path("build-bench/cpp/kx_analytics/peer_compare"),
                        help="the peer_compare binary of a Release build with benchmarks")
    parser.add_argument("--samples", type=int, default=10)
    parser.add_argument("--rows", type=int, nargs="+", default=[1_000_000, 10_000_000])
    args = parser.parse_args()
    if not args.engine.exists():
        parser.error(f"{args.engine} not found: build it with `make bench`")
    print(f"TA-Lib {talib.__version__}, numpy {np.__version__}, pandas {pd.__version__}; "
          f"fastest of {args.samples} samples\n")
    report = Report()
    for rows in args.rows:
        compare_kernels(report, args.engine, rows, args.samples)
    compare_metrics(report, args.engine, max(args.rows), args.samples)
    compare_json(report, args.engine, args.samples)
    report.print()
    return 1 if report.failures else 0


if __name__ == "__main__":
    sys.exit(main())
