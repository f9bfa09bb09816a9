"""Data directories in the layouts the stores read, written with pyarrow and sqlite3."""

import pathlib
import sqlite3
import sys

import pyarrow as pa
import pyarrow.ipc as ipc
import pyarrow.parquet as pq

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "reference"))
from synthetic_bars import NANOS_PER_MINUTE, bar_table  # noqa: E402

import velmora  # noqa: E402

# 2024-01-01T00:00:00Z
START_NS = 1_704_067_200_000_000_000
DAY_NS = 86_400_000_000_000


def write_arrow_ipc_store(root: pathlib.Path, tables: dict[int, pa.Table]) -> pathlib.Path:
    """One Arrow IPC file of minute bars per symbol id under root/bars_1m."""
    directory = root / "bars_1m"
    directory.mkdir(parents=True, exist_ok=True)
    for symbol_id, table in tables.items():
        with ipc.new_file(directory / f"{symbol_id}.arrow", table.schema) as writer:
            writer.write_table(table)
    return root


def write_mega_file(path: pathlib.Path, tables: dict[int, pa.Table], row_group_size=50_000):
    """Every symbol's bars in one Parquet file, sorted by symbol id then timestamp."""
    path.parent.mkdir(parents=True, exist_ok=True)
    whole = pa.concat_tables([tables[key] for key in sorted(tables)])
    pq.write_table(whole, path, row_group_size=row_group_size)
    return path


def minute_bars(symbols, rows, start_ns=START_NS, seed=7):
    return {symbol: bar_table(symbol, start_ns, rows, seed + symbol) for symbol in symbols}


def metadata_db(path: pathlib.Path, symbols=(), versions=()):
    """A metadata database with its schema, the given (id, ticker) symbols and the given
    (version id, dataset, created_at, active) versions."""
    # Opening a store creates the database and applies the schema migrations.
    velmora.DataStore(str(path.parent / "unused_root"), metadata_db=str(path))
    db = sqlite3.connect(path)
    for symbol_id, ticker in symbols:
        db.execute(
            "INSERT INTO symbols VALUES (?, ?, 'CryptoSpot', 'test', 'B', 'Q', 0.01, 0.001, NULL,"
            " '2024-01-01T00:00:00Z', NULL, NULL)",
            (symbol_id, ticker),
        )
    for version_id, dataset, created_at, active in versions:
        db.execute(
            "INSERT OR IGNORE INTO datasets VALUES (?, ?, '{}', '2024-01-01T00:00:00Z', NULL)",
            ("dataset-" + dataset, dataset),
        )
        (dataset_id,), = db.execute("SELECT id FROM datasets WHERE name = ?", (dataset,))
        db.execute(
            "INSERT INTO dataset_versions VALUES (?, ?, NULL, ?, 'h', 1, '2024-01-01T00:00:00Z',"
            " '2024-01-02T00:00:00Z', '[1]', 's', '/p', ?, '{}')",
            (version_id, dataset_id, created_at, active),
        )
    db.commit()
    db.close()
    return str(path)


__all__ = [
    "DAY_NS",
    "NANOS_PER_MINUTE",
    "START_NS",
    "metadata_db",
    "minute_bars",
    "write_arrow_ipc_store",
    "write_mega_file",
]
