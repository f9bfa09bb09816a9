"""Arrow C++ from the pyarrow wheel: files written on one side read back exactly on the other."""

import math
import subprocess

import pyarrow as pa
import pyarrow.ipc as ipc
import pyarrow.parquet as pq
import pytest

EXPECTED_SCHEMA = pa.schema(
    [
        pa.field("timestamp", pa.timestamp("ns", tz="UTC"), nullable=False),
        pa.field("symbol_id", pa.uint32(), nullable=False),
        pa.field("close", pa.float64()),
        pa.field("gap", pa.bool_()),
        pa.field("name", pa.string()),
    ]
)


def expected_table() -> pa.Table:
    return pa.table(
        {
            "timestamp": pa.array(
                [-86_400_000_000_000, 0, 1_700_000_000_123_456_789, 2**63 - 1],
                pa.timestamp("ns", tz="UTC"),
            ),
            "symbol_id": pa.array([0, 7, 4_294_967_295, 1], pa.uint32()),
            "close": pa.array([100.0, math.nan, None, -0.1], pa.float64()),
            "gap": pa.array([True, False, None, True]),
            "name": pa.array(["BTCUSDT", "", "été", None]),
        },
        schema=EXPECTED_SCHEMA,
    )


@pytest.fixture(scope="module")
def interop_tool(build_dir):
    tool = build_dir / "cpp" / "kx_common" / "kx_interop"
    if not tool.exists():
        pytest.fail(f"{tool} is missing: build with VELMORA_BUILD_TESTS=ON (make test does)")
    return tool


def check_table(table: pa.Table) -> None:
    assert table.schema.equals(EXPECTED_SCHEMA)
    assert table.schema.field("timestamp").type.tz == "UTC"
    expected = expected_table()
    for name in ["timestamp", "symbol_id", "gap", "name"]:
        assert table.column(name).to_pylist() == expected.column(name).to_pylist(), name
    closes = table.column("close").to_pylist()
    assert closes[0] == 100.0 and math.isnan(closes[1]) and closes[2] is None
    assert closes[3] == -0.1


def test_cpp_written_files_read_in_pyarrow(interop_tool, tmp_path):
    subprocess.run([str(interop_tool), "write", str(tmp_path)], check=True)
    with pa.memory_map(str(tmp_path / "cpp.arrow")) as source:
        check_table(ipc.open_file(source).read_all())
    parquet_path = tmp_path / "cpp.parquet"
    check_table(pq.read_table(parquet_path))
    metadata = pq.ParquetFile(parquet_path).metadata
    codecs = {
        metadata.row_group(0).column(i).compression for i in range(metadata.num_columns)
    }
    assert codecs == {"ZSTD"}


def test_pyarrow_written_files_read_in_cpp(interop_tool, tmp_path):
    table = expected_table()
    with ipc.new_file(str(tmp_path / "py.arrow"), table.schema) as writer:
        writer.write_table(table)
    pq.write_table(table, tmp_path / "py.parquet", compression="zstd")
    for name in ["py.arrow", "py.parquet"]:
        done = subprocess.run(
            [str(interop_tool), "check", str(tmp_path / name)], capture_output=True, text=True
        )
        assert done.returncode == 0, done.stderr
        assert done.stdout.strip() == "ok 4 rows"


def test_cpp_check_detects_a_different_value(interop_tool, tmp_path):
    table = expected_table()
    table = table.set_column(2, "close", pa.array([100.0, math.nan, None, -0.2]))
    pq.write_table(table, tmp_path / "bad.parquet")
    done = subprocess.run([str(interop_tool), "check", str(tmp_path / "bad.parquet")])
    assert done.returncode != 0
