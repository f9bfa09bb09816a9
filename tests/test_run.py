"""run, run_json and BacktestResult through the real module and a real Arrow IPC store."""

import gc
import json
import sys
import threading

import pyarrow as pa
import pytest

import velmora
from logging_scripts import run_with_info_collector
from stores import DAY_NS, START_NS
from strategies import config, crossover, lit, strategy

END_NS = START_NS + DAY_NS
CONFIG = config([1, 2], START_NS, END_NS)
STRATEGY = crossover()
FLAT = strategy(name="flat", sizing=lit(0.0))


@pytest.fixture(scope="module")
def result(day_store):
    return velmora.run(STRATEGY, CONFIG, day_store)


def test_result_holds_the_run(result):
    assert result.trade_count > 0
    assert isinstance(result.trade_count, int)
    trades, positions = result.trades, result.positions
    assert isinstance(trades, pa.RecordBatch) and trades.num_columns == 11
    assert isinstance(positions, pa.RecordBatch) and positions.num_columns == 6
    assert trades.num_rows == result.trade_count
    assert set(trades.column("symbol_id").to_pylist()) <= {1, 2}
    equity = result.equity_curve
    assert equity.type == pa.float64() and len(equity) > 0 and equity.null_count == 0
    assert result.daily_returns.type == pa.float64()
    manifest = result.manifest
    assert manifest["engine_version"] == "0.8.5"
    assert manifest["strategy_name"] == "crossover"
    assert manifest["config"]["universe"] == [1, 2]
    assert manifest["parameters"] == {"fast": {"Int64": 5}, "slow": {"Int64": 20}}
    assert list(result.profile) == [
        "data_load_us", "align_us", "signal_eval_us", "runtime_prep_us", "simulation_us",
        "output_build_us", "total_us",
    ]
    assert isinstance(result.warnings, list)


def test_dict_and_list_properties_are_new_on_every_access(result):
    assert result.metrics == result.metrics and result.metrics is not result.metrics
    warnings = result.warnings
    warnings.append("mine")
    assert "mine" not in result.warnings


def test_arrays_share_buffers_and_outlive_the_result(day_store):
    result = velmora.run(STRATEGY, CONFIG, day_store)
    first, second = result.equity_curve, result.equity_curve
    assert first is not second
    assert first.buffers()[1].address == second.buffers()[1].address
    trades_a, trades_b = result.trades, result.trades
    assert trades_a.column(4).buffers()[1].address == trades_b.column(4).buffers()[1].address
    values, trade_rows = first.to_pylist(), trades_a.to_pylist()
    del result, second, trades_b
    gc.collect()
    assert first.to_pylist() == values
    assert trades_a.to_pylist() == trade_rows


def test_properties_are_read_only(result):
    with pytest.raises(AttributeError):
        result.trade_count = 3
    with pytest.raises(AttributeError):
        result.equity_curve = None


def test_run_without_trades(day_store):
    result = velmora.run(FLAT, CONFIG, day_store)
    assert result.trade_count == 0
    assert isinstance(result.trades, pa.RecordBatch) and result.trades.num_rows == 0
    assert result.metrics["total_return"] == 0.0
    text = velmora.run_json(FLAT, CONFIG, day_store)
    assert json.loads(text)["trade_count"] == 0
    assert json.loads(text)["warning_count"] == len(result.warnings)


def test_run_json_text(day_store, result):
    text = velmora.run_json(STRATEGY, CONFIG, day_store)
    lines = text.split("\n")
    assert lines[0] == "{" and lines[1] == '  "manifest": {' and lines[-1] == "}"
    decoded = json.loads(text)
    assert list(decoded) == ["manifest", "metrics", "trade_count", "warning_count"]
    assert decoded["metrics"] == result.metrics
    assert decoded["trade_count"] == result.trade_count
    assert decoded["warning_count"] == len(result.warnings)
    assert decoded["manifest"]["config"] == result.manifest["config"]
    assert not text.endswith("\n")


@pytest.mark.parametrize("function", [velmora.run, velmora.run_json])
@pytest.mark.parametrize(
    "strategy_json, config_json, message",
    [
        ("{", "[", "invalid json payload: EOF while parsing an object at line 1 column 1"),
        (STRATEGY, '{\n  "universe": 1\n}', "invalid json payload: invalid type: integer `1`, "),
        (STRATEGY, CONFIG + "x", "invalid json payload: trailing characters at line 1 column"),
        # The configuration is read before the strategy is compiled.
        (strategy(signals={}), "{", "invalid json payload: EOF while parsing an object"),
        (strategy(signals={}), CONFIG, "strategy error: strategy must define at least one signal"),
        (
            STRATEGY,
            config([99], START_NS, END_NS),
            "data error: backtest received empty bar dataset for symbol SymbolId(99)",
        ),
        (
            STRATEGY,
            config([1], END_NS, END_NS),
            "data error: backtest received empty bar dataset for symbol SymbolId(1)",
        ),
    ],
)
def test_refusals(day_store, function, strategy_json, config_json, message):
    with pytest.raises(ValueError) as raised:
        function(strategy_json, config_json, day_store)
    assert str(raised.value).startswith(message), str(raised.value)


def test_compile_refusal_is_the_same_as_compile_strategy_json(day_store):
    bad = strategy(sizing={"Parameter": "zz"})
    with pytest.raises(ValueError) as from_compile:
        velmora.compile_strategy_json(bad)
    with pytest.raises(ValueError) as from_run:
        velmora.run(bad, CONFIG, day_store)
    assert str(from_run.value) == str(from_compile.value)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: velmora.run("a", "b"), "run() missing 1 required positional argument: 'store'"),
        (
            lambda s: velmora.run(),
            "run() missing 3 required positional arguments: "
            "'strategy_json', 'config_json', and 'store'",
        ),
        (
            lambda s: velmora.run("a", "b", s, 4),
            "run() takes 3 positional arguments but 4 were given",
        ),
        (
            lambda s: velmora.run("a", "b", s, config_json="c"),
            "run() got multiple values for argument 'config_json'",
        ),
        (
            lambda s: velmora.run_json("a", "b", s, stor=s),
            "run_json() got an unexpected keyword argument 'stor'",
        ),
        (
            lambda s: velmora.run(1, "b", s),
            "argument 'strategy_json': 'int' object cannot be converted to 'PyString'",
        ),
        (
            lambda s: velmora.run("a", "b", "store"),
            "argument 'store': 'str' object cannot be converted to 'DataStore'",
        ),
    ],
)
def test_argument_refusals(day_store, call, message):
    with pytest.raises(TypeError) as raised:
        call(day_store)
    assert str(raised.value) == message


def test_arguments_by_keyword(day_store, result):
    by_keyword = velmora.run(store=day_store, config_json=CONFIG, strategy_json=STRATEGY)
    assert by_keyword.metrics == result.metrics


def summary(result):
    return result.metrics, result.equity_curve.to_pylist(), result.trades.to_pylist()


def test_concurrent_runs_match_sequential_ones(day_store):
    cases = [(crossover(fast=f, slow=s), CONFIG) for f, s in [(3, 10), (5, 20), (8, 30), (2, 40)]]
    expected = [summary(velmora.run(s, c, day_store)) for s, c in cases]
    got = [None] * len(cases)
    errors = []

    def work(index):
        try:
            for _ in range(3):
                got[index] = summary(velmora.run(*cases[index], day_store))
        except BaseException as error:  # noqa: BLE001  (reported below)
            errors.append(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(cases))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not errors
    assert not any(thread.is_alive() for thread in threads)
    assert got == expected


LOGGING_RUNS = """
def work():
    for _ in range(5):
        velmora.run(sys.argv[3], sys.argv[4], store)
threads = [threading.Thread(target=work) for _ in range(4)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
names = sorted({name for _, name, _ in records})
phase_ones = sum(message.startswith("phase 1/6") for _, _, message in records)
print(names, phase_ones)
"""


def test_engine_records_reach_logging_from_concurrent_runs(day_store):
    done = run_with_info_collector(LOGGING_RUNS, day_store, STRATEGY, CONFIG)
    assert done.returncode == 0, done.stderr
    names, phase_ones = done.stdout.rsplit("] ", 1)
    assert "'kx_core.orchestrator'" in names
    # One "phase 1/6" record per run, from whichever thread ran it.
    assert int(phase_ones) == 20


class RefusingImport:
    """Stands in for pyarrow: its import functions fail."""

    class Array:
        @staticmethod
        def _import_from_c(*_addresses):
            raise RuntimeError("import refused")

    RecordBatchReader = Array


def test_failed_exports_raise_the_import_error_and_leak_nothing(day_store, monkeypatch):
    velmora.run(STRATEGY, CONFIG, day_store)  # warm the store's caches
    gc.collect()
    baseline = pa.total_allocated_bytes()
    result = velmora.run(STRATEGY, CONFIG, day_store)
    assert pa.total_allocated_bytes() > baseline
    with monkeypatch.context() as patch:
        patch.setitem(sys.modules, "pyarrow", RefusingImport)
        for name in ["equity_curve", "daily_returns", "trades", "positions"]:
            with pytest.raises(RuntimeError, match="^import refused$"):
                getattr(result, name)
    del result
    gc.collect()
    assert pa.total_allocated_bytes() == baseline
