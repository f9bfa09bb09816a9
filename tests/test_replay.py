"""py_replay: a recorded run run again from its manifest."""

import json

import pytest

import velmora
from stores import DAY_NS, START_NS
from strategies import config, crossover

CONFIG = config([1, 2], START_NS, START_NS + DAY_NS)


@pytest.fixture(scope="module")
def recorded(day_store):
    result = velmora.run(crossover(fast=4, slow=25), CONFIG, day_store)
    return result, json.dumps(result.manifest)


def test_replay_reproduces_the_run(day_store, recorded):
    result, manifest = recorded
    again = velmora.py_replay(manifest, crossover(fast=4, slow=25), day_store)
    assert again.equity_curve.to_pylist() == result.equity_curve.to_pylist()
    assert again.trades.to_pylist() == result.trades.to_pylist()
    assert again.metrics == result.metrics
    assert again.manifest["run_id"] != result.manifest["run_id"]


def test_manifest_parameters_apply_to_the_strategy_given(day_store, recorded):
    result, manifest = recorded
    # Other defaults, but the recorded parameters win.
    again = velmora.py_replay(manifest, crossover(fast=9, slow=50), day_store)
    assert again.equity_curve.to_pylist() == result.equity_curve.to_pylist()


@pytest.mark.parametrize("version", ["0.8.4", "0.8.5 ", "v0.8.5"])
def test_other_engine_versions_are_refused(day_store, recorded, version):
    manifest = dict(recorded[0].manifest, engine_version=version)
    with pytest.raises(ValueError) as raised:
        velmora.py_replay(json.dumps(manifest), crossover(), day_store)
    assert str(raised.value) == (
        f"strategy error: engine version mismatch: manifest={version}, current=0.8.5. "
        "Results may differ across versions."
    )


def test_manifest_is_read_first(day_store, recorded):
    with pytest.raises(ValueError) as raised:
        velmora.py_replay("{", "[", day_store)
    assert str(raised.value) == (
        "invalid json payload: EOF while parsing an object at line 1 column 1"
    )
    with pytest.raises(ValueError, match="^invalid json payload: missing field"):
        velmora.py_replay('{"run_id": "x"}', crossover(), day_store)
    with pytest.raises(ValueError, match="^invalid json payload: "):
        velmora.py_replay(recorded[1], "[", day_store)


def test_argument_refusals(day_store, recorded):
    with pytest.raises(TypeError) as raised:
        velmora.py_replay(recorded[1], crossover(), store=None)
    assert str(raised.value) == (
        "argument 'store': 'NoneType' object cannot be converted to 'DataStore'"
    )
