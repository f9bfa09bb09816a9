"""Which calls let other Python threads run while the engine works, and which hold the lock."""

import json

import pyarrow.parquet as pq
import pytest

import velmora
from lock_release import count_during, moved_during
from stores import DAY_NS, START_NS, metadata_db, minute_bars, write_arrow_ipc_store
from strategies import config, crossover

DAYS = 10
CONFIG = config([1, 2], START_NS, START_NS + DAYS * DAY_NS)
STRATEGY = crossover()


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    # Enough bars that every engine call works for milliseconds: a call that gave the lock up
    # only for microseconds could take it back before the counting thread woke up.
    directory = tmp_path_factory.mktemp("lock")
    bars = minute_bars([1, 2], DAYS * 1440)
    root = write_arrow_ipc_store(directory / "ipc", bars)
    db = metadata_db(directory / "m.sqlite",
                     versions=[("v1", "bars_1m", "2024-01-11T00:00:00Z", True)])
    store = velmora.DataStore(str(root), db, arrow_dir=str(root))
    parquet = directory / "bars.parquet"
    pq.write_table(bars[1], parquet)
    csv = directory / "bars.csv"
    minutes = range(1_704_067_200_000, 1_704_067_200_000 + 20_000 * 60_000, 60_000)
    csv.write_text("timestamp,open,high,low,close,volume\n"
                   + "".join(f"{t},1.1,1.2,1.0,1.15,250\n" for t in minutes))
    result = velmora.run(STRATEGY, CONFIG, store)
    return {
        "store": store,
        "aligned": velmora.load_and_align(CONFIG, store),
        "parquet": str(parquet),
        "csv": str(csv),
        "directory": directory,
        "result": result,
        "manifest": json.dumps(result.manifest),
    }


MONTE_CARLO = json.dumps(
    {"n_paths": 500, "method": {"type": "return_bootstrap"}, "initial_capital": 100_000.0}
)
GRID = {"fast": [{"Int64": 3}, {"Int64": 5}], "slow": [{"Int64": 10}, {"Int64": 30}]}
WALK_FORWARD = json.dumps({"n_splits": 2, "train_ratio": 0.5, "optimize_metric": "sharpe",
                           "param_grid": GRID, "method": "Rolling", "max_parallelism": 1})
SWEEP_2D = json.dumps({"x_param": "slow", "x_values": GRID["slow"], "y_param": "fast",
                       "y_values": GRID["fast"], "metric": "sharpe", "max_parallelism": 1})
STABILITY = json.dumps({"param_name": "slow", "values": GRID["slow"], "metric": "sharpe",
                        "max_parallelism": 1})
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
    "py_run_walk_forward": lambda i: velmora.py_run_walk_forward(
        STRATEGY, WALK_FORWARD, CONFIG, i["store"]),
    "py_run_sweep_2d": lambda i: velmora.py_run_sweep_2d(STRATEGY, SWEEP_2D, CONFIG, i["store"]),
    "py_run_stability": lambda i: velmora.py_run_stability(
        STRATEGY, STABILITY, CONFIG, i["store"]),
    "py_replay": lambda i: velmora.py_replay(i["manifest"], STRATEGY, i["store"]),
    "py_run_monte_carlo": lambda i: velmora.py_run_monte_carlo(i["result"], MONTE_CARLO),
    "py_run_stochastic": lambda i: velmora.py_run_stochastic(
        json.dumps({"preset": "gbm", "n_paths": 5000, "n_steps": 252})),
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
    assert moved_during(lambda: RELEASING[name](inputs))[1] > 0


@pytest.mark.parametrize("name", list(HOLDING))
def test_calls_that_hold_the_lock(inputs, name):
    assert count_during(lambda: HOLDING[name](inputs))[1] == 0


def test_the_parquet_load_reads_its_file_without_the_lock_and_the_parquet_run_with_it(inputs):
    # A malformed configuration is refused after the file is read and before any engine work,
    # so only the read itself can have given the lock up.
    def load():
        with pytest.raises(ValueError, match="invalid json payload"):
            velmora.load_parquet_as_aligned("{", inputs["parquet"], "v")

    def run():
        with pytest.raises(ValueError, match="invalid json payload"):
            velmora.run_with_parquet(STRATEGY, "{", inputs["parquet"], "v")

    assert moved_during(load)[1] > 0
    assert count_during(run)[1] == 0
