"""py_run_stochastic: model choice and loosely read settings, the summary dict checked against
the stored paths, and the refusals."""

import json
import math

import numpy as np
import pyarrow as pa
import pytest

import velmora

KEYS = [
    "n_paths",
    "n_steps",
    "model_name",
    "final_price",
    "final_return",
    "max_drawdown",
    "annualized_return",
    "annualized_vol",
    "paths",
    "paths_n_steps",
]
BLOCKS = ["final_price", "final_return", "max_drawdown", "annualized_return", "annualized_vol"]
DEFAULT_LEVELS = [0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95]


def simulate(**config):
    return velmora.py_run_stochastic(json.dumps(config))


def levels_of(block):
    return [level for level, _ in block["percentiles"]]


def test_a_preset_alone_runs_with_the_default_settings():
    out = simulate(preset="gbm", rng_seed=1)
    assert list(out) == KEYS
    assert (out["n_paths"], out["n_steps"], out["model_name"]) == (1000, 252, "gbm")
    assert out["paths"] is None and out["paths_n_steps"] is None
    for key in BLOCKS:
        assert list(out[key]) == ["percentiles", "mean", "std", "min", "max"]
        assert levels_of(out[key]) == DEFAULT_LEVELS
    # One year of GBM with mu 0.05: the mean final price is s0 * e^mu, within a wide margin.
    assert out["final_price"]["mean"] == pytest.approx(100.0 * math.exp(0.05), rel=0.02)


def test_summaries_agree_with_the_stored_paths():
    levels = [0.05, 0.5, 0.95, 0.0, 1.0]
    out = simulate(preset="garch_jd", n_paths=300, n_steps=40, dt=0.01, s0=50.0,
                   confidence_levels=levels, rng_seed=3, store_paths=True)
    paths = out["paths"]
    assert isinstance(paths, pa.Array) and paths.type == pa.float64()
    assert out["paths_n_steps"] == 41
    assert len(paths) == 300 * 41
    grid = paths.to_numpy(zero_copy_only=True).reshape(300, 41)
    assert np.all(grid[:, 0] == 50.0)

    finals = grid[:, -1]
    log_returns = np.diff(np.log(grid), axis=1)
    peaks = np.maximum.accumulate(grid, axis=1)
    horizon = 40 * 0.01
    figures = {
        "final_price": finals,
        "final_return": finals / 50.0 - 1.0,
        "max_drawdown": np.max((peaks - grid) / peaks, axis=1),
        "annualized_return": (finals / 50.0) ** (1.0 / horizon) - 1.0,
        "annualized_vol": np.sqrt(np.sum(log_returns**2, axis=1) / 40 / 0.01),
    }
    for key, values in figures.items():
        block = out[key]
        ordered = np.sort(values)
        picks = [ordered[min(int(np.floor(p * 299 + 0.5)), 299)] for p in levels]
        assert levels_of(block) == levels
        assert [v for _, v in block["percentiles"]] == pytest.approx(picks, rel=1e-9), key
        assert block["mean"] == pytest.approx(values.mean(), rel=1e-9), key
        assert block["std"] == pytest.approx(values.std(), rel=1e-6, abs=1e-12), key
        assert (block["min"], block["max"]) == pytest.approx((ordered[0], ordered[-1]), rel=1e-9)


def test_one_seed_gives_one_result_and_no_seed_fresh_ones():
    config = dict(preset="merton", n_paths=200, n_steps=30, rng_seed=11, store_paths=True)
    first, second = simulate(**config), simulate(**config)
    assert first["paths"].equals(second["paths"])
    assert first["final_price"] == second["final_price"]
    del config["rng_seed"]
    assert not simulate(**config)["paths"].equals(simulate(**config)["paths"])


@pytest.mark.parametrize(
    "config, name, mean_final",
    [
        # A top-level preset wins over "model"; its numeric params replace or extend.
        (dict(preset="gbm", params={"sigma": 0.0, "mu": 0.1, "note": "x", "rho": 1},
              model={"drift": "bad +", "diffusion": "0"}), "gbm", 100 * math.exp(0.1)),
        # A preset inside "model" takes the model's own params only.
        (dict(model={"preset": "gbm", "params": {"sigma": 0}}, params={"mu": 9.0}), "gbm",
         100 * math.exp(0.05)),
        # A model definition, with its name defaulting to "custom".
        (dict(model={"drift": "r", "diffusion": "0", "params": {"r": 0.2}}), "custom",
         100 * math.exp(0.2)),
        # The whole configuration as the definition; the settings beside it are ignored by it.
        (dict(name="flat", drift="0", diffusion="0", s0=80.0), "flat", 80.0),
    ],
    ids=["preset", "model-preset", "model", "whole-config"],
)
def test_model_choice(config, name, mean_final):
    out = simulate(n_paths=5, rng_seed=2, **config)
    assert out["model_name"] == name
    assert out["final_price"]["mean"] == pytest.approx(mean_final, rel=1e-9)


@pytest.mark.parametrize(
    "settings",
    [
        dict(n_paths=10.5, n_steps="20", confidence_levels=0.5),
        dict(n_paths=-5, n_steps=None, confidence_levels="0.5", dt="x", s0=[1]),
        dict(confidence_levels=[0.5, "a"], store_paths=1, rng_seed=-1, device="GPU"),
    ],
    ids=["decimal-and-text", "negative-and-null", "mixed-list"],
)
def test_settings_of_the_wrong_kind_take_their_defaults(settings):
    out = simulate(preset="gbm", **settings)
    assert (out["n_paths"], out["n_steps"]) == (1000, 252)
    assert levels_of(out["final_price"]) == DEFAULT_LEVELS
    assert out["paths"] is None


def test_non_finite_figures_arrive_as_none():
    # Prices turn NaN in the second step (log of a negative number).
    out = simulate(drift="step == 1 ? log(-1) : 0.1", diffusion="0", n_paths=3, n_steps=3,
                   dt=1.0, confidence_levels=[0.5])
    block = out["final_price"]
    assert block["mean"] is None and block["std"] is None
    assert block["min"] is None and block["max"] is None  # +inf and -inf: no finite price
    assert block["percentiles"] == [[0.5, None]]


@pytest.mark.parametrize(
    "text, message",
    [
        ("{", "invalid json payload: "),
        ('{"preset": "GBM"}',
         "strategy error: unknown stochastic preset 'GBM'. Available: gbm, heston, merton, "
         "garch_jd"),
        ('{"model": {"drift": "mu"}}', "strategy error: invalid model definition: "),
        ('{"n_paths": 5}', "strategy error: invalid stochastic config: "),
        ('{"drift": "mu +", "diffusion": "0", "device": "cuda"}',
         "expression error: error parsing drift expression 'mu +': expression error: "
         "unexpected token Eof, expected number, identifier, or '('"),
        ('{"preset": "gbm", "device": "cuda"}', "CUDA support not compiled."),
        ('{"preset": "gbm", "device": "gpu"}', "CUDA support not compiled."),
        ('{"preset": "gbm", "n_paths": 0}', "strategy error: stochastic: n_paths must be > 0"),
        ('{"preset": "gbm", "s0": 0}', "strategy error: stochastic: s0 must be > 0"),
    ],
    ids=["json", "preset", "model", "config", "model-before-device", "cuda", "gpu", "n_paths",
         "s0"],
)
def test_refusals(text, message):
    with pytest.raises(ValueError) as raised:
        velmora.py_run_stochastic(text)
    assert str(raised.value).startswith(message)


def test_a_deeply_nested_drift_is_refused_not_fatal():
    with pytest.raises(ValueError, match="nested too deeply"):
        simulate(drift="+".join(["x"] * 100_000), diffusion="0", params={"x": 0})


def test_argument_binding():
    with pytest.raises(TypeError):
        velmora.py_run_stochastic(b'{"preset": "gbm"}')
    with pytest.raises(TypeError):
        velmora.py_run_stochastic()
    out = velmora.py_run_stochastic(sim_config_json='{"preset": "heston", "n_paths": 4}')
    assert out["model_name"] == "heston"
