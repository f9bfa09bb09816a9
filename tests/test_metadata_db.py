"""The metadata database as the C++ side writes it, read back with Python's sqlite3."""

import hashlib
import json
import sqlite3
import subprocess
import uuid

import pytest

EXPECTED_COLUMNS = {
    # name: [(column, declared type, not null, default, primary-key position)]
    "schema_migrations": [("id", "TEXT", 0, None, 1), ("applied_at", "TEXT", 1, None, 0)],
    "datasets": [
        ("id", "TEXT", 0, None, 1),
        ("name", "TEXT", 1, None, 0),
        ("schema_json", "TEXT", 1, None, 0),
        ("created_at", "TEXT", 1, None, 0),
        ("description", "TEXT", 0, None, 0),
    ],
    "dataset_versions": [
        ("id", "TEXT", 0, None, 1),
        ("dataset_id", "TEXT", 1, None, 0),
        ("version_tag", "TEXT", 0, None, 0),
        ("created_at", "TEXT", 1, None, 0),
        ("schema_hash", "TEXT", 1, None, 0),
        ("row_count", "INTEGER", 1, None, 0),
        ("time_start", "TEXT", 1, None, 0),
        ("time_end", "TEXT", 1, None, 0),
        ("symbols_json", "TEXT", 1, None, 0),
        ("source_hash", "TEXT", 1, None, 0),
        ("parquet_root", "TEXT", 1, None, 0),
        ("is_active", "BOOLEAN", 1, "FALSE", 0),
        ("metadata", "TEXT", 0, None, 0),
    ],
    "symbols": [
        ("id", "INTEGER", 0, None, 1),
        ("ticker", "TEXT", 1, None, 0),
        ("asset_class", "TEXT", 1, None, 0),
        ("exchange", "TEXT", 1, None, 0),
        ("base_currency", "TEXT", 1, None, 0),
        ("quote_currency", "TEXT", 1, None, 0),
        ("tick_size", "REAL", 1, None, 0),
        ("lot_size", "REAL", 1, None, 0),
        ("margin_required", "REAL", 0, None, 0),
        ("active_from", "TEXT", 0, None, 0),
        ("active_to", "TEXT", 0, None, 0),
        ("metadata", "TEXT", 0, None, 0),
    ],
    "symbol_mappings": [
        ("provider", "TEXT", 1, None, 1),
        ("raw_symbol", "TEXT", 1, None, 2),
        ("symbol_id", "INTEGER", 1, None, 0),
        ("valid_from", "TEXT", 1, None, 3),
        ("valid_to", "TEXT", 0, None, 0),
    ],
    "runs": [
        ("id", "TEXT", 0, None, 1),
        ("created_at", "TEXT", 1, None, 0),
        ("user_id", "TEXT", 0, None, 0),
        ("strategy_name", "TEXT", 1, None, 0),
        ("strategy_hash", "TEXT", 1, None, 0),
        ("config_json", "TEXT", 1, None, 0),
        ("params_json", "TEXT", 1, None, 0),
        ("data_versions", "TEXT", 1, None, 0),
        ("rng_seed", "INTEGER", 1, None, 0),
        ("engine_version", "TEXT", 1, None, 0),
        ("status", "TEXT", 1, None, 0),
        ("duration_ms", "INTEGER", 0, None, 0),
        ("metrics_json", "TEXT", 0, None, 0),
        ("manifest_json", "TEXT", 1, None, 0),
    ],
    "quality_reports": [
        ("id", "TEXT", 0, None, 1),
        ("dataset_id", "TEXT", 1, None, 0),
        ("version_id", "TEXT", 1, None, 0),
        ("created_at", "TEXT", 1, None, 0),
        ("symbol_id", "INTEGER", 1, None, 0),
        ("report_json", "TEXT", 1, None, 0),
    ],
}

EXPECTED_FOREIGN_KEYS = {
    "dataset_versions": [("dataset_id", "datasets", "id")],
    "symbol_mappings": [("symbol_id", "symbols", "id")],
    "quality_reports": [
        ("dataset_id", "datasets", "id"),
        ("version_id", "dataset_versions", "id"),
    ],
}

EXPECTED_INDEXES = {
    "idx_dataset_versions_dataset_id": ("dataset_versions", ["dataset_id"]),
    "idx_dataset_versions_active": ("dataset_versions", ["dataset_id", "is_active"]),
    "idx_symbol_mappings_lookup": ("symbol_mappings", ["provider", "raw_symbol", "valid_to"]),
    "idx_quality_reports_dataset_version": ("quality_reports", ["dataset_id", "version_id"]),
}

# The canonical bar layout: name, type text, nullable.
BAR_FIELDS = [
    ("timestamp", 'Timestamp(Nanosecond, Some("UTC"))', False),
    ("symbol_id", "UInt32", False),
    ("open", "Float64", False),
    ("high", "Float64", False),
    ("low", "Float64", False),
    ("close", "Float64", False),
    ("vwap", "Float64", False),
    ("volume", "Float64", False),
    ("buy_volume", "Float64", True),
    ("sell_volume", "Float64", True),
    ("trade_count", "UInt32", False),
    ("bid", "Float64", True),
    ("ask", "Float64", True),
    ("spread", "Float64", True),
    ("is_gap", "Boolean", False),
    ("gap_fill_method", "UInt8", False),
]


@pytest.fixture(scope="module")
def metadata_tool(build_dir):
    tool = build_dir / "cpp" / "kx_data" / "kx_metadata_tool"
    if not tool.exists():
        pytest.fail(f"{tool} is missing: build with VELMORA_BUILD_TESTS=ON (make test does)")
    return tool


@pytest.fixture
def created(metadata_tool, tmp_path):
    path = tmp_path / "store" / "metadata" / "metadata.sqlite"
    subprocess.run([str(metadata_tool), "create", str(path)], check=True)
    connection = sqlite3.connect(path)
    yield path, connection
    connection.close()


def test_tables_columns_keys_and_indexes(created):
    _, db = created
    tables = {row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
    assert tables == set(EXPECTED_COLUMNS)
    for table, columns in EXPECTED_COLUMNS.items():
        info = [(c[1], c[2], c[3], c[4], c[5]) for c in db.execute(f"PRAGMA table_info({table})")]
        assert info == columns, table
        keys = sorted((k[3], k[2], k[4]) for k in db.execute(f"PRAGMA foreign_key_list({table})"))
        assert keys == sorted(EXPECTED_FOREIGN_KEYS.get(table, [])), table
    unique = [
        [c[2] for c in db.execute(f"PRAGMA index_info({index[1]})")]
        for index in db.execute("PRAGMA index_list(datasets)")
        if index[2] and index[3] == "u"
    ]
    assert unique == [["name"]]
    indexes = {
        row[0]: row[1]
        for row in db.execute(
            "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"
        )
    }
    assert set(indexes) == set(EXPECTED_INDEXES)
    for name, (table, columns) in EXPECTED_INDEXES.items():
        assert indexes[name] == table
        assert [c[2] for c in db.execute(f"PRAGMA index_info({name})")] == columns
    migrations = db.execute("SELECT id, applied_at FROM schema_migrations").fetchall()
    assert [m[0] for m in migrations] == ["0001_initial"]
    assert len(migrations[0][1]) == 30 and migrations[0][1].endswith("Z")


def test_rows_use_the_stored_text_forms(created):
    _, db = created
    (dataset_id, name, schema_json, created_at, description), = db.execute(
        "SELECT * FROM datasets"
    ).fetchall()
    assert uuid.UUID(dataset_id).version == 4 and str(uuid.UUID(dataset_id)) == dataset_id
    assert name == "bars_1m" and description == "Canonical bars dataset"
    assert created_at[10] == "T" and created_at.endswith("Z") and len(created_at) == 30
    expected_fields = [
        {"data_type": t, "name": n, "nullable": nullable} for n, t, nullable in BAR_FIELDS
    ]
    assert json.loads(schema_json) == {"fields": expected_fields}
    assert schema_json == json.dumps(
        {"fields": expected_fields}, separators=(",", ":"), sort_keys=True
    )
    assert len(schema_json) == 957

    version = db.execute(
        "SELECT id, dataset_id, version_tag, created_at, schema_hash, row_count, time_start, "
        "time_end, symbols_json, source_hash, parquet_root, is_active, metadata "
        "FROM dataset_versions"
    ).fetchall()
    hash_input = b"".join(
        n.encode() + t.encode() + (b"\x01" if nullable else b"\x00") for n, t, nullable in BAR_FIELDS
    )
    assert version == [
        (
            "11111111-2222-4333-8444-555555555555",
            dataset_id,
            None,
            "1970-01-01T00:00:00.000000001Z",
            hashlib.sha256(hash_input).hexdigest(),
            2,
            "1969-12-31T23:59:00.000000000Z",
            "1970-01-01T00:01:00.000000000Z",
            "[1,2]",
            "abc",
            "/data",
            1,
            '{"source":"test"}',
        )
    ]
    assert db.execute("SELECT * FROM symbols").fetchall() == [
        (1, "BTCUSDT", "CryptoSpot", "binance", "BTC", "USDT", 0.01, 0.001, None,
         "1970-01-01T00:00:00.000000000Z", None, '{"listed":true}')
    ]
    assert db.execute("SELECT * FROM symbol_mappings").fetchall() == [
        ("binance", "BTCUSDT", 1, "1970-01-01T00:00:00.000000000Z", None)
    ]


def test_versions_written_by_python_read_back_in_cpp(created, metadata_tool):
    path, db = created
    (dataset_id,), = db.execute("SELECT id FROM datasets").fetchall()
    # Any RFC 3339 offset is read; activation follows the flag, newest first.
    db.execute(
        "INSERT INTO dataset_versions VALUES (?, ?, NULL, ?, 'h', 5, ?, ?, ?, 's', '/p', ?, ?)",
        ("py-version", dataset_id, "2024-02-29T01:00:00+01:00", "2024-02-29T00:00:00Z",
         "2024-03-01T00:00:00Z", "[3, 4]", True, '{"from": "python"}'),
    )
    db.execute("UPDATE dataset_versions SET is_active = FALSE WHERE id <> 'py-version'")
    db.commit()
    done = subprocess.run(
        [str(metadata_tool), "versions", str(path), "bars_1m"],
        capture_output=True, text=True, check=True,
    )
    assert done.stdout.splitlines() == [
        "py-version 1709164800000000000 [3,4]",
        "11111111-2222-4333-8444-555555555555 1 [1,2]",
        "active py-version",
    ]
    done = subprocess.run(
        [str(metadata_tool), "versions", str(path), "bars_1h"],
        capture_output=True, text=True, check=True,
    )
    assert done.stdout.splitlines() == [
        "active data error: no active version found for dataset 'bars_1h'"
    ]
