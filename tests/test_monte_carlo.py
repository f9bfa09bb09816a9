"""py_run_monte_carlo on finished runs: the summary dict, stored paths as one flat array, and
its refusals."""

import json
import threading

import numpy as np
import pyarrow as pa
import pytest

import velmora
from stores import DAY_NS, START_NS
from strategies import config, crossover, lit, strategy

CONFIG = config([1, 2], START_NS, START_NS + DAY_NS)
LEVELS = [0.05, 0.5, 0.95, 0.0, 1.0]
KEYS = [
    "n_paths",
    "method_name",
    "final_return",
    "max_drawdown",
    "prob_of_ruin",
    "paths",
    "paths_n_steps",
]


@pytest.fixture(scope="module")
def result(day_store):
    run = velmora.run(crossover(), CONFIG, day_store)
    assert run.trade_count > 0
    return run


@pytest.fixture(scope="module")
def flat_result(day_store):
    run = velmora.run(strategy(name="flat", sizing=lit(0.0)), CONFIG, day_store)
    assert run.trade_count == 0
    return run


def mc_config(method, n_paths=200, **overrides):
    text = {
        "n_paths": n_paths,
        "method": method,
        "confidence_levels": LEVELS,
        "rng_seed": 7,
        "initial_capital": 10_000.0,
    }
    text.update(overrides)
    return json.dumps(text)


RETURN = {"type": "return_bootstrap"}
BLOCK = {"type": "block_bootstrap", "block_size": 20}
TRADE = {"type": "trade_bootstrap"}


def summary_of(values):
    """The percentile rule, written out independently: sorted values, no interpolation."""
    ordered = np.sort(np.asarray(values))
    n = len(ordered)
    picks = []
    for level in LEVELS:
        index = min(int(np.floor(level * (n - 1) + 0.5)), n - 1)
        picks.append([level, ordered[index]])
    return picks, ordered.mean(), ordered.std(), ordered[0], ordered[-1]


def max_drawdown(path):
    peaks = np.maximum.accumulate(path)
    return float(np.max((peaks - path) / peaks))


@pytest.mark.parametrize("method", [RETURN, BLOCK, TRADE], ids=lambda m: m["type"])
def test_summary_agrees_with_the_stored_paths(result, method):
    out = velmora.py_run_monte_carlo(result, mc_config(method, store_paths=True))
    assert list(out) == KEYS
    assert out["n_paths"] == 200
    paths = out["paths"]
    assert isinstance(paths, pa.Array) and paths.type == pa.float64()
    steps = out["paths_n_steps"]
    if method is TRADE:
        assert steps >= 2  # the capital and one value per round trip
    else:
        assert steps == len(result.equity_curve)
    assert len(paths) == 200 * steps
    matrix = paths.to_numpy(zero_copy_only=True).reshape(200, steps)
    assert np.all(matrix[:, 0] == 10_000.0)

    finals = matrix[:, -1] / 10_000.0 - 1.0
    drawdowns = [max_drawdown(row) for row in matrix]
    for key, values in (("final_return", finals), ("max_drawdown", drawdowns)):
        block = out[key]
        assert list(block) == ["percentiles", "mean", "std", "min", "max"]
        picks, mean, std, low, high = summary_of(values)
        assert [level for level, _ in block["percentiles"]] == LEVELS
        assert [value for _, value in block["percentiles"]] == pytest.approx(
            [value for _, value in picks], rel=1e-12, abs=1e-15
        )
        assert block["mean"] == pytest.approx(mean, rel=1e-9, abs=1e-15)
        assert block["std"] == pytest.approx(std, rel=1e-9, abs=1e-15)
        assert (block["min"], block["max"]) == pytest.approx((low, high), rel=1e-12, abs=1e-15)
    assert out["prob_of_ruin"] == pytest.approx(np.count_nonzero(finals < 0) / 200)


def test_trade_paths_use_every_trade_once(result):
    out = velmora.py_run_monte_carlo(result, mc_config(TRADE, n_paths=50, store_paths=True))
    matrix = out["paths"].to_numpy().reshape(50, out["paths_n_steps"])
    # Every permutation of the same trades ends at the same equity.
    assert np.allclose(matrix[:, -1], matrix[0, -1])
    assert out["method_name"] == "trade_bootstrap"
    assert out["final_return"]["std"] == pytest.approx(0.0, abs=1e-12)


@pytest.mark.parametrize("store", [None, False])
def test_without_stored_paths_both_path_keys_are_none(result, store):
    overrides = {} if store is None else {"store_paths": store}
    out = velmora.py_run_monte_carlo(result, mc_config(BLOCK, **overrides))
    assert list(out) == KEYS
    assert out["paths"] is None and out["paths_n_steps"] is None
    assert out["method_name"] == "block_bootstrap(block_size=20)"


def test_one_seed_gives_one_result(result):
    text = mc_config(RETURN, store_paths=True)
    first = velmora.py_run_monte_carlo(result, text)
    second = velmora.py_run_monte_carlo(result=result, mc_config_json=text)
    assert first["paths"].equals(second["paths"])
    first.pop("paths"), second.pop("paths")
    assert first == second


def test_a_run_without_trades(flat_result):
    out = velmora.py_run_monte_carlo(flat_result, mc_config(RETURN))
    assert out["n_paths"] == 200
    with pytest.raises(ValueError) as raised:
        velmora.py_run_monte_carlo(flat_result, mc_config(TRADE))
    assert str(raised.value) == (
        "strategy error: monte_carlo: TradeBootstrap requires at least one trade"
    )


def test_refusals(result):
    with pytest.raises(TypeError, match="^argument 'result': 'dict' object cannot be converted"):
        velmora.py_run_monte_carlo({"manifest": {}}, "{")  # before the text is read
    with pytest.raises(TypeError, match="^argument 'mc_config_json': "):
        velmora.py_run_monte_carlo(result, b"{}")
    with pytest.raises(TypeError):
        velmora.py_run_monte_carlo(result)
    with pytest.raises(ValueError, match="^invalid json payload: "):
        velmora.py_run_monte_carlo(result, '{"n_paths": 10}')
    with pytest.raises(ValueError) as raised:
        velmora.py_run_monte_carlo(result, mc_config(RETURN, initial_capital=0.0))
    assert str(raised.value) == "strategy error: monte_carlo: initial_capital must be > 0"
    with pytest.raises(ValueError) as raised:
        velmora.py_run_monte_carlo(result, mc_config(RETURN, n_paths=0))
    assert str(raised.value) == "strategy error: monte_carlo: n_paths must be > 0"


def test_threads_sharing_one_result_get_the_sequential_answers(result):
    texts = [
        mc_config(method, n_paths=2000, rng_seed=seed)
        for method in (RETURN, TRADE)
        for seed in (1, 2)
    ]
    expected = [velmora.py_run_monte_carlo(result, text) for text in texts]
    got = [None] * len(texts)

    def work(i):
        got[i] = velmora.py_run_monte_carlo(result, texts[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(texts))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert got == expected
