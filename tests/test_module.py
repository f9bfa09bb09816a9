"""The module's registered names, classes and text signatures."""

import types

import pytest

import velmora
from velmora import _native

# Every name the module exports, in registration order. Names not registered (yet) are left
# out of the module; those present keep this order.
REGISTRATION_ORDER = [
    "DataStore",
    "BacktestResult",
    "AlignedData",
    "compile_strategy_json",
    "run_json",
    "run",
    "run_sweep",
    "run_sweep_lite",
    "run_with_parquet",
    "run_batch",
    "run_batch_lite",
    "load_and_align",
    "run_on_aligned",
    "load_parquet_as_aligned",
    "BatchResultLite",
    "py_run_walk_forward",
    "py_run_sweep_2d",
    "py_run_stability",
    "py_replay",
    "py_run_monte_carlo",
    "py_run_stochastic",
    "run_portfolio",
    "py_ingest",
    "py_import_csv",
]

CLASSES = ["DataStore", "BacktestResult", "AlignedData", "BatchResultLite"]


def registered(names):
    return [name for name in names if hasattr(_native, name)]


def test_all_lists_the_registered_names_in_order():
    assert _native.__all__ == registered(REGISTRATION_ORDER)
    assert velmora.__all__ == _native.__all__
    plain_module_attributes = set(dir(types.ModuleType("empty")))
    extra = set(dir(_native)) - plain_module_attributes - {"__all__", "__file__"}
    assert extra == set(_native.__all__)


@pytest.mark.parametrize("name", registered(CLASSES))
def test_classes_are_closed(name):
    cls = getattr(_native, name)
    assert cls.__name__ == name
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert "__dict__" not in dir(cls)
    assert "__weakref__" not in dir(cls)


@pytest.mark.parametrize("name", registered(["BacktestResult", "AlignedData", "BatchResultLite"]))
def test_classes_without_constructor(name):
    with pytest.raises(TypeError) as raised:
        getattr(_native, name)()
    assert str(raised.value) == f"No constructor defined for {name}"


SIGNATURES = {
    "compile_strategy_json": ("(strategy_json)", None),
    "run_json": ("(strategy_json, config_json, store)", None),
    "run": ("(strategy_json, config_json, store)", None),
    "run_sweep": ("(strategy_json, param_grid_json, config_json, store, max_parallelism=0)", None),
    "run_batch": ("(strategy_jsons, config_json, store, max_parallelism=0)", None),
    "run_with_parquet": ("(strategy_json, config_json, parquet_path, version_id)", None),
    "load_and_align": (
        "(config_json, store)",
        "Load and align bar data (phases 1-2 only). Returns an opaque handle\n"
        "that can be passed to `run_on_aligned()` multiple times.",
    ),
    "run_on_aligned": (
        "(strategy_json, config_json, aligned)",
        "Run a backtest on pre-loaded aligned data (phases 3-6 only).\n"
        "Skips disk I/O entirely \u2014 useful for diagnostics, sweeps, etc.",
    ),
    "load_parquet_as_aligned": (
        "(config_json, parquet_path, version_id)",
        "Load a parquet file into AlignedData (no backtest, no DataStore needed).\n"
        "Use with `run_on_aligned()` to benchmark the engine without I/O.",
    ),
    "run_batch_lite": ("(strategy_jsons, config_json, store, max_parallelism=0)", None),
    "run_sweep_lite": (
        '(strategy_json, param_grid_json, config_json, store, max_parallelism=0, device="cpu")',
        None,
    ),
    "py_run_walk_forward": ("(strategy_json, wf_config_json, config_json, store)", None),
    "py_run_sweep_2d": ("(strategy_json, sweep_config_json, config_json, store)", None),
    "py_run_stability": ("(strategy_json, stability_config_json, config_json, store)", None),
    "py_replay": ("(manifest_json, strategy_json, store)", None),
    "py_run_monte_carlo": (
        "(result, mc_config_json)",
        "Monte Carlo simulation on an existing backtest result.\n\n"
        "`mc_config_json` must be a JSON-serialised `MonteCarloConfig`. Example:\n"
        "```json\n{\n"
        '  "n_paths": 1000,\n'
        '  "method": {"type": "return_bootstrap"},\n'
        '  "confidence_levels": [0.05, 0.25, 0.50, 0.75, 0.95],\n'
        '  "rng_seed": 42,\n'
        '  "initial_capital": 10000.0,\n'
        '  "store_paths": false\n'
        "}\n```\n"
        "For `block_bootstrap`:\n"
        '```json\n{"type": "block_bootstrap", "block_size": 20}\n```\n'
        "For `trade_bootstrap`:\n"
        '```json\n{"type": "trade_bootstrap"}\n```',
    ),
    "py_run_stochastic": (
        "(sim_config_json)",
        "Stochastic simulation via SDE expression DSL.\n\n"
        "`sim_config_json` must be a JSON-serialised config. Example:\n"
        "```json\n{\n"
        '  "model": {\n'
        '    "name": "garch_jd",\n'
        '    "drift": "mu",\n'
        '    "diffusion": "sqrt(h)",\n'
        '    "jump_intensity": "lambda",\n'
        '    "jump_size": "normal(mu_j, sigma_j)",\n'
        '    "state_vars": {"h": 1e-4},\n'
        '    "state_update": {"h": "omega + alpha * (ret - mu) ** 2 + beta * h"},\n'
        '    "params": {"mu": 0.08, "omega": 1e-6, "alpha": 0.1, "beta": 0.85,\n'
        '               "lambda": 5.0, "mu_j": -0.02, "sigma_j": 0.04}\n'
        "  },\n"
        '  "n_paths": 10000,\n'
        '  "n_steps": 252,\n'
        '  "dt": 0.003968,\n'
        '  "s0": 100.0,\n'
        '  "confidence_levels": [0.05, 0.25, 0.50, 0.75, 0.95],\n'
        '  "rng_seed": 42,\n'
        '  "store_paths": false\n'
        "}\n```\n\n"
        'For presets, pass `"preset": "gbm"` instead of full model definition.',
    ),
    "run_portfolio": (
        "(portfolio_json, config_json, store)",
        "Run a portfolio backtest with multiple strategies.",
    ),
    "py_ingest": (
        "(provider, symbol, symbol_id, start, end, interval=..., dataset=None, data_root=..., "
        "metadata_db=..., exchange=None, asset_class=..., progress_cb=None)",
        "Ingest bars from a data provider into the local Parquet store.\n\n"
        "Usage:\n"
        "```python\n"
        "store = kx.ingest(\n"
        '    provider="databento",\n'
        '    symbol="ESH5",\n'
        "    symbol_id=1,\n"
        '    start="2025-01-01T00:00:00Z",\n'
        '    end="2025-01-31T00:00:00Z",\n'
        '    interval="1m",\n'
        '    dataset="GLBX.MDP3",       # required for databento\n'
        '    data_root="data",\n'
        '    exchange="CME",\n'
        '    asset_class="future",\n'
        ")\n"
        "result = kx.run(strategy, config, store)\n"
        "```",
    ),
    "py_import_csv": (
        "(csv_path, symbol, symbol_id, interval=..., data_root=..., metadata_db=..., exchange=..., "
        "asset_class=...)",
        "Import a CSV file (standard / MT4 / MT5) into the local Arrow IPC store.\n\n"
        "Unlike the network providers, CSV is a local-file import: the bars already\n"
        "carry their own timestamps, so there is no symbol/time-range fetch. Writes\n"
        "into the same `{data_root}/mega` store that `kx.run()` reads.\n\n"
        "```python\n"
        'store = kx.import_csv("EURUSD_1m.csv", symbol="EURUSD", symbol_id=1,\n'
        '                      interval="1m", asset_class="forex")\n'
        "result = kx.run(strategy, config, store)\n"
        "```",
    ),
}


@pytest.mark.parametrize("name", registered(SIGNATURES))
def test_function_signatures_and_docs(name):
    function = getattr(_native, name)
    signature, doc = SIGNATURES[name]
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc
    assert function.__module__ == "velmora._native"


# (class, member): (text signature, documentation); properties carry no signature.
MEMBERS = {
    ("DataStore", "data_root"): ("($self)", None),
    ("DataStore", "metadata_db"): ("($self)", None),
    ("DataStore", "dataset"): ("($self)", None),
    ("DataStore", "active_version"): ("($self, dataset)", None),
    ("DataStore", "list_versions"): ("($self, dataset)", None),
    ("DataStore", "resolve_symbol"): (
        "($self, ticker)",
        'Resolve a ticker name (e.g. "BTCUSDT") to its integer SymbolId.',
    ),
    ("DataStore", "list_symbols"): ("($self)", "List all symbols as (id, ticker) tuples."),
    ("AlignedData", "num_bars"): (None, "Number of bars (master timestamps)."),
    ("AlignedData", "num_symbols"): (None, "Number of symbols."),
    ("AlignedData", "slice"): (
        "($self, start_ns, end_ns)",
        "Slice to a sub-range [start_ns, end_ns). Returns a new AlignedData.",
    ),
    **{("BacktestResult", name): (None, None) for name in [
        "manifest", "metrics", "equity_curve", "positions", "trades", "daily_returns",
        "warnings", "trade_count", "profile",
    ]},
    **{("BatchResultLite", name): (None, None) for name in [
        "strategy_name", "final_equity", "trade_count", "metrics", "profile",
    ]},
}


@pytest.mark.parametrize("cls, member", [key for key in MEMBERS if hasattr(_native, key[0])])
def test_member_signatures_and_docs(cls, member):
    attribute = vars(getattr(_native, cls))[member]
    signature = getattr(attribute, "__text_signature__", None)
    assert (signature, attribute.__doc__) == MEMBERS[(cls, member)]


def test_class_docs():
    if hasattr(_native, "DataStore"):
        assert _native.DataStore.__text_signature__ == (
            "(data_root, metadata_db=..., dataset=..., mega=None, arrow_dir=None)"
        )
        assert not _native.DataStore.__doc__
    if hasattr(_native, "AlignedData"):
        assert _native.AlignedData.__text_signature__ is None
        assert _native.AlignedData.__doc__ == (
            "Opaque handle to pre-loaded and aligned bar data.\n"
            "Allows loading data once and running multiple backtests without reloading."
        )
        assert _native.AlignedData.num_bars.__doc__ == "Number of bars (master timestamps)."
    assert not _native.BacktestResult.__doc__
    if hasattr(_native, "BatchResultLite"):
        assert not _native.BatchResultLite.__doc__
        assert _native.BatchResultLite.__text_signature__ is None


@pytest.mark.parametrize("cls", registered(["BacktestResult", "BatchResultLite"]))
def test_properties_in_registration_order(cls):
    names = [
        name
        for name, value in vars(getattr(_native, cls)).items()
        if isinstance(value, types.GetSetDescriptorType)
    ]
    assert names == [member for owner, member in MEMBERS if owner == cls]
