"""run_batch_lite, run_sweep_lite and BatchResultLite through the real module and store."""

import json
import re

import pytest

import velmora
from stores import DAY_NS, START_NS
from strategies import config, crossover, lit, strategy

END_NS = START_NS + DAY_NS
CONFIG = config([1, 2], START_NS, END_NS)
FLAT = strategy(name="ma_cross", sizing=lit(0.0))
GRID = json.dumps({"fast": [{"Int64": 3}, {"Int64": 5}], "slow": [{"Int64": 10}, {"Int64": 20}]})
PROFILE_KEYS = [
    "data_load_us", "align_us", "signal_eval_us", "runtime_prep_us", "simulation_us",
    "output_build_us", "total_us",
]


def summary(result):
    return (result.strategy_name, result.final_equity, result.trade_count, result.metrics)


def test_batch_lite_gives_one_summary_per_strategy_in_order(day_store):
    results = velmora.run_batch_lite([crossover(), FLAT], CONFIG, day_store)
    assert [type(r) for r in results] == [velmora.BatchResultLite] * 2
    trading, flat = results
    assert trading.strategy_name == "crossover" and trading.trade_count > 0
    assert isinstance(trading.final_equity, float) and isinstance(trading.trade_count, int)
    assert (flat.final_equity, flat.trade_count, flat.metrics["max_drawdown"]) == (100_000.0, 0, 0)
    assert list(trading.profile) == PROFILE_KEYS
    assert all(isinstance(value, int) for value in trading.profile.values())
    assert trading.profile["runtime_prep_us"] == trading.profile["output_build_us"] == 0
    assert velmora.run_batch_lite([], CONFIG, day_store) == []


def test_lite_figures_equal_the_full_run(day_store):
    # One-minute bars at a one-minute interval and market orders at the close: no hybrid mode,
    # the fast kernel on both sides.
    (lite,) = velmora.run_batch_lite([crossover()], CONFIG, day_store)
    full = velmora.run(crossover(), CONFIG, day_store)
    assert lite.final_equity == full.equity_curve.to_pylist()[-1]
    assert lite.trade_count == full.trade_count
    assert lite.metrics["alpha"] == full.metrics["alpha"]


def test_total_return_counts_the_first_day(day_store):
    # One day of bars: the lite daily series starts from the capital, as the full run's curve
    # does (no order fills on the first bar).
    (lite,) = velmora.run_batch_lite([crossover()], CONFIG, day_store)
    full = velmora.run(crossover(), CONFIG, day_store)
    assert full.equity_curve.to_pylist()[0] == 100_000.0
    assert full.metrics["total_return"] != 0.0
    assert lite.metrics["total_return"] == full.metrics["total_return"]


def test_a_zero_length_interval_is_refused_as_by_the_full_run(day_store):
    zero = config([1, 2], START_NS, END_NS, bar_interval={"Minutes": 0})
    message = "data error: signal interval has zero length: bar_interval Minutes(0)"
    with pytest.raises(ValueError, match=re.escape(message)):
        velmora.run(crossover(), zero, day_store)
    with pytest.raises(ValueError, match=re.escape(message)):
        velmora.run_batch_lite([crossover()], zero, day_store)
    with pytest.raises(ValueError, match=re.escape(message)):
        velmora.run_sweep_lite(crossover(), GRID, zero, day_store)


def test_dicts_are_new_on_every_access_and_attributes_cannot_be_set(day_store):
    (result,) = velmora.run_batch_lite([crossover()], CONFIG, day_store)
    first, second = result.metrics, result.metrics
    assert first == second and first is not second
    assert result.profile is not result.profile
    for name in ["strategy_name", "final_equity", "trade_count", "metrics", "profile"]:
        with pytest.raises(AttributeError):
            setattr(result, name, None)


def test_text_form(day_store):
    trading, flat = velmora.run_batch_lite([crossover(), FLAT], CONFIG, day_store)
    assert repr(flat) == "BatchResultLite(name=ma_cross, equity=100000.00, trades=0)"
    assert repr(trading) == (
        f"BatchResultLite(name=crossover, equity={trading.final_equity:.2f}, "
        f"trades={trading.trade_count})"
    )
    # A large equity keeps every digit of its fixed form.
    rich = config([1, 2], START_NS, END_NS, initial_capital=1e100)
    (huge,) = velmora.run_batch_lite([FLAT], rich, day_store)
    assert huge.final_equity == 1e100
    assert repr(huge) == f"BatchResultLite(name=ma_cross, equity={1e100:.2f}, trades=0)"


def test_sweep_lite_runs_every_combination_in_grid_order(day_store):
    results = velmora.run_sweep_lite(crossover(), GRID, CONFIG, day_store)
    expected = velmora.run_batch_lite(
        [crossover(fast, slow) for fast in (3, 5) for slow in (10, 20)], CONFIG, day_store
    )
    assert [summary(r) for r in results] == [summary(r) for r in expected]
    assert len({r.final_equity for r in results}) > 1


def test_pool_size_does_not_change_the_results(day_store):
    reference = [summary(r) for r in velmora.run_sweep_lite(crossover(), GRID, CONFIG, day_store, 1)]
    for threads in (2, 8, 0):
        results = velmora.run_sweep_lite(crossover(), GRID, CONFIG, day_store, threads)
        assert [summary(r) for r in results] == reference
        batch = velmora.run_batch_lite([crossover(), FLAT], CONFIG, day_store, max_parallelism=threads)
        assert [r.strategy_name for r in batch] == ["crossover", "ma_cross"]


@pytest.mark.parametrize("device", ["gpu", "cuda"])
def test_gpu_devices_are_refused_after_reading_and_compiling(day_store, device):
    with pytest.raises(ValueError, match="^invalid json payload: "):
        velmora.run_sweep_lite("{not json", GRID, CONFIG, day_store, device=device)
    with pytest.raises(ValueError) as raised:
        velmora.run_sweep_lite(crossover(), GRID, CONFIG, day_store, 0, device)
    text = str(raised.value)
    assert text.startswith("GPU sweep requires a CUDA build: ")
    assert "cuda" in text[len("GPU sweep requires a CUDA build: "):] and '"cpu"' in text


@pytest.mark.parametrize("device", ["cpu", "GPU", "Cuda", "tpu", ""])
def test_other_devices_run_on_the_processor(day_store, device):
    results = velmora.run_sweep_lite(crossover(), GRID, CONFIG, day_store, device=device)
    assert len(results) == 4


def test_argument_and_engine_errors(day_store):
    with pytest.raises(TypeError, match="device"):
        velmora.run_sweep_lite(crossover(), GRID, CONFIG, day_store, 0, None)
    with pytest.raises(TypeError, match="max_parallelism"):
        velmora.run_batch_lite([crossover()], CONFIG, day_store, None)
    with pytest.raises(ValueError, match="^invalid json payload: "):
        velmora.run_sweep_lite(crossover(), "[1, 2]", CONFIG, day_store)
    missing = config([1, 9], START_NS, END_NS)
    with pytest.raises(ValueError) as raised:
        velmora.run_batch_lite([crossover()], missing, day_store)
    assert str(raised.value) == (
        "data error: backtest received empty bar dataset for symbol SymbolId(9)"
    )
    empty_list = json.dumps({"fast": [], "slow": [{"Int64": 10}]})
    assert velmora.run_sweep_lite(crossover(), empty_list, CONFIG, day_store) == []
