"""CSV import and the ingest body: dialects, refusals, arguments, progress and the lock."""

import logging
import os
import sqlite3
import subprocess
import sys
import textwrap
import threading

import pyarrow as pa
import pyarrow.ipc  # noqa: F401
import pytest

import velmora
from velmora import _native
from strategies import config, crossover

# The bridge caches a target's level at its first record: the fake venue's debug records are on
# from the start.
logging.getLogger("kx_connectors.fake").setLevel(logging.DEBUG)

NS = 1_000_000_000
JAN_1 = 1_704_067_200 * NS
JAN_3 = JAN_1 + 2 * 86_400 * NS

HEADER = "timestamp,open,high,low,close,volume\n"
START_MS = 1_704_067_200_000  # 2024-01-01T00:00:00Z


def standard_rows(count, start_ms=START_MS):
    lines = []
    for row in range(count):
        price = 100.0 + (row % 50) * 0.1 - (row % 7) * 0.05
        lines.append(f"{start_ms + row * 60_000},{price},{price + 0.5},{price - 0.5},{price + 0.1},10")
    return HEADER + "\n".join(lines) + "\n"


def import_file(tmp_path, content, name="bars.csv", **kwargs):
    path = tmp_path / name
    path.write_text(content)
    kwargs.setdefault("data_root", str(tmp_path / "data"))
    kwargs.setdefault("metadata_db", str(tmp_path / "meta.sqlite"))
    return _native.py_import_csv(str(path), kwargs.pop("symbol", "EURUSD"), kwargs.pop("symbol_id", 1),
                                 **kwargs)


def rows(db, sql):
    with sqlite3.connect(db) as connection:
        return connection.execute(sql).fetchall()


@pytest.mark.parametrize(
    "content",
    [
        HEADER + "1704462300000,1.1,1.2,1.0,1.15,250\n",
        "2024.01.05,13:45,1.1,1.2,1.0,1.15,250\n",
        "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\n"
        "2024.01.05\t13:45:00\t1.1\t1.2\t1.0\t1.15\t120\t250\n",
    ],
    ids=["standard", "mt4", "mt5"],
)
def test_each_dialect_imports_into_the_store_it_returns(tmp_path, content):
    store = import_file(tmp_path, content, asset_class="forex")
    assert isinstance(store, velmora.DataStore)
    db = str(tmp_path / "meta.sqlite")
    assert rows(db, "SELECT ticker, exchange, asset_class, active_from FROM symbols") == [
        ("EURUSD", "CSV", "Forex", "2024-01-05T13:45:00.000000000Z")
    ]
    assert rows(db, "SELECT provider FROM symbol_mappings") == [("csv",)]
    assert (tmp_path / "data" / "mega" / "csv" / "1m" / "EURUSD.arrow").is_file()
    assert rows(db, "SELECT d.name FROM dataset_versions v JOIN datasets d ON d.id = v.dataset_id") == [
        ("bars_1m",)
    ]


def test_an_imported_file_runs_a_backtest(tmp_path):
    store = import_file(tmp_path, standard_rows(3000), symbol="BTCUSD")
    result = velmora.run(
        crossover(fast=5, slow=20), config([1], JAN_1, JAN_3), store
    )
    assert len(result.equity_curve) == 2880  # the run range holds two of the file's days


@pytest.mark.parametrize(
    ("content", "message"),
    [
        ("Date,Time,Open,High,Low,Close,Volume\n2024.01.05,13:45,1,1,1,1,1\n", "data error: parsing CSV "),
        ("2024.02.30,13:45,1,1,1,1,1\n", "data error: line 1: invalid day '30'"),
        ("2024.01.31,25:00,1,1,1,1,1\n", "data error: line 1: invalid hour '25'"),
        ("2024.01.31,12:00,1,1,one,1,1\n", "data error: line 1: invalid low 'one': invalid float literal"),
        (HEADER + "1704462300000,1,,1,1,1\n", "data error: parsing CSV "),
        ("", "data error: CSV file is empty"),
    ],
    ids=["header", "date", "time", "number", "empty-cell", "empty"],
)
def test_refused_files_raise_their_message_and_write_nothing(tmp_path, content, message):
    with pytest.raises(ValueError) as raised:
        import_file(tmp_path, content)
    assert str(raised.value).startswith(message)
    assert not (tmp_path / "data").exists()
    assert not (tmp_path / "meta.sqlite").exists()


def test_a_million_rows_import(tmp_path):
    store = import_file(tmp_path, standard_rows(1_000_000))
    db = str(tmp_path / "meta.sqlite")
    assert rows(db, "SELECT row_count FROM dataset_versions") == [(1_000_000,)]
    assert store is not None


IMPORT_BLOCKS = textwrap.dedent(
    """
    import sys
    from velmora import _native

    root, db, writer, blocks = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    for block in range(writer, 2 * blocks, 2):
        _native.py_import_csv(f"{root}/block{block}.csv", "EURUSD", 1, data_root=f"{root}/data",
                              metadata_db=db)
    """
)


def test_imports_from_two_processes_keep_every_finished_block(tmp_path):
    """Two processes import alternate 1,000-bar blocks of one symbol, every call returning; both
    stored files hold every block."""
    blocks = 20
    for block in range(2 * blocks):
        (tmp_path / f"block{block}.csv").write_text(
            standard_rows(1000, START_MS + block * 1000 * 60_000)
        )
    db = str(tmp_path / "meta.sqlite")
    _native.py_import_csv(str(tmp_path / "block0.csv"), "EURUSD", 1,
                          data_root=str(tmp_path / "data"), metadata_db=db)
    writers = [
        subprocess.Popen([sys.executable, "-c", IMPORT_BLOCKS, str(tmp_path), db, str(w), str(blocks)],
                         stderr=subprocess.PIPE, text=True)
        for w in (0, 1)
    ]
    for writer in writers:
        _, errors = writer.communicate(timeout=600)
        assert writer.returncode == 0, errors
    expected = [START_MS * 1_000_000 + minute * 60 * NS for minute in range(2 * blocks * 1000)]
    mega = tmp_path / "data" / "mega"
    for path in (mega / "csv" / "1m" / "EURUSD.arrow", mega / "bars_1m" / "1.arrow"):
        stamps = pa.ipc.open_file(str(path)).read_all().column("timestamp").cast(pa.int64())
        assert stamps.to_pylist() == expected, path


@pytest.mark.parametrize("symbol_id", [-1, 4_294_967_296])
def test_symbol_ids_outside_u32_are_refused_before_any_work(tmp_path, symbol_id):
    with pytest.raises(OverflowError):
        import_file(tmp_path, "2024.01.05,13:45,1,1,1,1,1\n", symbol_id=symbol_id)
    with pytest.raises(OverflowError):
        _native_testing_ingest(tmp_path, symbol_id=symbol_id)
    assert not (tmp_path / "data").exists()


def test_arguments_of_the_wrong_type_are_type_errors(tmp_path):
    with pytest.raises(TypeError):
        import_file(tmp_path, "2024.01.05,13:45,1,1,1,1,1\n", exchange=None)
    with pytest.raises(TypeError):
        _native.py_import_csv("a.csv", "EURUSD")
    assert not (tmp_path / "data").exists()


# ---- the py_ingest body against a venue without a network


_TESTING = None


def ingest_arguments(tmp_path, **kwargs):
    args = dict(
        provider="binance",
        symbol="BTCUSDT",
        symbol_id=1,
        start="2024-01-01T00:00:00Z",
        end="2024-01-03T00:00:00Z",
        data_root=str(tmp_path / "data"),
        metadata_db=str(tmp_path / "meta.sqlite"),
    )
    args.update(kwargs)
    return args


def _native_testing_ingest(tmp_path, **kwargs):
    return _TESTING.fake_ingest(**ingest_arguments(tmp_path, **kwargs))


@pytest.fixture(autouse=True)
def _testing_module(testing):
    global _TESTING
    _TESTING = testing


def test_ingest_reports_progress_holding_the_lock_and_returns_the_store(tmp_path):
    reports = []

    def progress(stage, count, fraction, message):
        # The interpreter lock is held: other Python code cannot run in between.
        reports.append((stage, count, fraction, message, threading.get_ident()))

    store = _native_testing_ingest(tmp_path, progress_cb=progress)
    # The test module has its own copy of the class; open the same store through the package's.
    assert type(store).__name__ == "DataStore"
    store = velmora.DataStore(
        str(tmp_path / "data"), str(tmp_path / "meta.sqlite"), arrow_dir=str(tmp_path / "data" / "mega")
    )
    assert [r[0] for r in reports][-3:] == ["fetch", "store", "done"]
    assert reports[-3][1:4] == (2880, 1.0, "2880 bars")
    assert reports[-2][1:4] == (2880, 1.0, "writing to store...")
    assert reports[-1][1:4] == (2880, 1.0, "complete")
    assert {r[4] for r in reports} == {threading.get_ident()}
    db = str(tmp_path / "meta.sqlite")
    assert rows(db, "SELECT exchange FROM symbols") == [("binance",)]
    result = velmora.run(
        crossover(), config([1], JAN_1, JAN_3), store
    )
    assert len(result.equity_curve) == 2880


@pytest.mark.parametrize("callback", [42, "not callable", lambda *args: 1 / 0])
def test_a_faulty_progress_callback_does_not_change_the_outcome(tmp_path, callback):
    store = _native_testing_ingest(tmp_path, progress_cb=callback)
    assert type(store).__name__ == "DataStore"
    assert (tmp_path / "data" / "mega" / "binance" / "1m" / "BTCUSDT.arrow").is_file()


def test_a_failing_download_with_debug_logging_ends_cleanly(tmp_path, caplog):
    caplog.set_level(logging.DEBUG)
    # Many slow chunks still running when one fails: their workers log through the bridge while
    # the call unwinds, and the runtime is gone before the lock is taken back.
    for _ in range(3):
        with pytest.raises(ValueError) as raised:
            _native_testing_ingest(
                tmp_path,
                end="2024-01-10T00:00:00Z",
                failing_chunk=0,
                delay_ms=20,
                progress_cb=lambda *args: None,
            )
        assert str(raised.value) == "data error: binance request failed: reset"
    assert any(record.name == "kx_connectors.fake" for record in caplog.records)
    db = str(tmp_path / "meta.sqlite")
    assert rows(db, "SELECT ticker FROM symbols") == [("BTCUSDT",)]
    assert rows(db, "SELECT COUNT(*) FROM dataset_versions") == [(0,)]
    assert not (tmp_path / "data" / "mega" / "binance").exists()


def test_ingest_argument_faults(tmp_path):
    with pytest.raises(ValueError, match="^time range error: invalid range: start"):
        _native_testing_ingest(tmp_path, end="2024-01-01T00:00:00Z")
    with pytest.raises(ValueError, match="^data error: invalid ticker"):
        _native_testing_ingest(tmp_path, symbol="BTC/USDT")
    with pytest.raises(TypeError):
        _native_testing_ingest(tmp_path, dataset=5)
    assert not (tmp_path / "data" / "mega" / "binance").exists()


# ---- py_ingest itself: refusals that come before any request or file


AVAILABLE = "Available: binance, bybit, bitstamp, dydx, hyperliquid, databento, massive"


@pytest.mark.parametrize(
    "provider, kwargs, error, message",
    [
        ("Binance", {}, ValueError,
         f"unsupported operation: unknown provider 'Binance'. {AVAILABLE}"),
        (" binance", {"dataset": "ignored"}, ValueError,
         f"unsupported operation: unknown provider ' binance'. {AVAILABLE}"),
        ("databento", {}, ValueError,
         "data error: dataset is required for databento (e.g. 'GLBX.MDP3')"),
        ("massive", {}, ValueError, "data error: MASSIVE_API_KEY environment variable not set"),
        ("binance", {"symbol_id": -1}, OverflowError, None),
        ("binance", {"interval": 1}, TypeError, None),
        ("binance", {"end": "2024-01-01T00:00:00Z"}, ValueError,
         "time range error: invalid range: start"),
    ],
)
def test_py_ingest_refuses_before_any_request_or_file(tmp_path, monkeypatch, provider, kwargs,
                                                      error, message):
    monkeypatch.delenv("MASSIVE_API_KEY", raising=False)
    with pytest.raises(error) as raised:
        velmora.py_ingest(**ingest_arguments(tmp_path, provider=provider, **kwargs))
    if message is not None:
        assert str(raised.value).startswith(message)
    assert not (tmp_path / "meta.sqlite").exists()
    assert not (tmp_path / "data").exists()
