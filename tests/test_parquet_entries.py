"""run_with_parquet and load_parquet_as_aligned on Parquet files written with pyarrow."""

import pyarrow.parquet as pq
import pytest

import velmora
from stores import NANOS_PER_MINUTE, START_NS, minute_bars
from strategies import config, crossover, strategy

ROWS = 600
END_NS = START_NS + ROWS * NANOS_PER_MINUTE
CONFIG = config([1], START_NS, END_NS)


@pytest.fixture(scope="module")
def bars():
    return minute_bars([1], ROWS)[1]


@pytest.fixture(scope="module")
def one_batch(tmp_path_factory, bars):
    path = tmp_path_factory.mktemp("parquet") / "one.parquet"
    pq.write_table(bars, path)
    return str(path)


def test_file_read_refusals(tmp_path, bars):
    with pytest.raises(ValueError) as raised:
        velmora.run_with_parquet(crossover(), CONFIG, str(tmp_path / "missing.parquet"), "v")
    missing = tmp_path / "missing.parquet"
    assert str(raised.value) == f"cannot open parquet: {missing}: No such file or directory"
    not_parquet = tmp_path / "text.parquet"
    not_parquet.write_text("hello, not parquet")
    with pytest.raises(ValueError) as raised:
        velmora.run_with_parquet(crossover(), CONFIG, str(not_parquet), "v")
    assert str(raised.value).startswith(f"invalid parquet: {not_parquet}: ")
    empty = tmp_path / "empty.parquet"
    pq.write_table(bars.slice(0, 0), empty)
    with pytest.raises(ValueError) as raised:
        velmora.load_parquet_as_aligned(CONFIG, str(empty), "v")
    assert str(raised.value) == "parquet file is empty"


def test_file_is_read_before_the_texts(tmp_path):
    with pytest.raises(ValueError, match="^cannot open parquet: "):
        velmora.run_with_parquet("{", "{", str(tmp_path / "missing"), "v")
    with pytest.raises(ValueError, match="^cannot open parquet: "):
        velmora.load_parquet_as_aligned("{", str(tmp_path / "missing"), "v")


def test_texts_are_checked_after_the_file(one_batch):
    with pytest.raises(ValueError, match="^invalid json payload: "):
        velmora.run_with_parquet("{", CONFIG, one_batch, "v")
    with pytest.raises(ValueError, match="^invalid json payload: "):
        velmora.load_parquet_as_aligned("{", one_batch, "v")


def test_many_batches_give_the_result_of_one(tmp_path, bars, one_batch):
    many = tmp_path / "many.parquet"
    pq.write_table(bars, many, row_group_size=64)
    assert pq.ParquetFile(many).num_row_groups > 1
    single = velmora.run_with_parquet(crossover(), CONFIG, one_batch, "v")
    several = velmora.run_with_parquet(crossover(), CONFIG, str(many), "v")
    assert several.equity_curve.to_pylist() == single.equity_curve.to_pylist()
    assert several.trades.to_pylist() == single.trades.to_pylist()


def test_every_symbol_gets_the_whole_file(one_batch):
    two = config([4, 9], START_NS, END_NS)
    aligned = velmora.load_parquet_as_aligned(two, one_batch, "v")
    assert (aligned.num_bars, aligned.num_symbols) == (ROWS, 2)
    result = velmora.run_with_parquet(crossover(), two, one_batch, "v")
    assert set(result.trades.column("symbol_id").to_pylist()) == {4, 9}


def test_version_id_is_the_data_version(one_batch):
    result = velmora.run_with_parquet(crossover(), CONFIG, one_batch, "file-v7")
    assert result.manifest["data_versions"] == {"bars_1m": "file-v7"}
    on_aligned = velmora.run_on_aligned(
        crossover(), CONFIG, velmora.load_parquet_as_aligned(CONFIG, one_batch, "file-v8")
    )
    assert on_aligned.manifest["data_versions"] == {"bars_1m": "file-v8"}
    assert on_aligned.equity_curve.to_pylist() == result.equity_curve.to_pylist()


def test_argument_refusals(one_batch):
    with pytest.raises(TypeError) as raised:
        velmora.run_with_parquet(crossover(), CONFIG, one_batch)
    assert str(raised.value) == (
        "run_with_parquet() missing 1 required positional argument: 'version_id'"
    )
    with pytest.raises(TypeError, match="^argument 'parquet_path': 'PosixPath' object"):
        import pathlib

        velmora.load_parquet_as_aligned(CONFIG, pathlib.Path(one_batch), "v")


# Skipping gap bars (there are none) sends the run to the general loop instead of the fast one.
@pytest.mark.parametrize("skip_gap_bars", [False, True])
def test_null_close_of_a_pandas_file_keeps_the_last_mark(tmp_path, skip_gap_bars):
    """pandas writes a NaN as a null in a nullable column: the held unit keeps its last mark."""
    rows = 5
    frame = minute_bars([1], rows)[1].to_pandas()
    for column in ["open", "high", "low", "close", "vwap"]:
        frame[column] = [100.0, 101.0, 102.0, 103.0, 104.0]
    frame.loc[2, "close"] = float("nan")
    path = tmp_path / "pandas.parquet"
    frame.to_parquet(path)
    close = pq.read_schema(path).field("close")
    assert close.nullable and pq.read_table(path).column("close").null_count == 1

    execution = {"signal_delay": 1, "execution_price": "AtClose", "max_position_pct": 1.0,
                 "allow_short": False, "allow_fractional": True, "skip_gap_bars": skip_gap_bars,
                 "position_sizing_mode": "Units"}
    fees = {"maker_fee_bps": 0.0, "taker_fee_bps": 0.0, "funding_rate_column": None,
            "borrow_rate_annual_bps": 0.0, "min_fee": 0.0}
    run_config = config([1], START_NS, START_NS + rows * NANOS_PER_MINUTE, execution=execution,
                        fees=fees, slippage={"FixedBps": {"bps": 0.0}})
    result = velmora.run_with_parquet(strategy(), run_config, str(path), "v")
    assert result.trade_count == 1
    # One unit bought at 101; without a close on row 2 it stays marked at 101.
    equity = [100_000.0, 100_000.0, 100_000.0, 100_002.0, 100_003.0]
    assert result.equity_curve.to_pylist() == equity
