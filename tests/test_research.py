"""py_run_walk_forward, py_run_sweep_2d and py_run_stability through the real module and store."""

import json
import math
import statistics
import pytest

import velmora
from lock_release import moved_during
from logging_scripts import run_with_info_collector
from stores import DAY_NS, START_NS, metadata_db, minute_bars, write_arrow_ipc_store
from strategies import config, crossover, lit, strategy

DAYS = 4
CONFIG = config([1], START_NS, START_NS + DAYS * DAY_NS)
GRID = {"fast": [{"Int64": 3}, {"Int64": 5}], "slow": [{"Int64": 10}, {"Int64": 30}]}
# The grid's combinations in run order: the name that sorts first varies slowest.
COMBOS = [(fast, slow) for fast in (3, 5) for slow in (10, 30)]
LITE_KEYS = ["strategy_name", "metrics", "final_equity", "trade_count", "profile"]


@pytest.fixture(scope="module")
def week_store(tmp_path_factory):
    """An Arrow IPC store with four days of one-minute bars for symbol 1."""
    directory = tmp_path_factory.mktemp("research_store")
    root = write_arrow_ipc_store(directory / "data", minute_bars([1], DAYS * 1440, seed=11))
    db = metadata_db(
        directory / "metadata.sqlite",
        versions=[("week-v1", "bars_1m", "2024-01-05T00:00:00Z", True)],
    )
    return velmora.DataStore(str(root), db, arrow_dir=str(root))


def wf_config(method="Anchored", metric="total_return", **overrides):
    text = {"n_splits": 2, "train_ratio": 0.5, "optimize_metric": metric, "param_grid": GRID,
            "method": method, "max_parallelism": 2}
    text.update(overrides)
    return json.dumps(text)


def window_config(window):
    return config([1], window["start"], window["end"])


def lite_summary(result):
    """A BatchResultLite, as an object or as a dict, without its timings."""
    if isinstance(result, dict):
        return (result["strategy_name"], result["final_equity"], result["trade_count"],
                json.dumps(result["metrics"], sort_keys=True))
    metrics = {k: (None if isinstance(v, float) and not math.isfinite(v) else v)
               for k, v in result.metrics.items()}
    return (result.strategy_name, result.final_equity, result.trade_count,
            json.dumps(metrics, sort_keys=True))


def rank(value):
    # NaN and infinities arrive as None: they never win.
    return -math.inf if value is None else value


def params(fast, slow):
    return {"fast": {"Int64": fast}, "slow": {"Int64": slow}}


@pytest.mark.parametrize("method", ["Anchored", "Rolling"])
def test_walk_forward_folds_match_lite_and_full_runs_of_their_windows(week_store, method):
    result = velmora.py_run_walk_forward(crossover(), wf_config(method), CONFIG, week_store)
    assert list(result) == ["folds", "best_params_per_fold"]
    folds = result["folds"]
    day = lambda n: START_NS + n * DAY_NS  # noqa: E731
    if method == "Anchored":
        windows = [((day(0), day(2)), (day(2), day(3))), ((day(0), day(3)), (day(3), day(4)))]
    else:
        windows = [((day(0), day(1)), (day(1), day(2))), ((day(2), day(3)), (day(3), day(4)))]
    assert [list(f) for f in folds] == [[
        "fold_index", "train_range", "test_range", "is_metrics", "oos_metrics", "best_params",
        "all_is_results", "is_equity", "oos_equity",
    ]] * 2
    for index, (fold, (train, test)) in enumerate(zip(folds, windows)):
        assert fold["fold_index"] == index
        assert fold["train_range"] == {"start": train[0], "end": train[1]}
        assert fold["test_range"] == {"start": test[0], "end": test[1]}

        # Every combination's lite run on the training window, in grid order.
        train_config = window_config(fold["train_range"])
        singles = velmora.run_batch_lite([crossover(f, s) for f, s in COMBOS], train_config,
                                         week_store)
        assert [list(r) for r in fold["all_is_results"]] == [LITE_KEYS] * 4
        assert [lite_summary(r) for r in fold["all_is_results"]] == [
            lite_summary(r) for r in singles]

        # The largest total return wins, the later of equals.
        values = [rank(r["metrics"]["total_return"]) for r in fold["all_is_results"]]
        winner = max(range(4), key=lambda i: (values[i], i))
        assert fold["best_params"] == params(*COMBOS[winner])
        assert fold["is_metrics"] == fold["all_is_results"][winner]["metrics"]

        # The winner in full on both windows.
        for key, window in (("is_equity", "train_range"), ("oos_equity", "test_range")):
            full = velmora.run(crossover(*COMBOS[winner]), window_config(fold[window]), week_store)
            assert fold[key] == full.equity_curve.to_pylist(), key
            if key == "oos_equity":
                assert fold["oos_metrics"]["total_return"] == full.metrics["total_return"]
    assert result["best_params_per_fold"] == [f["best_params"] for f in folds]


def test_walk_forward_results_do_not_depend_on_the_pool_size(week_store):
    def without_timings(result):
        for fold in result["folds"]:
            for lite in fold["all_is_results"]:
                del lite["profile"]
        return result

    reference = without_timings(
        velmora.py_run_walk_forward(crossover(), wf_config(max_parallelism=1), CONFIG,
                                    week_store))
    for threads in (3, 0):
        again = velmora.py_run_walk_forward(
            crossover(), wf_config(max_parallelism=threads), CONFIG, week_store)
        assert without_timings(again) == reference


def test_sweep_2d_cells_are_the_lite_runs_of_their_pairs(week_store):
    sweep = json.dumps({"x_param": "slow", "x_values": GRID["slow"], "y_param": "fast",
                        "y_values": GRID["fast"], "metric": "sharpe", "max_parallelism": 2})
    result = velmora.py_run_sweep_2d(crossover(), sweep, CONFIG, week_store)
    assert list(result) == ["x_param", "x_values", "y_param", "y_values", "metric_grid",
                            "results"]
    assert (result["x_param"], result["y_param"]) == ("slow", "fast")
    assert (result["x_values"], result["y_values"]) == (GRID["slow"], GRID["fast"])
    # "fast" sorts first, so the runs follow the sweep-lite order of the same grid.
    singles = velmora.run_sweep_lite(crossover(), json.dumps(GRID), CONFIG, week_store)
    assert [lite_summary(r) for r in result["results"]] == [lite_summary(r) for r in singles]
    by_pair = {pair: s.metrics["sharpe"] for pair, s in zip(COMBOS, singles)}
    assert result["metric_grid"] == [
        [by_pair[(fast, slow)] for fast in (3, 5)] for slow in (10, 30)]
    assert len({value for row in result["metric_grid"] for value in row}) > 1


def test_stability_summarises_the_metric_over_the_values(week_store):
    values = [{"Int64": 10}, {"Int64": 30}, {"Int64": 60}]
    stability = json.dumps({"param_name": "slow", "values": values, "metric": "total_return",
                            "max_parallelism": 0})
    result = velmora.py_run_stability(crossover(), stability, CONFIG, week_store)
    assert list(result) == ["param_name", "values", "metric_values", "stability_score",
                            "mean_metric", "std_metric", "results"]
    assert (result["param_name"], result["values"]) == ("slow", values)
    singles = velmora.run_batch_lite([crossover(5, s) for s in (10, 30, 60)], CONFIG, week_store)
    assert [lite_summary(r) for r in result["results"]] == [lite_summary(r) for r in singles]
    metric_values = [s.metrics["total_return"] for s in singles]
    assert result["metric_values"] == metric_values
    mean = statistics.fmean(metric_values)
    std = statistics.stdev(metric_values)
    assert result["mean_metric"] == pytest.approx(mean, rel=1e-12)
    assert result["std_metric"] == pytest.approx(std, rel=1e-12)
    assert result["stability_score"] == pytest.approx(min(1.0, max(0.0, 1 - std / abs(mean))))


@pytest.fixture(scope="module")
def rising_store(tmp_path_factory):
    """Four days of one-minute bars for symbol 1 whose prices rise by a cent every minute."""
    import pyarrow as pa

    table = minute_bars([1], DAYS * 1440)[1]
    prices = pa.array([100.0 + 0.01 * i for i in range(table.num_rows)], pa.float64())
    for name in ("open", "high", "low", "close", "vwap"):
        table = table.set_column(table.schema.get_field_index(name), name, prices)
    directory = tmp_path_factory.mktemp("rising_store")
    root = write_arrow_ipc_store(directory / "data", {1: table})
    db = metadata_db(
        directory / "metadata.sqlite",
        versions=[("rise-v1", "bars_1m", "2024-01-05T00:00:00Z", True)],
    )
    return velmora.DataStore(str(root), db, arrow_dir=str(root))


def test_non_finite_figures_arrive_as_none(rising_store):
    # Always long in a market that only rises: no losing day, so the omega ratio is infinite;
    # the deviation of two infinite values is NaN, and so is the score made from it.
    always_long = strategy(name="long", parameters={
        "unused": {"name": "unused", "default": {"Int64": 0}, "description": ""}})
    stability = json.dumps({"param_name": "unused", "values": [{"Int64": 1}, {"Int64": 2}],
                            "metric": "omega_ratio", "max_parallelism": 1})
    result = velmora.py_run_stability(always_long, stability, CONFIG, rising_store)
    assert result["results"][0]["metrics"]["omega_ratio"] is None
    assert result["results"][0]["metrics"]["total_return"] > 0
    assert result["metric_values"] == [None, None]
    assert result["mean_metric"] is None
    assert result["std_metric"] is None
    assert result["stability_score"] is None


KNOWN = ("total_return, cagr, volatility, sharpe, sortino, calmar, max_drawdown, skewness, "
         "kurtosis, tail_ratio, omega_ratio, ulcer_index, best_day, worst_day, avg_daily_return, "
         "pct_positive_days, max_drawdown_duration_days")
OBJECT_EOF = "invalid json payload: EOF while parsing an object at line 1 column 1"
SWEEP = json.dumps({"x_param": "slow", "x_values": [{"Int64": 10}], "y_param": "fast",
                    "y_values": [{"Int64": 3}], "metric": "sharpe", "max_parallelism": 1})
STABILITY = json.dumps({"param_name": "slow", "values": [{"Int64": 10}], "metric": "sharpe",
                        "max_parallelism": 1})


def sweep_with(**overrides):
    text = json.loads(SWEEP)
    text.update(overrides)
    return json.dumps(text)


# The universe holds a symbol without bars: a call that read any data would fail on it.
NO_BARS = config([99], START_NS, START_NS + DAY_NS)
DECLARED = "; declared parameters: fast, slow"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: velmora.run_sweep(crossover(), '{"fsat": [{"Int64": 2}]}', NO_BARS, s),
         "strategy error: unknown parameter 'fsat'" + DECLARED),
        (lambda s: velmora.run_sweep_lite(crossover(), '{"slow": [], "Fast": []}', NO_BARS, s),
         "strategy error: unknown parameter 'Fast'" + DECLARED),
        (lambda s: velmora.py_run_sweep_2d(crossover(), sweep_with(x_param="size"), NO_BARS, s),
         "strategy error: sweep_2d: unknown parameter 'size'" + DECLARED),
        (lambda s: velmora.py_run_stability(
            crossover(), STABILITY.replace('"slow"', '"slower"'), NO_BARS, s),
         "strategy error: stability: unknown parameter 'slower'" + DECLARED),
        (lambda s: velmora.py_run_walk_forward(
            crossover(), wf_config(param_grid={"fast": [{"Int64": 3}], "window": []}), NO_BARS,
            s),
         "strategy error: walk_forward: unknown parameter 'window'" + DECLARED),
    ],
)
def test_grids_name_declared_parameters_only(week_store, call, message):
    with pytest.raises(ValueError) as raised:
        call(week_store)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "call, message",
    [
        # Strategy text, then the tool's configuration, then the run configuration.
        (lambda s: velmora.py_run_walk_forward("{", "[", "[", s), OBJECT_EOF),
        (lambda s: velmora.py_run_sweep_2d(crossover(), "{", "[", s), OBJECT_EOF),
        (lambda s: velmora.py_run_stability(crossover(), STABILITY, "{", s), OBJECT_EOF),
        (
            lambda s: velmora.py_run_walk_forward(crossover(), "{}", CONFIG, s),
            "invalid json payload: missing field",
        ),
        (
            lambda s: velmora.py_run_stability(strategy(signals={}), STABILITY, CONFIG, s),
            "strategy error: strategy must define at least one signal",
        ),
        # The tools' refusals.
        (
            lambda s: velmora.py_run_walk_forward(crossover(), wf_config(n_splits=0), CONFIG, s),
            "strategy error: walk_forward: n_splits must be > 0",
        ),
        (
            lambda s: velmora.py_run_walk_forward(crossover(), wf_config(train_ratio=1.0), CONFIG,
                                                  s),
            "strategy error: walk_forward: train_ratio must be in (0, 1)",
        ),
        (
            lambda s: velmora.py_run_walk_forward(crossover(), wf_config(metric="Sharpe"), CONFIG,
                                                  s),
            f"strategy error: walk_forward: unknown metric 'Sharpe'; known metrics: {KNOWN}",
        ),
        (
            lambda s: velmora.py_run_sweep_2d(crossover(), sweep_with(metric="alpha"), CONFIG, s),
            f"strategy error: sweep_2d: unknown metric 'alpha'; known metrics: {KNOWN}",
        ),
        (
            lambda s: velmora.py_run_stability(
                crossover(), STABILITY.replace('"sharpe"', '"sharpe "'), CONFIG, s),
            f"strategy error: stability: unknown metric 'sharpe '; known metrics: {KNOWN}",
        ),
        (
            lambda s: velmora.py_run_sweep_2d(crossover(), sweep_with(y_param="slow"), CONFIG, s),
            "strategy error: sweep_2d: x_param and y_param must differ, both are 'slow'",
        ),
        (
            lambda s: velmora.py_run_walk_forward(
                crossover(), wf_config(param_grid={"fast": []}), CONFIG, s),
            "strategy error: walk_forward: no IS results",
        ),
        (
            lambda s: velmora.py_run_walk_forward(
                crossover(), wf_config(method="Rolling", n_splits=10**15), CONFIG, s),
            "time range error: invalid range: start ",
        ),
        (
            lambda s: velmora.py_run_stability(
                crossover(), STABILITY, config([99], START_NS, START_NS + DAY_NS), s),
            "data error: backtest received empty bar dataset for symbol SymbolId(99)",
        ),
    ],
)
def test_value_errors(week_store, call, message):
    with pytest.raises(ValueError) as raised:
        call(week_store)
    assert str(raised.value).startswith(message), str(raised.value)


@pytest.mark.parametrize(
    "call, message",
    [
        (
            lambda s: velmora.py_run_walk_forward(crossover(), {}, CONFIG, s),
            "argument 'wf_config_json': 'dict' object cannot be converted to 'PyString'",
        ),
        (
            lambda s: velmora.py_run_sweep_2d(crossover(), SWEEP, CONFIG, "store"),
            "argument 'store': 'str' object cannot be converted to 'DataStore'",
        ),
        (
            lambda s: velmora.py_run_stability(crossover(), STABILITY, config_json=CONFIG),
            "py_run_stability() missing 1 required positional argument: 'store'",
        ),
        (
            lambda s: velmora.py_run_stability(1, STABILITY, CONFIG, s),
            "argument 'strategy_json': 'int' object cannot be converted to 'PyString'",
        ),
    ],
)
def test_argument_errors(week_store, call, message):
    with pytest.raises(TypeError) as raised:
        call(week_store)
    assert str(raised.value) == message


def test_keywords_name_every_argument(week_store):
    by_position = velmora.py_run_sweep_2d(crossover(), SWEEP, CONFIG, week_store)
    by_name = velmora.py_run_sweep_2d(store=week_store, config_json=CONFIG,
                                      sweep_config_json=SWEEP, strategy_json=crossover())
    assert [lite_summary(r) for r in by_name["results"]] == [
        lite_summary(r) for r in by_position["results"]]


def test_other_threads_run_during_a_walk_forward(week_store):
    result, moved = moved_during(
        lambda: velmora.py_run_walk_forward(crossover(), wf_config(), CONFIG, week_store))
    assert len(result["folds"]) == 2
    assert moved > 0


def test_each_fold_is_logged(week_store):
    body = """
import json
logging.getLogger("kx_research").setLevel(logging.INFO)
logging.getLogger("kx_research").addHandler(Collect(level=logging.INFO))
velmora.py_run_walk_forward(sys.argv[3], sys.argv[4], sys.argv[5], store)
print(json.dumps([[name, message] for _, name, message in records
                  if name.startswith("kx_research")]))
"""
    done = run_with_info_collector(body, week_store, crossover(), wf_config("Rolling"), CONFIG)
    assert done.returncode == 0, done.stderr
    day = lambda n: START_NS + n * DAY_NS  # noqa: E731
    assert json.loads(done.stdout) == [
        ["kx_research.walk_forward",
         f"walk_forward: processing fold fold=0 train_start={day(0)} train_end={day(1)} "
         f"test_start={day(1)} test_end={day(2)}"],
        ["kx_research.walk_forward",
         f"walk_forward: processing fold fold=1 train_start={day(2)} train_end={day(3)} "
         f"test_start={day(3)} test_end={day(4)}"],
    ]
