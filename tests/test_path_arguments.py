"""Path arguments and file-system failures: refused before any work, named in the error."""

import os

import pytest

import velmora
from velmora import _native
from strategies import crossover

CONFIG = '{"symbols": [1], "start": 0, "end": 1}'
MT4_LINE = "2024.01.05,13:45,1,1,1,1,1\n"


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
