"""run_with_parquet and load_parquet_as_aligned on Parquet files written with pyarrow."""

import pyarrow.parquet as pq
import pytest

import velmora
from stores import NANOS_PER_MINUTE, START_NS, minute_bars
from strategies import config, crossover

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
