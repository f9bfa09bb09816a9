"""Which calls let other Python threads run while the engine works, and which hold the lock."""

import json

import pyarrow.parquet as pq
import pytest

import velmora
from lock_release import count_during
from stores import DAY_NS, START_NS, minute_bars
from strategies import config, crossover

CONFIG = config([1, 2], START_NS, START_NS + DAY_NS)
STRATEGY = crossover()


@pytest.fixture(scope="module")
def inputs(day_store, tmp_path_factory):
    directory = tmp_path_factory.mktemp("lock")
    parquet = directory / "bars.parquet"
    pq.write_table(minute_bars([1], 1440)[1], parquet)
    csv = directory / "bars.csv"
    csv.write_text("timestamp,open,high,low,close,volume\n1704462300000,1.1,1.2,1.0,1.15,250\n")
    result = velmora.run(STRATEGY, CONFIG, day_store)
    return {
        "store": day_store,
        "aligned": velmora.load_and_align(CONFIG, day_store),
        "parquet": str(parquet),
        "csv": str(csv),
        "directory": directory,
        "result": result,
        "manifest": json.dumps(result.manifest),
    }


MONTE_CARLO = json.dumps(
    {"n_paths": 50, "method": {"type": "return_bootstrap"}, "initial_capital": 100_000.0}
)
PORTFOLIO = json.dumps({"strategies": [{"name": "a", "strategy_json": STRATEGY, "weight": 0.5}]})

RELEASING = {
    "run": lambda i: velmora.run(STRATEGY, CONFIG, i["store"]),
    "run_json": lambda i: velmora.run_json(STRATEGY, CONFIG, i["store"]),
    "run_batch": lambda i: velmora.run_batch([STRATEGY], CONFIG, i["store"], 1),
    "run_batch_lite": lambda i: velmora.run_batch_lite([STRATEGY], CONFIG, i["store"], 1),
    "run_sweep": lambda i: velmora.run_sweep(STRATEGY, "{}", CONFIG, i["store"], 1),
    "run_sweep_lite": lambda i: velmora.run_sweep_lite(STRATEGY, "{}", CONFIG, i["store"], 1),
    "load_and_align": lambda i: velmora.load_and_align(CONFIG, i["store"]),
    "run_on_aligned": lambda i: velmora.run_on_aligned(STRATEGY, CONFIG, i["aligned"]),
    "run_with_parquet": lambda i: velmora.run_with_parquet(STRATEGY, CONFIG, i["parquet"], "v"),
    "load_parquet_as_aligned": lambda i: velmora.load_parquet_as_aligned(
        CONFIG, i["parquet"], "v"),
    "py_replay": lambda i: velmora.py_replay(i["manifest"], STRATEGY, i["store"]),
    "py_run_monte_carlo": lambda i: velmora.py_run_monte_carlo(i["result"], MONTE_CARLO),
    "py_run_stochastic": lambda i: velmora.py_run_stochastic(
        json.dumps({"preset": "gbm", "n_paths": 200, "n_steps": 50})),
    # Its slots' threads log through the bridge, which takes the lock: a run holding it would
    # wait on them for ever.
    "run_portfolio": lambda i: velmora.run_portfolio(PORTFOLIO, CONFIG, i["store"]),
    "py_import_csv": lambda i: velmora.py_import_csv(
        i["csv"], "EURUSD", 1, data_root=str(i["directory"] / "data"),
        metadata_db=str(i["directory"] / "meta.sqlite")),
}

HOLDING = {
    "compile_strategy_json": lambda i: velmora.compile_strategy_json(STRATEGY),
    "DataStore": lambda i: velmora.DataStore(
        i["store"].data_root(), i["store"].metadata_db(), arrow_dir=i["store"].data_root()),
    "DataStore.list_symbols": lambda i: i["store"].list_symbols(),
    "DataStore.active_version": lambda i: i["store"].active_version("bars_1m"),
    "AlignedData.slice": lambda i: i["aligned"].slice(START_NS, START_NS + DAY_NS // 2),
    "BacktestResult.metrics": lambda i: i["result"].metrics,
}


@pytest.mark.parametrize("name", [n for n in RELEASING if hasattr(velmora, n)])
def test_engine_work_runs_without_the_lock(inputs, name):
    assert count_during(lambda: RELEASING[name](inputs))[1] > 1000


@pytest.mark.parametrize("name", list(HOLDING))
def test_calls_that_hold_the_lock(inputs, name):
    assert count_during(lambda: HOLDING[name](inputs))[1] == 0
