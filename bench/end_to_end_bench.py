"""End to end: velmora's single run against vectorbt and a numpy pass, its stores and loaders
against pyarrow, its CSV import against pyarrow reading, sorting and writing the same files,
and the sweep-lite driver's thread efficiency. Everything runs in one process on the same
generated data; peak memory is taken in child processes of this script, one per side.

Run by hand (not part of `make test`); `make bench` runs it after the kernel comparison:

    .venv-bench/bin/python bench/end_to_end_bench.py --velmora .venv/lib/python3.X/site-packages
    ... --rows 1000000 --csv-rows 100000 --sweep-combinations 50   # a quick pass

Every time is the fastest of --samples runs, the sides interleaved sample by sample so that a
busy machine disturbs both alike. The ratio is velmora / peer: below 1 velmora is faster. The
load average is printed before and after, since on a shared machine the figures move with it.
Exit status 1 when a value check fails (fill counts differ, or final equities differ by more
than 1e-9 relative).
"""

from __future__ import annotations

import argparse
import json
import math
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.csv as pacsv
import pyarrow.ipc as ipc
import pyarrow.parquet as pq

ROOT = pathlib.Path(__file__).resolve().parent.parent
START_NS = 1_704_067_200_000_000_000  # 2024-01-01T00:00:00Z
MINUTE_NS = 60_000_000_000
YEAR_ROWS = 525_600
INITIAL_CAPITAL = 100_000.0
FAST, SLOW = 10, 50


def import_velmora(site: str | None):
    """velmora lives in the build's venv; only its package directory joins this path, so the
    bench venv's numpy and pyarrow stay the ones imported."""
    if site:
        link_root = pathlib.Path(tempfile.mkdtemp(prefix="velmora-path-"))
        (link_root / "velmora").symlink_to(pathlib.Path(site) / "velmora")
        sys.path.insert(0, str(link_root))
    sys.path.insert(0, str(ROOT / "tests"))
    sys.path.insert(0, str(ROOT / "tests" / "reference"))
    import velmora

    return velmora


# --- data ------------------------------------------------------------------------------------


def bar_table(rows: int, seed: int = 11) -> pa.Table:
    """Bars in the store's schema over a walk of unrounded prices: on prices rounded to a grid
    the two means tie exactly now and then, and each side's rounding would then pick its own
    side of the tie."""
    from synthetic_bars import bar_table as make

    table = make(1, START_NS, rows, seed)
    rng = np.random.default_rng(seed + 1)
    # About the same range of prices at every size: a log spread of 0.3 over the series.
    close = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.3 / math.sqrt(max(rows, 1)), rows)))
    open_ = np.concatenate(([close[0]], close[:-1]))
    spread = rng.uniform(0.0, 0.0005, (2, rows))
    prices = {"open": open_, "close": close,
              "high": np.maximum(open_, close) * (1.0 + spread[0]),
              "low": np.minimum(open_, close) * (1.0 - spread[1])}
    for name, values in prices.items():
        index = table.schema.get_field_index(name)
        table = table.set_column(index, table.schema.field(index), pa.array(values))
    return table


def write_ipc(path: pathlib.Path, table: pa.Table) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    with ipc.new_file(path, table.schema) as writer:
        writer.write_table(table)


def strategy_text() -> str:
    from strategies import crossover

    return crossover(fast=FAST, slow=SLOW, size=1.0)


def config_text(rows: int) -> str:
    from strategies import config

    # Market orders at the signal bar's close, no fees and no slippage: what vectorbt's
    # from_signals does with its defaults.
    return config(
        [1], START_NS, START_NS + rows * MINUTE_NS, data_version="bench",
        initial_capital=INITIAL_CAPITAL,
        execution={"signal_delay": 0, "execution_price": "AtClose", "max_position_pct": 1.0,
                   "allow_short": False, "allow_fractional": True, "skip_gap_bars": False},
        fees={"maker_fee_bps": 0.0, "taker_fee_bps": 0.0, "funding_rate_column": None,
              "borrow_rate_annual_bps": 0.0, "min_fee": 0.0},
        slippage={"FixedBps": {"bps": 0.0}},
    )


class Data:
    def __init__(self, velmora, directory: pathlib.Path, rows: int):
        from stores import metadata_db

        self.directory = directory
        self.rows = rows
        table = bar_table(rows)
        self.close = table.column("close").to_numpy()
        self.store_root = directory / "store"
        write_ipc(self.store_root / "bars_1m" / "1.arrow", table)
        self.parquet = directory / "bars.parquet"
        pq.write_table(table, self.parquet, row_group_size=1_000_000)
        self.db = metadata_db(directory / "meta.sqlite",
                              versions=[("bench", "bars_1m", "2024-01-02T00:00:00Z", True)])
        year = table.slice(0, min(rows, YEAR_ROWS))
        self.year_rows = year.num_rows
        self.year_root = directory / "year"
        write_ipc(self.year_root / "bars_1m" / "1.arrow", year)
        self.year_mega = directory / "year.parquet"
        pq.write_table(year, self.year_mega, row_group_size=50_000)
        del table, year
        self.velmora = velmora

    def store(self):
        root = str(self.store_root)
        return self.velmora.DataStore(root, self.db, arrow_dir=root)


# --- timing ----------------------------------------------------------------------------------


def interleaved(samples: int, sides: dict, summaries: dict | None = None):
    """The fastest of `samples` runs of each side, the sides taking turns. A side is a work
    function, or a pair of a set-up (untimed) and a work function taking its result. Only what
    `summaries[name]` takes from a side's value (untimed) is kept, so that no sample holds on to
    gigabytes of results while the next one runs."""
    summaries = summaries or {}
    best = {name: (math.inf, None) for name in sides}
    for _ in range(samples):
        for name, side in sides.items():
            prepare, work = side if isinstance(side, tuple) else (None, side)
            argument = prepare() if prepare else None
            started = time.perf_counter()
            value = work(argument) if prepare else work()
            seconds = time.perf_counter() - started
            summary = summaries[name](value) if name in summaries else None
            del value, argument
            if seconds < best[name][0]:
                best[name] = (seconds, summary)
    return best


def load_average() -> str:
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


# --- the single run --------------------------------------------------------------------------


def numpy_pass(close: np.ndarray):
    """Both means, the signal and the equity of being long the whole equity while the fast
    mean is above the slow one, filled at the signal bar's close."""
    # Sums of the distances from the first close: plain sums of 10^7 prices lose the digits
    # that decide the comparison where the two means nearly meet.
    anchor = close[0]
    sums = np.concatenate(([0.0], np.cumsum(close - anchor)))
    fast = np.full(close.size, np.nan)
    slow = np.full(close.size, np.nan)
    fast[FAST - 1:] = (sums[FAST:] - sums[:-FAST]) / FAST + anchor
    slow[SLOW - 1:] = (sums[SLOW:] - sums[:-SLOW]) / SLOW + anchor
    long = fast > slow
    growth = np.where(long[:-1], close[1:] / close[:-1], 1.0)
    equity = np.empty(close.size)
    equity[0] = INITIAL_CAPITAL
    np.cumprod(growth, out=equity[1:])
    equity[1:] *= INITIAL_CAPITAL
    fills = int(np.count_nonzero(long[1:] != long[:-1]) + long[0])
    return equity, fills


def vectorbt_run(close_series):
    import vectorbt as vbt

    sums = close_series.rolling(FAST).mean(), close_series.rolling(SLOW).mean()
    entries = sums[0] > sums[1]
    portfolio = vbt.Portfolio.from_signals(close_series, entries, ~entries, size=np.inf,
                                           init_cash=INITIAL_CAPITAL, freq="1min")
    stats = portfolio.stats()
    return portfolio, stats


def velmora_fill_count(result) -> int:
    return result.trades.num_rows


def single_run(velmora, data: Data, samples: int, report: list) -> bool:
    import pandas as pd

    strategy, config = strategy_text(), config_text(data.rows)
    # A naive index (UTC by convention): vectorbt is many times slower on a zone-aware one.
    index = pd.date_range("2024-01-01", periods=data.rows, freq="1min")
    close_series = pd.Series(data.close, index=index)
    vectorbt_run(close_series.iloc[:1000])  # compiles vectorbt's numba kernels

    def velmora_summary(result):
        return velmora_fill_count(result), result.equity_curve[-1].as_py(), result.profile

    def vectorbt_summary(value):
        portfolio = value[0]
        return int(portfolio.orders.count()), float(portfolio.value().iloc[-1])

    runs = interleaved(samples, {
        "run": (data.store, lambda store: velmora.run(strategy, config, store)),
        "vectorbt": lambda: vectorbt_run(close_series),
    }, {"run": velmora_summary, "vectorbt": vectorbt_summary})
    del close_series
    aligned = velmora.load_and_align(config, data.store())
    on_aligned = interleaved(samples, {
        "run_on_aligned": lambda: velmora.run_on_aligned(strategy, config, aligned),
        "numpy": lambda: numpy_pass(data.close),
    }, {"run_on_aligned": velmora_summary,
        "numpy": lambda value: (value[1], float(value[0][-1]))})
    del aligned
    phase_samples = [velmora.run(strategy, config, data.store()).profile for _ in range(samples)]

    run_seconds, (run_fills, run_final, _) = runs["run"]
    vbt_seconds, (vbt_fills, vbt_final) = runs["vectorbt"]
    aligned_seconds, (aligned_fills, aligned_final, _) = on_aligned["run_on_aligned"]
    numpy_seconds, (numpy_fills, numpy_final) = on_aligned["numpy"]
    report.append(("`run` from an Arrow IPC store", run_seconds,
                   "vectorbt `Portfolio.from_signals` + `stats()`", vbt_seconds, 0.10))
    report.append(("`run_on_aligned`", aligned_seconds,
                   "numpy: both means, the signal, the equity", numpy_seconds, 1.5))

    def span(key):
        values = [profile[key] / 1000 for profile in phase_samples]
        return f"{min(values):.0f}-{max(values):.0f} ms"

    report.append(("phases of that `run`: load " + span("data_load_us") + ", align " +
                   span("align_us") + ", signals " + span("signal_eval_us") + ", runtime " +
                   span("runtime_prep_us") + ", simulation " + span("simulation_us") +
                   ", output " + span("output_build_us"), None, "", None, None))

    # Value check: every side trades the same bars and ends on the same equity.
    fills = {"velmora run": run_fills, "velmora run_on_aligned": aligned_fills,
             "vectorbt": vbt_fills, "numpy": numpy_fills}
    finals = {"velmora run": run_final, "velmora run_on_aligned": aligned_final,
              "vectorbt": vbt_final, "numpy": numpy_final}
    reference = finals["velmora run"]
    sound = len(set(fills.values())) == 1 and all(
        abs(value - reference) <= 1e-9 * abs(reference) for value in finals.values())
    print("value check:", "same" if sound else "DIFFERENT")
    for side in fills:
        print(f"  {side:24} fills {fills[side]:>9,}  final equity {finals[side]:.10f}")
    return sound


def peak_memory(arguments, data: Data, report: list) -> None:
    """Peak resident memory of one velmora `run` and of one vectorbt run, each in a fresh
    child process, above what the child held before the call."""
    figures = {}
    for side in ("velmora", "vectorbt"):
        done = subprocess.run(
            [sys.executable, __file__, "--memory-probe", side, "--velmora", arguments.velmora or "",
             "--rows", str(data.rows), "--probe-directory", str(data.directory)],
            capture_output=True, text=True, check=True)
        figures[side] = int(done.stdout.split()[-1])
    report.append(("peak memory of the `run`", figures["velmora"] / 2**30,
                   "vectorbt", figures["vectorbt"] / 2**30, 0.8, "GB"))


def resident_kib(field: str) -> int:
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError(field)


def memory_probe(arguments) -> None:
    import pandas as pd

    directory = pathlib.Path(arguments.probe_directory)
    rows = arguments.rows
    if arguments.memory_probe == "velmora":
        velmora = import_velmora(arguments.velmora)
        root = str(directory / "store")
        store = velmora.DataStore(root, str(directory / "meta.sqlite"), arrow_dir=root)
        strategy, config = strategy_text(), config_text(rows)
        work = lambda: velmora.run(strategy, config, store)  # noqa: E731
    else:
        import vectorbt  # noqa: F401

        with pa.memory_map(str(directory / "store" / "bars_1m" / "1.arrow")) as source:
            close = ipc.open_file(source).read_all().column("close").to_numpy()
        index = pd.date_range("2024-01-01", periods=rows, freq="1min")
        close_series = pd.Series(close, index=index)
        vectorbt_run(close_series.iloc[:1000])
        work = lambda: vectorbt_run(close_series)  # noqa: E731
    before = resident_kib("VmRSS")
    pathlib.Path("/proc/self/clear_refs").write_text("5")  # resets the peak to the current size
    value = work()
    print((resident_kib("VmHWM") - before) * 1024)
    del value


# --- stores and loaders ----------------------------------------------------------------------


def stores_and_loaders(velmora, data: Data, samples: int, report: list) -> None:
    year_config = config_text(data.year_rows)
    year_root = str(data.year_root)
    year_ipc = data.year_root / "bars_1m" / "1.arrow"

    def pyarrow_ipc():
        with pa.memory_map(str(year_ipc)) as source:
            return ipc.open_file(source).read_all()

    best = interleaved(samples, {
        "ipc": (lambda: velmora.DataStore(year_root, data.db, arrow_dir=year_root),
                lambda store: velmora.load_and_align(year_config, store)),
        "pyarrow": pyarrow_ipc,
    })
    report.append((f"Arrow IPC store, one symbol-year ({data.year_rows:,} rows)", best["ipc"][0],
                   "pyarrow `open_file(memory_map).read_all()`", best["pyarrow"][0], 2.0))

    mega = str(data.year_mega)
    best = interleaved(samples, {
        "mega": (lambda: velmora.DataStore(year_root, data.db, mega=mega),
                 lambda store: velmora.load_and_align(year_config, store)),
        "pyarrow": lambda: pq.read_table(mega),
    })
    report.append(("single-file Parquet store, same year", best["mega"][0],
                   "pyarrow `read_table`", best["pyarrow"][0], 1.2))

    config, path = config_text(data.rows), str(data.parquet)
    best = interleaved(samples, {
        "velmora": lambda: velmora.load_parquet_as_aligned(config, path, "bench"),
        "pyarrow": lambda: pq.read_table(path),
    })
    report.append((f"`load_parquet_as_aligned`, {data.rows:,} rows", best["velmora"][0],
                   "pyarrow `read_table`", best["pyarrow"][0], 1.3))


# --- CSV import ------------------------------------------------------------------------------


def write_csv(directory: pathlib.Path, rows: int) -> tuple[pathlib.Path, pathlib.Path]:
    rng = np.random.default_rng(5)
    close = np.round(100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.001, rows))), 5)
    high, low = np.round(close * 1.0005, 5), np.round(close * 0.9995, 5)
    volume = rng.integers(1, 1000, rows)
    milliseconds = START_NS // 1_000_000 + np.arange(rows, dtype=np.int64) * 60_000
    standard = directory / "standard.csv"
    mt4 = directory / "mt4.csv"
    columns = pa.table({"timestamp": milliseconds, "open": close, "high": high, "low": low,
                        "close": close, "volume": volume})
    with open(standard, "wb") as out:
        out.write(b"timestamp,open,high,low,close,volume\n")
        pacsv.write_csv(columns, out, pacsv.WriteOptions(include_header=False,
                                                         quoting_style="none"))
    stamps = milliseconds.astype("datetime64[ms]")
    dates = np.datetime_as_string(stamps, unit="D")
    times = np.datetime_as_string(stamps, unit="m")
    with open(mt4, "w") as out:
        for k in range(rows):
            out.write(f"{dates[k].replace('-', '.')},{times[k][11:]},{close[k]},{high[k]},"
                      f"{low[k]},{close[k]},{volume[k]}\n")
    return standard, mt4


def pyarrow_import(path: pathlib.Path, mt4: bool, target: pathlib.Path) -> pa.Table:
    """pyarrow reading the file, sorting it by time and writing it as an IPC file."""
    if mt4:
        names = ["date", "time", "open", "high", "low", "close", "volume"]
        table = pacsv.read_csv(path, read_options=pacsv.ReadOptions(column_names=names),
                               convert_options=pacsv.ConvertOptions(
                                   column_types={"date": pa.string(), "time": pa.string()}))
        text = pc.binary_join_element_wise(table.column("date"), table.column("time"), " ")
        stamps = pc.strptime(text, format="%Y.%m.%d %H:%M", unit="ns")
        table = table.drop_columns(["date", "time"]).add_column(0, "timestamp", stamps)
    else:
        table = pacsv.read_csv(path)
        stamps = pc.multiply(table.column("timestamp").cast(pa.int64()), 1_000_000)
        table = table.set_column(0, "timestamp", stamps.cast(pa.timestamp("ns", tz="UTC")))
    table = table.sort_by("timestamp")
    write_ipc(target, table)
    return table


def csv_import(velmora, directory: pathlib.Path, rows: int, samples: int, report: list) -> None:
    from velmora import _native

    standard, mt4 = write_csv(directory, rows)
    figures = {}
    for label, path, is_mt4 in (("standard", standard, False), ("MT4", mt4, True)):
        attempt = iter(range(10**9))

        def velmora_import():
            root = directory / f"import-{label}-{next(attempt)}"
            _native.py_import_csv(str(path), "EURUSD", 1, data_root=str(root),
                                  metadata_db=str(root / "meta.sqlite"))

        best = interleaved(samples, {
            "velmora": velmora_import,
            "pyarrow": lambda: pyarrow_import(path, is_mt4, directory / f"pyarrow-{label}.arrow"),
        })
        figures[label] = (best["velmora"][0], best["pyarrow"][0])
    report.append((f"`py_import_csv`, {rows:,} rows, standard", figures["standard"][0],
                   "pyarrow read, sort, write IPC", figures["standard"][1], 4.0))
    report.append((f"`py_import_csv`, {rows:,} rows, MetaTrader 4", figures["MT4"][0],
                   "pyarrow read, sort, write IPC", figures["MT4"][1], 4.0))


# --- sweep efficiency ------------------------------------------------------------------------


def sweep_efficiency(velmora, data: Data, combinations: int, rows: int, report: list) -> None:
    rows = min(rows, data.rows)
    config = config_text(rows)
    store = data.store()
    side = max(1, int(math.sqrt(combinations)))
    grid = json.dumps({"fast": [{"Int64": 2 + k} for k in range(side)],
                       "slow": [{"Int64": 20 + 3 * k} for k in range(combinations // side)]})
    strategy = strategy_text()
    velmora.run_sweep_lite(strategy, grid, config, store, 1)  # loads and caches the bars

    def seconds(threads):
        started = time.perf_counter()
        velmora.run_sweep_lite(strategy, grid, config, store, threads)
        return time.perf_counter() - started

    cores = os.cpu_count() or 1
    single = min(seconds(1) for _ in range(2))
    efficiency = {}
    for threads in sorted({min(4, cores), cores}):
        efficiency[threads] = single / (threads * min(seconds(threads) for _ in range(2)))
    text = " / ".join(f"{efficiency[t]:.2f} at {t}" for t in efficiency)
    report.append((f"`run_sweep_lite`, {side * (combinations // side):,} combinations x "
                   f"{rows:,} bars, efficiency {text} threads (aim >= 0.85 at 4, >= 0.75 at all "
                   f"cores; one thread {single:.2f} s)", None, "", None, None))


# --- table -----------------------------------------------------------------------------------


def print_table(report: list) -> None:
    print()
    print("| work | velmora | peer | ratio |")
    print("|---|---|---|---|")
    print_rows(report)


def print_rows(report: list) -> None:
    for entry in report:
        work, ours, peer_name, peer, aim = entry[:5]
        unit = entry[5] if len(entry) > 5 else "s"
        if ours is None:
            print(f"| {work} | | | |")
            continue

        def shown(value):
            if unit != "s":
                return f"{value:.2f} {unit}"
            return f"{value:.3f} s" if value >= 0.1 else f"{value * 1e3:.2f} ms"

        ratio = ours / peer
        verdict = "meets" if ratio <= aim else "misses"
        print(f"| {work} | {shown(ours)} | {peer_name} {shown(peer)} | {ratio:.2f} "
              f"(aim <= {aim}, {verdict}) |")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--velmora", help="site-packages directory that holds velmora")
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--csv-rows", type=int, default=1_000_000)
    parser.add_argument("--samples", type=int, default=5)
    parser.add_argument("--sweep-combinations", type=int, default=1000)
    parser.add_argument("--sweep-rows", type=int, default=1_000_000)
    parser.add_argument("--skip", default="", help="comma-separated: run,memory,stores,csv,sweep")
    parser.add_argument("--memory-probe", choices=["velmora", "vectorbt"], help=argparse.SUPPRESS)
    parser.add_argument("--probe-directory", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.memory_probe:
        memory_probe(arguments)
        return 0
    sys.stdout.reconfigure(line_buffering=True)  # each line as it comes, also if killed
    skip = set(filter(None, arguments.skip.split(",")))
    velmora = import_velmora(arguments.velmora)
    print(f"load average before: {load_average()} ({os.cpu_count()} cores)")
    report: list = []
    sound = True
    with tempfile.TemporaryDirectory(prefix="velmora-e2e-") as name:
        directory = pathlib.Path(name)
        data = Data(velmora, directory, arguments.rows)
        sections = {
            "run": lambda: single_run(velmora, data, arguments.samples, report),
            "memory": lambda: peak_memory(arguments, data, report),
            "stores": lambda: stores_and_loaders(velmora, data, arguments.samples, report),
            "csv": lambda: csv_import(velmora, directory, arguments.csv_rows, arguments.samples,
                                      report),
            "sweep": lambda: sweep_efficiency(velmora, data, arguments.sweep_combinations,
                                              arguments.sweep_rows, report),
        }
        for name, section in sections.items():
            if name in skip:
                continue
            shown = len(report)
            if section() is False:
                sound = False
            print_rows(report[shown:])  # as each section ends, should a later one fail
    print_table(report)
    print(f"\nload average after: {load_average()}")
    return 0 if sound else 1


if __name__ == "__main__":
    sys.exit(main())
