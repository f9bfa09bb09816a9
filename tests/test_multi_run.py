"""run_batch and run_sweep through the real module and a real Arrow IPC store."""

import json
import os
import subprocess
import sys

import pytest

import velmora
from lock_release import moved_during
from stores import DAY_NS, START_NS
from strategies import col, config, crossover, strategy

CONFIG = config([1, 2], START_NS, START_NS + DAY_NS)
GOOD = crossover()
MISSING_COLUMN = strategy(name="broken", sizing=col("no_such_column"))


def summary(result):
    return (
        result.metrics,
        result.manifest["strategy_name"],
        result.manifest["parameters"],
        result.equity_curve.to_pylist(),
        result.trades.to_pylist(),
        result.positions.to_pylist(),
        result.warnings,
    )


@pytest.fixture(scope="module")
def batch_strategies():
    return [crossover(3, 10), crossover(5, 20, size=0.8), crossover(8, 30, size=0.3)]


@pytest.fixture(scope="module")
def single_runs(day_store, batch_strategies):
    return [summary(velmora.run(s, CONFIG, day_store)) for s in batch_strategies]


@pytest.mark.parametrize("threads", [{"max_parallelism": 1}, {"max_parallelism": 2},
                                     {"max_parallelism": 8}, {"max_parallelism": 0}, {}])
def test_batch_equals_single_runs(day_store, batch_strategies, single_runs, threads):
    results = velmora.run_batch(batch_strategies, CONFIG, day_store, **threads)
    assert isinstance(results, list)
    assert all(type(r) is velmora.BacktestResult for r in results)
    assert [summary(r) for r in results] == single_runs
    assert all(r.trade_count > 0 for r in results)


def test_batch_takes_any_sequence_and_keywords(day_store, batch_strategies, single_runs):
    results = velmora.run_batch(
        store=day_store, config_json=CONFIG, strategy_jsons=tuple(batch_strategies),
        max_parallelism=True,  # an object with an integer index
    )
    assert [summary(r) for r in results] == single_runs
    assert velmora.run_batch([], CONFIG, day_store) == []


SWEEP_BASE = crossover(fast=4, slow=15)
# "fast" sorts first, so it changes slowest.
GRID = json.dumps({"slow": [{"Int64": 10}, {"Int64": 20}, {"Int64": 30}],
                   "fast": [{"Int64": 3}, {"Int64": 5}]})
COMBOS = [(f, s) for f in (3, 5) for s in (10, 20, 30)]


@pytest.fixture(scope="module")
def sweep_singles(day_store):
    # Each combination run as a strategy whose defaults are the combination's values.
    return [velmora.run(crossover(fast=f, slow=s), CONFIG, day_store) for f, s in COMBOS]


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_sweep_equals_the_single_runs_of_each_combination(day_store, sweep_singles, threads):
    results = velmora.run_sweep(SWEEP_BASE, GRID, CONFIG, day_store, threads)
    assert len(results) == len(COMBOS)
    for (fast, slow), result, single in zip(COMBOS, results, sweep_singles):
        assert result.manifest["parameters"] == {"fast": {"Int64": fast}, "slow": {"Int64": slow}}
        assert summary(result) == summary(single)
    assert len({json.dumps(r.metrics, sort_keys=True) for r in results}) > 1


def test_sweep_over_an_empty_grid_runs_the_defaults_once(day_store):
    (result,) = velmora.run_sweep(SWEEP_BASE, "{}", CONFIG, day_store)
    assert summary(result) == summary(velmora.run(SWEEP_BASE, CONFIG, day_store))
    assert velmora.run_sweep(SWEEP_BASE, '{"fast": []}', CONFIG, day_store) == []


OBJECT_EOF = "invalid json payload: EOF while parsing an object at line 1 column 1"
LIST_EOF = "invalid json payload: EOF while parsing a list at line 1 column 1"


@pytest.mark.parametrize(
    "call, message",
    [
        # The configuration is read before any strategy text.
        (lambda s: velmora.run_batch(["{"], "[", s), LIST_EOF),
        # The first failing text in list order; the third is never read.
        (lambda s: velmora.run_batch([GOOD, "{", "["], CONFIG, s), OBJECT_EOF),
        (
            lambda s: velmora.run_batch([GOOD, strategy(signals={})], CONFIG, s),
            "strategy error: strategy must define at least one signal",
        ),
        # Strategy, then grid, then configuration.
        (lambda s: velmora.run_sweep("{", "[", "[", s), OBJECT_EOF),
        (
            lambda s: velmora.run_sweep(GOOD, "[", "{", s),
            "invalid json payload: invalid type: sequence, expected a map",
        ),
        (lambda s: velmora.run_sweep(GOOD, "{}", "{", s), OBJECT_EOF),
        (
            lambda s: velmora.run_sweep(strategy(signals={}), "{}", CONFIG, s),
            "strategy error: strategy must define at least one signal",
        ),
        # Driver errors: loading, the first failing run in item order, the pool.
        (
            lambda s: velmora.run_batch([GOOD], config([99], START_NS, START_NS + DAY_NS), s),
            "data error: backtest received empty bar dataset for symbol SymbolId(99)",
        ),
        (
            lambda s: velmora.run_batch([GOOD, MISSING_COLUMN, GOOD], CONFIG, s),
            "expression error: unknown input column 'no_such_column'",
        ),
        (
            lambda s: velmora.run_sweep(
                SWEEP_BASE, '{"slow": [{"Int64": 10}, {"Int64": 0}, {"Utf8": "x"}]}', CONFIG, s),
            "expression error: rolling window must be > 0",
        ),
        (
            lambda s: velmora.run_batch([GOOD], CONFIG, s, 2**64 - 1),
            "strategy error: failed to build batch thread pool: thread count "
            "18446744073709551615 exceeds the limit of 65536",
        ),
        (
            lambda s: velmora.run_sweep(GOOD, "{}", CONFIG, s, 70_000),
            "strategy error: failed to build sweep thread pool: thread count 70000 exceeds the "
            "limit of 65536",
        ),
    ],
)
def test_value_errors(day_store, call, message):
    with pytest.raises(ValueError) as raised:
        call(day_store)
    assert str(raised.value).startswith(message), str(raised.value)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (
            lambda s: velmora.run_batch(GOOD, CONFIG, s),
            TypeError,
            "argument 'strategy_jsons': Can't extract `str` to `Vec`",
        ),
        (
            lambda s: velmora.run_batch([GOOD, 1], CONFIG, s),
            TypeError,
            "argument 'strategy_jsons': 'int' object cannot be converted to 'PyString'",
        ),
        (
            lambda s: velmora.run_batch([GOOD], CONFIG, "store"),
            TypeError,
            "argument 'store': 'str' object cannot be converted to 'DataStore'",
        ),
        (
            lambda s: velmora.run_batch([GOOD], CONFIG, s, None),
            TypeError,
            "argument 'max_parallelism': 'NoneType' object cannot be interpreted as an integer",
        ),
        (
            lambda s: velmora.run_sweep(GOOD, {}, CONFIG, s),
            TypeError,
            "argument 'param_grid_json': 'dict' object cannot be converted to 'PyString'",
        ),
        (
            lambda s: velmora.run_sweep(GOOD, "{}", CONFIG),
            TypeError,
            "run_sweep() missing 1 required positional argument: 'store'",
        ),
        (
            lambda s: velmora.run_batch([GOOD], CONFIG, s, 1, 2),
            TypeError,
            "run_batch() takes from 3 to 4 positional arguments but 5 were given",
        ),
        (lambda s: velmora.run_batch([GOOD], CONFIG, s, -1), OverflowError, None),
        (lambda s: velmora.run_sweep(GOOD, "{}", CONFIG, s, 2**64), OverflowError, None),
    ],
)
def test_argument_errors(day_store, call, error, message):
    with pytest.raises(error) as raised:
        call(day_store)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message


def test_other_threads_run_while_a_sweep_runs(day_store):
    results, moved = moved_during(lambda: velmora.run_sweep(SWEEP_BASE, GRID, CONFIG, day_store, 2))
    assert len(results) == len(COMBOS)
    assert moved > 0


# Runs `calls` in a new interpreter whose "kx_core" logger collects INFO records; returns the
# drivers' own records as (logger, level, message). The bridge reads logger levels once, so a
# fresh process sees the handler from the first record on.
DRIVER_EVENTS = """
import json, logging, sys
import velmora

records = []
class Collect(logging.Handler):
    def emit(self, record):
        records.append((record.name, record.levelname, record.getMessage()))
logging.getLogger("kx_core").setLevel(logging.INFO)
logging.getLogger("kx_core").addHandler(Collect(level=logging.INFO))

store = velmora.DataStore(sys.argv[1], sys.argv[2], arrow_dir=sys.argv[1])
strategy, config = sys.argv[3], sys.argv[4]
{calls}
print(json.dumps([r for r in records if not r[2].startswith(("phase ", "using "))]))
"""


def driver_records(day_store, calls):
    done = subprocess.run(
        [sys.executable, "-c", DRIVER_EVENTS.replace("{calls}", calls), day_store.data_root(),
         day_store.metadata_db(), GOOD, CONFIG],
        capture_output=True, text=True, timeout=300,
    )
    assert done.returncode == 0, done.stderr
    return [tuple(r) for r in json.loads(done.stdout)]


def test_driver_events_reach_logging(day_store):
    records = driver_records(
        day_store,
        "velmora.run_batch([strategy, strategy, strategy], config, store, 3)\n"
        "velmora.run_sweep(strategy, '{\"slow\": [{\"Int64\": 10}, {\"Int64\": 20}]}', "
        "config, store, 2)",
    )
    expected = ["starting batch run strategies=3 threads=3", "batch run complete strategies=3",
                "starting parameter sweep combos=2"]
    assert [r for r in records if r[2] in expected] == [
        ("kx_core.orchestrator", "INFO", message) for message in expected
    ]


def test_zero_threads_means_the_processors_online(day_store):
    records = driver_records(
        day_store,
        "velmora.run_batch([strategy], config, store)\n"
        "velmora.run_batch([strategy], config, store, 0)",
    )
    online = os.sysconf("SC_NPROCESSORS_ONLN")
    line = f"starting batch run strategies=1 threads={online}"
    assert [r[2] for r in records if r[2].startswith("starting batch run")] == [line, line]
