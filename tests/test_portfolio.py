"""run_portfolio: several strategies as one portfolio on one load of the data."""

import json

import pytest

import velmora
from logging_scripts import run_with_info_collector
from stores import DAY_NS, START_NS
from strategies import config, crossover, lit, strategy

CONFIG = config([1, 2], START_NS, START_NS + DAY_NS)
HOLD = strategy(name="hold", sizing=lit(0.4))


def portfolio(slots, **extra):
    """slots: (name, strategy text, weight) triples."""
    text = {"strategies": [{"name": n, "strategy_json": s, "weight": w} for n, s, w in slots]}
    text.update(extra)
    return json.dumps(text)


TWO_SLOTS = portfolio([("trend", crossover(), 0.3), ("hold", HOLD, 0.3)])


@pytest.fixture(scope="module")
def two_slots(day_store):
    return velmora.run_portfolio(TWO_SLOTS, CONFIG, day_store)


def test_result_combines_the_slots(day_store, two_slots):
    result, summaries = two_slots
    assert isinstance(result, velmora.BacktestResult)
    assert list(summaries)[-1] == "_risk_events"
    assert summaries["_risk_events"] == []
    assert sorted(summaries) == ["_risk_events", "hold", "trend"]
    for name in ("trend", "hold"):
        summary = summaries[name]
        assert list(summary) == ["name", "trade_count", "final_capital", "killed", "equity_curve"]
        assert summary["name"] == name
        assert summary["killed"] is False
        assert summary["final_capital"] == summary["equity_curve"][-1]
        assert summary["equity_curve"][0] == pytest.approx(30_000.0)

    curve = result.equity_curve.to_pylist()
    by_slot = zip(summaries["trend"]["equity_curve"], summaries["hold"]["equity_curve"])
    assert curve == [a + b for a, b in by_slot]
    assert curve[0] == pytest.approx(60_000.0)
    counts = [summaries[name]["trade_count"] for name in ("trend", "hold")]
    assert result.trade_count == sum(counts)

    # Two symbols: two positions rows per curve point, each carrying the combined equity.
    positions = result.positions.to_pydict()
    assert positions["equity"][::2] == curve
    assert positions["equity"][1::2] == curve

    assert result.manifest["strategy_name"] == "portfolio"
    # The caller's configuration, not a slot's scaled copy.
    assert result.manifest["config"]["initial_capital"] == 100_000.0
    assert result.manifest["config"]["universe"] == [1, 2]
    assert result.warnings == []
    assert result.metrics["total_return"] == pytest.approx(curve[-1] / curve[0] - 1)


def test_one_slot_matches_the_single_run(day_store):
    result, _ = velmora.run_portfolio(portfolio([("trend", crossover(), 0.5)]), CONFIG, day_store)
    alone = velmora.run(crossover(), config([1, 2], START_NS, START_NS + DAY_NS,
                                             initial_capital=50_000.0), day_store)
    assert result.equity_curve.to_pylist() == alone.equity_curve.to_pylist()
    assert result.trades.to_pylist() == alone.trades.to_pylist()
    assert result.positions.to_pylist() == alone.positions.to_pylist()


def test_rules_record_events_and_unapplied_rules_warn(day_store):
    rules = [
        ["StrategyKillSwitch", "hold", -100],  # fires below a gain of 100 %
        {"type": "MaxDrawdown", "threshold_pct": 0, "note": "ignored"},
        {"type": "MaxGrossExposure", "max_pct": 200},
    ]
    result, summaries = velmora.run_portfolio(
        portfolio([("trend", crossover(), 0.3), ("hold", HOLD, 0.3)], risk_rules=rules,
                  rebalance={"type": "Periodic", "every_n_bars": 0}),
        CONFIG, day_store,
    )
    events = summaries["_risk_events"]
    assert events[0] == {"rule": "StrategyKillSwitch(hold)",
                         "action": "strategy 'hold' exceeded loss threshold"}
    assert [event["rule"] for event in events[1:]] == ["MaxDrawdown(0%)"]
    assert events[1]["action"].startswith("portfolio drawdown -")
    assert summaries["hold"]["killed"] is True
    assert summaries["trend"]["killed"] is False
    assert result.warnings == [
        "risk rule MaxGrossExposure(200%) is not enforced: gross exposure was not limited",
        "rebalance rule Periodic(every 0 bars) is not enforced: slots were not rebalanced",
    ]


def test_the_event_list_shadows_a_slot(day_store):
    _, summaries = velmora.run_portfolio(
        portfolio([("twin", crossover(), 0.3), ("_risk_events", HOLD, 0.1)]), CONFIG, day_store,
    )
    assert sorted(summaries) == ["_risk_events", "twin"]
    assert summaries["twin"]["equity_curve"][0] == pytest.approx(30_000.0)
    assert summaries["_risk_events"] == []


@pytest.mark.parametrize(
    "portfolio_json, config_json, message",
    [
        ("{", CONFIG, "invalid json payload: EOF while parsing an object at line 1 column 1"),
        # The portfolio is read before the configuration, both before any slot.
        (portfolio([("a", "{", 1.0)]), "{", "invalid json payload: EOF while parsing"),
        (portfolio([], risk_rules=[{"type": "maxDrawdown", "threshold_pct": 1}]), CONFIG,
         "invalid json payload: unknown variant `maxDrawdown`, expected one of `MaxDrawdown`, "
         "`StrategyKillSwitch`, `MaxGrossExposure`, `MaxNetExposure`"),
        (portfolio([], risk_rules=[["StrategyKillSwitch", "a"]]), CONFIG,
         "invalid json payload: invalid length 1, expected struct variant "
         "RiskRuleJson::StrategyKillSwitch with 2 elements"),
        (portfolio([], rebalance={"type": "Periodic", "every_n_bars": -1}), CONFIG,
         "invalid json payload: invalid value: integer `-1`, expected u32"),
        (portfolio([], rebalance={"type": "Periodic", "every_n_bars": 2.5}), CONFIG,
         "invalid json payload: invalid type: floating point `2.5`, expected u32"),
        (json.dumps({"strategies": [{"name": "a", "strategy_json": {}, "weight": 1}]}), CONFIG,
         "invalid json payload: invalid type: map, expected a string"),
        (portfolio([]), CONFIG, "strategy error: portfolio must have at least one strategy"),
        (portfolio([("a", HOLD, 0.5), ("b", HOLD, 0.5001)]), CONFIG,
         "strategy error: strategy weights sum to 1.0001, must be <= 1.0"),
        # Summaries are keyed by name: a repeated one is refused before any data is read.
        (portfolio([("twin", HOLD, 0.2), ("other", HOLD, 0.2), ("twin", crossover(), 0.3)]),
         config([99], START_NS, START_NS + DAY_NS),
         "strategy error: duplicate strategy name in portfolio: 'twin'"),
        # A slot that does not compile stops the call before a later faulty slot is read.
        (portfolio([("a", strategy(signals={}), 0.5), ("b", "{", 0.5)]), CONFIG,
         "strategy error: strategy must define at least one signal"),
        (portfolio([("a", HOLD, 0.5)]), config([99], START_NS, START_NS + DAY_NS),
         "data error: backtest received empty bar dataset for symbol SymbolId(99)"),
        (portfolio([("ok", HOLD, 0.5), ("bad", strategy(sizing={"Column": "nope"}), 0.5)]),
         CONFIG, "strategy error: strategy 'bad' failed: "),
    ],
)
def test_refusals(day_store, portfolio_json, config_json, message):
    with pytest.raises(ValueError) as raised:
        velmora.run_portfolio(portfolio_json, config_json, day_store)
    assert str(raised.value).startswith(message), str(raised.value)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: velmora.run_portfolio("a", "b"),
         "run_portfolio() missing 1 required positional argument: 'store'"),
        (lambda s: velmora.run_portfolio(1, "b", s),
         "argument 'portfolio_json': 'int' object cannot be converted to 'PyString'"),
        (lambda s: velmora.run_portfolio("a", None, s),
         "argument 'config_json': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda s: velmora.run_portfolio("a", "b", "store"),
         "argument 'store': 'str' object cannot be converted to 'DataStore'"),
    ],
)
def test_argument_refusals(day_store, call, message):
    with pytest.raises(TypeError) as raised:
        call(day_store)
    assert str(raised.value) == message


def test_arguments_by_keyword(day_store, two_slots):
    result, _ = velmora.run_portfolio(store=day_store, config_json=CONFIG, portfolio_json=TWO_SLOTS)
    assert result.equity_curve.to_pylist() == two_slots[0].equity_curve.to_pylist()


# Engine threads log at INFO through the bridge, which needs the interpreter lock: a portfolio
# run that kept the lock would wait on them forever.
LOGGING_PORTFOLIOS = """
curves = []
def work():
    for _ in range(3):
        result, _ = velmora.run_portfolio(sys.argv[3], sys.argv[4], store)
        with lock:
            curves.append(result.equity_curve.to_pylist())
threads = [threading.Thread(target=work) for _ in range(2)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
completes = sum(name == "kx_core.portfolio_runner" and message.startswith("portfolio: complete")
                for _, name, message in records)
signal_phases = sum(message.startswith("phase 3/6") for _, _, message in records)
print(len(curves), all(curve == curves[0] for curve in curves), completes, signal_phases)
"""


def test_portfolios_from_two_threads_with_an_info_handler(day_store):
    done = run_with_info_collector(LOGGING_PORTFOLIOS, day_store, TWO_SLOTS, CONFIG)
    assert done.returncode == 0, done.stderr
    # Six portfolios, equal results, each with its completion record and one signal phase per
    # slot.
    assert done.stdout.split() == ["6", "True", "6", "12"]
