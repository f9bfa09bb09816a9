"""load_and_align, AlignedData and run_on_aligned through the real module."""

import pytest

import velmora
from stores import (
    DAY_NS, NANOS_PER_MINUTE, START_NS, metadata_db, minute_bars, write_arrow_ipc_store,
)
from strategies import config, crossover

END_NS = START_NS + DAY_NS
CONFIG = config([1, 2, 3], START_NS, END_NS)


@pytest.fixture(scope="module")
def aligned(day_store):
    return velmora.load_and_align(CONFIG, day_store)


def test_counts_and_text_form(aligned):
    assert (aligned.num_bars, aligned.num_symbols) == (1440, 3)
    assert repr(aligned) == "AlignedData(bars=1440, symbols=3)"


@pytest.mark.parametrize(
    "start_minute, end_minute, bars",
    [(0, 1, 1), (10, 70, 60), (1439, 5000, 1), (-10, 1, 1), (0, 1440, 1440)],
)
def test_slice_counts_grid_timestamps_in_range(aligned, start_minute, end_minute, bars):
    piece = aligned.slice(START_NS + start_minute * NANOS_PER_MINUTE,
                          START_NS + end_minute * NANOS_PER_MINUTE)
    assert (piece.num_bars, piece.num_symbols) == (bars, 3)
    assert aligned.num_bars == 1440  # the source is not changed


def test_slice_keeps_symbols_without_bars_in_the_range(tmp_path):
    # Symbol 2 has bars in the first hour only; a slice of the last hour still lists it.
    bars = minute_bars([1, 2], 1440)
    bars[2] = bars[2].slice(0, 60)
    root = write_arrow_ipc_store(tmp_path / "data", bars)
    db = metadata_db(tmp_path / "m.sqlite",
                     versions=[("v1", "bars_1m", "2024-01-02T00:00:00Z", True)])
    store = velmora.DataStore(str(root), db, arrow_dir=str(root))
    whole = velmora.load_and_align(config([1, 2], START_NS, END_NS), store)
    last_hour = whole.slice(END_NS - 60 * NANOS_PER_MINUTE, END_NS)
    assert (last_hour.num_bars, last_hour.num_symbols) == (60, 2)


def test_slice_refusals(aligned):
    t = START_NS + 5
    with pytest.raises(ValueError) as raised:
        aligned.slice(t, t)
    assert str(raised.value) == f"time range error: invalid range: start {t} must be < end {t}"
    with pytest.raises(ValueError) as raised:
        aligned.slice(END_NS, END_NS + 10)
    assert str(raised.value) == (
        f"data error: slice_aligned_bars: no bars in range [{END_NS}, {END_NS + 10})"
    )
    with pytest.raises(TypeError, match="^argument 'start_ns': 'str' object cannot be"):
        aligned.slice("0", 1)
    with pytest.raises(TypeError, match="^argument 'end_ns': "):
        aligned.slice(0, 1.5)
    with pytest.raises(OverflowError):
        aligned.slice(0, 2**63)
    with pytest.raises(TypeError, match=r"^AlignedData.slice\(\) missing 1 required positional"):
        aligned.slice(0)


def test_run_on_aligned_matches_run_and_reuses_the_data(day_store, aligned):
    for fast, slow in [(3, 10), (5, 20)]:
        text = crossover(fast=fast, slow=slow)
        from_store = velmora.run(text, CONFIG, day_store)
        on_aligned = velmora.run_on_aligned(text, CONFIG, aligned)
        assert on_aligned.equity_curve.to_pylist() == from_store.equity_curve.to_pylist()
        assert on_aligned.trades.to_pylist() == from_store.trades.to_pylist()
        assert on_aligned.metrics == from_store.metrics
        profile = on_aligned.profile
        assert (profile["data_load_us"], profile["align_us"], profile["total_us"]) == (0, 0, 0)
    assert aligned.num_bars == 1440


def test_run_on_a_slice_uses_only_its_bars(aligned):
    piece = aligned.slice(START_NS, START_NS + 120 * NANOS_PER_MINUTE)
    result = velmora.run_on_aligned(crossover(), CONFIG, piece)
    assert len(result.equity_curve) <= 120


def test_run_on_aligned_loads_no_exogenous_data(day_store, aligned):
    with_exo = config([1, 2, 3], START_NS, END_NS, exo_data=["funding"])
    with pytest.raises(ValueError):
        velmora.run(crossover(), with_exo, day_store)  # the store has no such series
    velmora.run_on_aligned(crossover(), with_exo, aligned)


def test_loading_twice_gives_independent_objects(day_store):
    first = velmora.load_and_align(CONFIG, day_store)
    second = velmora.load_and_align(CONFIG, day_store)
    assert first is not second
    del first
    assert velmora.run_on_aligned(crossover(), CONFIG, second).trade_count >= 0


def test_refusals(day_store, aligned):
    with pytest.raises(ValueError, match="^invalid json payload: "):
        velmora.load_and_align("{", day_store)
    with pytest.raises(ValueError) as raised:
        velmora.load_and_align(config([42], START_NS, END_NS), day_store)
    assert str(raised.value) == (
        "data error: backtest received empty bar dataset for symbol SymbolId(42)"
    )
    with pytest.raises(ValueError, match="^invalid json payload: "):
        velmora.run_on_aligned(crossover(), "[", aligned)
    with pytest.raises(TypeError) as raised:
        velmora.run_on_aligned(crossover(), CONFIG, day_store)
    assert str(raised.value) == (
        "argument 'aligned': 'DataStore' object cannot be converted to 'AlignedData'"
    )
    with pytest.raises(TypeError) as raised:
        velmora.load_and_align(CONFIG, aligned)
    assert str(raised.value) == (
        "argument 'store': 'AlignedData' object cannot be converted to 'DataStore'"
    )
