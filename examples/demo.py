"""The demo of `make demo`: one year of synthetic one-minute bars for three symbols, written into
a temporary Arrow IPC data directory, and one strategy written as JSON run through velmora."""

import json
import pathlib
import sqlite3
import sys
import tempfile
import time

import pyarrow.ipc as ipc

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "reference"))
from synthetic_bars import NANOS_PER_MINUTE, bar_table  # noqa: E402

import velmora  # noqa: E402

SYMBOLS = {1: "BTCUSDT", 2: "ETHUSDT", 3: "SOLUSDT"}
START_NS = 1_704_067_200_000_000_000  # 2024-01-01T00:00:00Z
MINUTES = 366 * 24 * 60  # 2024 is a leap year

# 100 units of each symbol while the fast moving average is above the slow one and the RSI is
# below 70, flat otherwise; open positions are closed by a 2% trailing stop.
CLOSE = {"Column": "close"}
FAST_MA = {"RollingMean": [CLOSE, "fast"]}
SLOW_MA = {"RollingMean": [CLOSE, "slow"]}
RSI = {"Rsi": [CLOSE, 720]}
STRATEGY = {
    "name": "ma_crossover_rsi",
    "signals": {"fast_ma": FAST_MA, "slow_ma": SLOW_MA, "rsi": RSI},
    "position_sizing": {
        "IfElse": [
            {"And": [{"Gt": [FAST_MA, SLOW_MA]}, {"Lt": [RSI, {"Literal": {"Float64": 70.0}}]}]},
            {"Literal": {"Float64": 100.0}},
            {"Literal": {"Float64": 0.0}},
        ]
    },
    "parameters": {
        "fast": {"name": "fast", "default": {"Int64": 360}, "description": "fast window, bars"},
        "slow": {"name": "slow", "default": {"Int64": 1440}, "description": "slow window, bars"},
    },
    "constraints": [],
    "metadata": {},
}

CONFIG = {
    "universe": sorted(SYMBOLS),
    "time_range": {"start": START_NS, "end": START_NS + MINUTES * NANOS_PER_MINUTE},
    "bar_interval": {"Minutes": 1},
    "initial_capital": 100_000.0,
    "currency": "USD",
    "execution": {
        "signal_delay": 1,
        "execution_price": "AtClose",
        "max_position_pct": 0.5,
        "allow_short": False,
        "allow_fractional": True,
        "skip_gap_bars": False,
        "position_sizing_mode": "Units",
        "orders": {"trailing_stop": {"trail_pct": 2.0}},
    },
    "fees": {
        "maker_fee_bps": 1.0,
        "taker_fee_bps": 5.0,
        "funding_rate_column": None,
        "borrow_rate_annual_bps": 0.0,
        "min_fee": 0.0,
    },
    "slippage": {"FixedBps": {"bps": 0.5}},
    "data_version": "synthetic-2024",
    "rng_seed": 42,
}

METRICS = [
    "total_return", "cagr", "sharpe", "sortino", "calmar", "max_drawdown", "volatility",
    "win_rate", "profit_factor",
]
TRADE_COLUMNS = ["execution_timestamp", "symbol_id", "side", "quantity", "fill_price", "fees",
                 "exit_reason"]
EXIT_REASONS = {0: "signal", 1: "stop loss", 2: "take profit", 3: "trailing stop"}


def write_data(root: pathlib.Path) -> tuple[str, str]:
    """The bars as one Arrow IPC file per symbol and the symbols in the metadata database."""
    bars = root / "bars_1m"
    bars.mkdir(parents=True)
    for symbol_id in SYMBOLS:
        # About 40% a year of volatility: 0.055% a minute.
        table = bar_table(symbol_id, START_NS, MINUTES, seed=2024 + symbol_id, scale=0.055)
        with ipc.new_file(bars / f"{symbol_id}.arrow", table.schema) as writer:
            writer.write_table(table)
    db = root / "metadata" / "metadata.sqlite"
    store = velmora.DataStore(str(root), metadata_db=str(db), arrow_dir=str(root))
    with sqlite3.connect(db) as connection:
        connection.executemany(
            "INSERT INTO symbols VALUES (?, ?, 'CryptoSpot', 'synthetic', ?, 'USDT', 0.01, 0.001,"
            " NULL, '2024-01-01T00:00:00Z', NULL, '{}')",
            [(symbol_id, ticker, ticker[:-4]) for symbol_id, ticker in SYMBOLS.items()],
        )
    return store.data_root(), str(db)


def table(rows, headers):
    widths = [max(len(str(cell)) for cell in column) for column in zip(headers, *rows)]
    line = "  ".join(f"{{:<{width}}}" for width in widths)
    print(line.format(*headers))
    print(line.format(*("-" * width for width in widths)))
    for row in rows:
        print(line.format(*row))


def number(value, digits=4):
    return "n/a" if value is None else f"{value:.{digits}f}"


def main():
    with tempfile.TemporaryDirectory(prefix="velmora-demo-") as directory:
        root = pathlib.Path(directory)
        began = time.perf_counter()
        data_root, db = write_data(root)
        written = time.perf_counter() - began
        print(f"data: {len(SYMBOLS)} symbols x {MINUTES} one-minute bars in {data_root} "
              f"({written:.1f} s to generate and write)\n")

        store = velmora.DataStore(data_root, metadata_db=db, arrow_dir=data_root)
        strategy = json.dumps(STRATEGY)
        summary = json.loads(velmora.compile_strategy_json(strategy))
        print(f"strategy {summary['name']}: signals {', '.join(summary['signal_names'])}; "
              f"parameters {', '.join(summary['parameters'])}\n")

        began = time.perf_counter()
        result = velmora.run(strategy, json.dumps(CONFIG), store)
        elapsed = time.perf_counter() - began

        metrics = result.metrics
        print("metrics")
        stats = metrics.get("trade_stats") or {}
        table([(name, number(metrics.get(name, stats.get(name)))) for name in METRICS
               if name in metrics or name in stats], ["metric", "value"])

        trades = result.trades.select(TRADE_COLUMNS).slice(0, 8).to_pylist()
        tickers = {symbol_id: ticker for symbol_id, ticker in store.list_symbols()}
        print(f"\nfirst trades (of {result.trade_count})")
        table([(str(t["execution_timestamp"])[:19], tickers.get(t["symbol_id"], t["symbol_id"]),
                "buy" if t["side"] == 1 else "sell", number(t["quantity"]),
                number(t["fill_price"], 2), number(t["fees"], 2),
                EXIT_REASONS.get(t["exit_reason"], t["exit_reason"])) for t in trades],
              ["time", "symbol", "side", "quantity", "price", "fees", "reason"])

        print("\nphase timings")
        table([(phase.removesuffix("_us").replace("_", " "), f"{micros / 1000:.1f}")
               for phase, micros in result.profile.items()], ["phase", "ms"])
        equity = result.equity_curve
        print(f"\nequity: {len(equity)} points, final {equity[-1].as_py():,.2f} "
              f"{CONFIG['currency']}; warnings: {len(result.warnings)}; "
              f"run took {elapsed:.2f} s from Python")


if __name__ == "__main__":
    main()
