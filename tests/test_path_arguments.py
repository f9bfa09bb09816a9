"""Path arguments and file-system failures: refused before any work, named in the error."""

import os

import pytest

import velmora
from velmora import _native
from strategies import crossover

CONFIG = '{"symbols": [1], "start": 0, "end": 1}'
MT4_LINE = "2024.01.05,13:45,1,1,1,1,1\n"


def tree(root):
    return sorted(os.path.relpath(os.path.join(d, n), root)
                  for d, dirs, files in os.walk(root) for n in dirs + files)


def calls(tmp, csv):
    """Each path argument of the module, given `bad` in its place."""
    data, db = str(tmp / "data"), str(tmp / "meta.sqlite")
    return {
        "DataStore data_root": lambda bad: velmora.DataStore(bad, db),
        "DataStore metadata_db": lambda bad: velmora.DataStore(data, bad),
        "DataStore mega": lambda bad: velmora.DataStore(data, db, mega=bad),
        "DataStore arrow_dir": lambda bad: velmora.DataStore(data, db, arrow_dir=bad),
        "py_import_csv csv_path": lambda bad: _native.py_import_csv(bad, "EURUSD", 1),
        "py_import_csv data_root": lambda bad: _native.py_import_csv(
            csv, "EURUSD", 1, data_root=bad, metadata_db=db),
        "py_import_csv metadata_db": lambda bad: _native.py_import_csv(
            csv, "EURUSD", 1, data_root=data, metadata_db=bad),
        "py_ingest data_root": lambda bad: velmora.py_ingest(
            "binance", "BTCUSDT", 1, "2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z",
            data_root=bad, metadata_db=db),
        "py_ingest metadata_db": lambda bad: velmora.py_ingest(
            "binance", "BTCUSDT", 1, "2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z",
            data_root=data, metadata_db=bad),
        "run_with_parquet": lambda bad: velmora.run_with_parquet(crossover(), CONFIG, bad, "v"),
        "load_parquet_as_aligned": lambda bad: velmora.load_parquet_as_aligned(CONFIG, bad, "v"),
    }


NAMES = [
    "DataStore data_root", "DataStore metadata_db", "DataStore mega", "DataStore arrow_dir",
    "py_import_csv csv_path", "py_import_csv data_root", "py_import_csv metadata_db",
    "py_ingest data_root", "py_ingest metadata_db", "run_with_parquet", "load_parquet_as_aligned",
]


@pytest.mark.parametrize("name", NAMES)
def test_a_nul_byte_in_a_path_is_refused_before_any_work(tmp_path, monkeypatch, name):
    monkeypatch.chdir(tmp_path)
    csv = tmp_path / "bars.csv"
    csv.write_text(MT4_LINE)
    before = tree(tmp_path)
    # The text before the NUL names a file or directory that the call would otherwise use.
    with pytest.raises(ValueError) as raised:
        calls(tmp_path, str(csv))[name](str(tmp_path / "x") + "\0.bak")
    assert str(raised.value) == "embedded null byte"
    assert tree(tmp_path) == before


@pytest.mark.parametrize("name", NAMES)
def test_a_path_too_long_for_the_file_system_is_refused_before_any_work(tmp_path, monkeypatch,
                                                                         name):
    monkeypatch.chdir(tmp_path)
    csv = tmp_path / "bars.csv"
    csv.write_text(MT4_LINE)
    before = tree(tmp_path)
    long_name = str(tmp_path / "sub" / ("n" * 256))
    with pytest.raises(ValueError) as raised:
        calls(tmp_path, str(csv))[name](long_name)
    assert str(raised.value) == f"io error: {long_name}: File name too long"
    long_path = str(tmp_path / "/".join(["p" * 200] * 21))
    with pytest.raises(ValueError) as raised:
        calls(tmp_path, str(csv))[name](long_path)
    assert str(raised.value) == f"io error: {long_path}: File name too long"
    assert tree(tmp_path) == before


def test_a_symbol_too_long_for_its_file_name_writes_nothing(tmp_path):
    csv = tmp_path / "bars.csv"
    csv.write_text(MT4_LINE)
    symbol = "S" * 240  # "{symbol}.arrow" fits a name; the file written beside it does not
    data = tmp_path / "data"
    with pytest.raises(ValueError) as raised:
        _native.py_import_csv(str(csv), symbol, 1, data_root=str(data),
                              metadata_db=str(tmp_path / "meta.sqlite"))
    assert str(raised.value) == (
        f"io error: {data}/mega/csv/1m/{symbol}.arrow: File name too long")
    assert tree(tmp_path) == ["bars.csv"]


def test_failures_to_create_a_directory_or_open_the_database_name_the_path(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("not a directory")
    csv = tmp_path / "bars.csv"
    csv.write_text(MT4_LINE)
    with pytest.raises(ValueError) as raised:
        _native.py_import_csv(str(csv), "EURUSD", 1, data_root=str(blocker / "data"),
                              metadata_db=str(tmp_path / "meta.sqlite"))
    assert str(raised.value) == f"io error: {blocker}/data/mega: Not a directory"
    with pytest.raises(ValueError) as raised:
        _native.py_import_csv(str(csv), "EURUSD", 1, data_root=str(tmp_path / "data"),
                              metadata_db=str(blocker / "meta.sqlite"))
    assert str(raised.value) == f"io error: {blocker}: Not a directory"
    with pytest.raises(ValueError) as raised:
        _native.py_import_csv(str(csv), "EURUSD", 1, data_root=str(tmp_path / "data"),
                              metadata_db=str(tmp_path))
    assert str(raised.value) == f"sqlite error: {tmp_path}: unable to open database file"
