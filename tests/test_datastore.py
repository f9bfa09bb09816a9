"""DataStore: which back-end its arguments open, its answers and its refusals."""

import pytest

import velmora
from stores import metadata_db, minute_bars, write_arrow_ipc_store, write_mega_file


@pytest.fixture
def ipc_root(tmp_path):
    return write_arrow_ipc_store(tmp_path / "ipc", minute_bars([1], 10))


def test_arrow_dir_wins_and_mega_is_never_opened(tmp_path, ipc_root):
    db = str(tmp_path / "meta" / "m.sqlite")
    store = velmora.DataStore("d", db, "bars_5m", mega=str(tmp_path / "absent.parquet"),
                              arrow_dir=str(ipc_root))
    assert (store.data_root(), store.metadata_db(), store.dataset()) == ("d", db, "arrow_ipc")


def test_none_paths_open_the_partitioned_store(tmp_path):
    root = tmp_path / "root"
    db = str(tmp_path / "m.sqlite")
    store = velmora.DataStore(str(root), metadata_db=db, mega=None, arrow_dir=None)
    assert store.dataset() == "bars_1m"
    assert root.is_dir()  # the partitioned store creates its root


def test_mega_store_keeps_the_given_root(tmp_path):
    path = write_mega_file(tmp_path / "all.parquet", minute_bars([1, 2], 5))
    store = velmora.DataStore("given/root", str(tmp_path / "m.sqlite"), "x", mega=str(path))
    assert (store.data_root(), store.dataset()) == ("given/root", "x")


def test_default_metadata_path_is_relative_to_the_working_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    store = velmora.DataStore("data")
    assert store.metadata_db() == "metadata/metadata.sqlite"
    assert (tmp_path / "metadata" / "metadata.sqlite").is_file()


def test_open_failures_raise_runtime_error(tmp_path):
    db = str(tmp_path / "m.sqlite")
    missing = str(tmp_path / "nowhere")
    with pytest.raises(RuntimeError) as raised:
        velmora.DataStore("d", db, arrow_dir=missing)
    assert str(raised.value) == (
        f"failed to open Arrow IPC store: data error: Arrow IPC directory not found: {missing}"
    )
    with pytest.raises(RuntimeError, match="^failed to open mega data store: "):
        velmora.DataStore("d", db, mega=missing)
    a_file = tmp_path / "file"
    a_file.write_text("not a directory")
    with pytest.raises(RuntimeError, match="^failed to open data store: "):
        velmora.DataStore(str(a_file), db)


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((), {}, TypeError,
         "DataStore.__new__() missing 1 required positional argument: 'data_root'"),
        (("a", "b", "c", None, None, "f"), {}, TypeError,
         "DataStore.__new__() takes from 1 to 5 positional arguments but 6 were given"),
        (("d",), {"metadata_db": None}, TypeError,
         "argument 'metadata_db': 'NoneType' object cannot be converted to 'PyString'"),
        (("d",), {"dataset": None}, TypeError,
         "argument 'dataset': 'NoneType' object cannot be converted to 'PyString'"),
        (("d",), {"mega": 1}, TypeError,
         "argument 'mega': 'int' object cannot be converted to 'PyString'"),
        ((b"d",), {}, TypeError,
         "argument 'data_root': 'bytes' object cannot be converted to 'PyString'"),
    ],
)
def test_constructor_argument_refusals(args, kwargs, error, message):
    with pytest.raises(error) as raised:
        velmora.DataStore(*args, **kwargs)
    assert str(raised.value) == message


@pytest.fixture
def symbols_store(tmp_path, ipc_root):
    db = metadata_db(
        tmp_path / "sym.sqlite",
        symbols=[(7, "ethusdt"), (3, "BTCUSDT"), (5, "btcusdt"), (9, "ÉTÉ")],
    )
    return velmora.DataStore("d", db, arrow_dir=str(ipc_root))


def test_list_symbols_in_id_order(symbols_store):
    assert symbols_store.list_symbols() == [(3, "BTCUSDT"), (5, "btcusdt"), (7, "ethusdt"),
                                            (9, "ÉTÉ")]


@pytest.mark.parametrize(
    "ticker, expected",
    [("btcusdt", 3), ("BtcUsdt", 3), ("ETHUSDT", 7), ("ÉTÉ", 9)],
)
def test_resolve_symbol_ignores_ascii_case_only(symbols_store, ticker, expected):
    assert symbols_store.resolve_symbol(ticker) == expected


@pytest.mark.parametrize("ticker", ["BTCUSDT ", "été", "BTC"])
def test_resolve_symbol_refuses_other_tickers(symbols_store, ticker):
    with pytest.raises(ValueError) as raised:
        symbols_store.resolve_symbol(ticker=ticker)
    assert str(raised.value) == f"symbol '{ticker}' not found in metadata store"


def test_empty_metadata_database_lists_no_symbols(tmp_path, ipc_root):
    store = velmora.DataStore("d", str(tmp_path / "empty.sqlite"), arrow_dir=str(ipc_root))
    assert store.list_symbols() == []


def test_versions(tmp_path, ipc_root):
    db = metadata_db(
        tmp_path / "v.sqlite",
        versions=[
            ("old", "bars_1m", "2024-01-01T00:00:00Z", False),
            ("new", "bars_1m", "2024-02-01T00:00:00Z", True),
        ],
    )
    store = velmora.DataStore("d", db, arrow_dir=str(ipc_root))
    assert store.list_versions("bars_1m") == ["new", "old"]
    assert store.active_version(dataset="bars_1m") == "new"
    assert store.list_versions("bars_1h") == []
    with pytest.raises(ValueError, match="^data error: no active version found for dataset 'x'$"):
        store.active_version("x")


def test_method_argument_refusals(symbols_store):
    with pytest.raises(TypeError) as raised:
        symbols_store.resolve_symbol()
    assert str(raised.value) == (
        "DataStore.resolve_symbol() missing 1 required positional argument: 'ticker'"
    )
    with pytest.raises(TypeError, match="^argument 'dataset': 'int' object cannot be converted"):
        symbols_store.list_versions(5)
    with pytest.raises(TypeError):
        symbols_store.list_symbols(1)

