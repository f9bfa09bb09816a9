"""Files of the Arrow IPC store as pyarrow writes and reads them, and crash safety of writes."""

import random
import signal
import subprocess
import time

import pyarrow as pa
import pyarrow.ipc as ipc
import pytest

from bar_schema import BAR_SCHEMA

MINUTE = 60_000_000_000
HOUR = 60 * MINUTE

def bars(minutes, symbol=7, close_base=100.0):
    n = len(minutes)
    price = [close_base + m for m in minutes]
    return pa.record_batch(
        [
            pa.array([m * MINUTE for m in minutes], pa.timestamp("ns", tz="UTC")),
            pa.array([symbol] * n, pa.uint32()),
            pa.array([p - 0.5 for p in price]),
            pa.array([p + 1.0 for p in price]),
            pa.array([p - 1.0 for p in price]),
            pa.array(price),
            pa.array([p + 0.25 for p in price]),
            pa.array([10.0 + i for i in range(n)]),
            pa.array([None if i % 2 else 4.0 for i in range(n)], pa.float64()),
            pa.array([6.0] * n),
            pa.array(list(range(n)), pa.uint32()),
            pa.array([p - 0.1 for p in price]),
            pa.array([None if i % 3 == 0 else p + 0.1 for i, p in enumerate(price)], pa.float64()),
            pa.array([0.2] * n),
            pa.array([i % 5 == 0 for i in range(n)]),
            pa.array([i % 3 for i in range(n)], pa.uint8()),
        ],
        schema=BAR_SCHEMA,
    )


def write_file(path, batches, schema=BAR_SCHEMA):
    path.parent.mkdir(parents=True, exist_ok=True)
    with ipc.new_file(str(path), schema) as writer:
        for batch in batches:
            writer.write_batch(batch)


def read_file(path):
    return ipc.open_file(str(path))


@pytest.fixture(scope="module")
def tool(build_dir):
    path = build_dir / "cpp" / "kx_data" / "kx_ipc_store_tool"
    if not path.exists():
        pytest.fail(f"{path} is missing: build with VELMORA_BUILD_TESTS=ON (make test does)")
    return path


@pytest.fixture
def store(tmp_path, tool):
    root = tmp_path / "store"
    root.mkdir()
    db = tmp_path / "metadata.sqlite"

    def command(*args):
        return [str(tool), args[0], str(root), str(db), *map(str, args[1:])]

    def run(*args):
        return subprocess.run(command(*args), capture_output=True, text=True, check=True)

    return root, run, command


def test_files_written_by_pyarrow_load_with_every_column(store, tmp_path):
    root, run, _ = store
    # Three record batches; the range cuts the first, takes the second, skips the third.
    first, second, third = bars(range(0, 60)), bars(range(60, 120)), bars(range(120, 180))
    write_file(root / "bars_1m" / "7.arrow", [first, second, third])
    out = tmp_path / "out.arrow"
    run("load", 7, 30 * MINUTE, 2 * HOUR, MINUTE, out)
    loaded = read_file(out).read_all()
    expected = pa.Table.from_batches([first, second]).slice(30)
    assert loaded.schema == BAR_SCHEMA
    assert loaded.equals(expected)

    # Provider files and exogenous series, zone-less timestamps included.
    write_file(root / "binance" / "1h" / "BTCUSDT.arrow", [bars(range(0, 600, 60))])
    run("provider", "binance", "BTCUSDT", "4h", 0, 5 * HOUR, out)
    assert read_file(out).read_all().column("close").to_pylist() == [100.0 + 60 * h for h in range(5)]
    exo_schema = pa.schema([("timestamp", pa.timestamp("ns")), ("vix", pa.float64())])
    exo = pa.record_batch(
        [pa.array([3 * MINUTE, MINUTE, 2 * MINUTE], pa.timestamp("ns")), pa.array([3.0, 1.0, 2.0])],
        schema=exo_schema,
    )
    write_file(root / "exo" / "vix.arrow", [exo], exo_schema)
    run("exo", "vix", MINUTE, 3 * MINUTE, out)
    series = read_file(out).read_all()
    assert series.schema == exo_schema
    assert series.column("vix").to_pylist() == [1.0, 2.0]


def test_files_written_by_the_store_read_back_in_pyarrow(store, tmp_path):
    root, run, _ = store
    stored = bars([5, 1, 3])
    incoming = bars([3, 4, 9], close_base=1000.0)
    for name, batch in (("a.arrow", stored), ("b.arrow", incoming)):
        write_file(tmp_path / name, [batch])
    run("write", 7, tmp_path / "a.arrow")
    done = run("write", 7, tmp_path / "b.arrow")
    _, rows, start, end = done.stdout.split()
    assert (int(rows), int(start), int(end)) == (5, MINUTE, 9 * MINUTE + 1_000_000_000)

    reader = read_file(root / "bars_1m" / "7.arrow")
    assert reader.num_record_batches == 1
    assert reader.schema == BAR_SCHEMA
    assert reader.schema.field("timestamp").type.tz == "UTC"
    assert reader.schema.metadata is None
    assert reader.stats.num_dictionary_batches == 0
    table = reader.read_all()
    # Sorted, one row per minute, the newer row kept at minute 3; every column travels intact.
    by_minute = {}
    for batch in (stored, incoming):
        for row in batch.to_pylist():
            by_minute[row["timestamp"]] = row
    assert table.to_pylist() == [by_minute[k] for k in sorted(by_minute)]
    assert table.column("close").to_pylist() == [101.0, 1003.0, 1004.0, 105.0, 1009.0]

    # The IPC settings: format V5; the writer's alignment of 64 (Arrow's default is 8) pads each
    # message's prefix and metadata to a multiple of 64; buffers are read in place from the
    # message body, so they are not compressed.
    message_reader = ipc.MessageReader.open_stream(
        pa.BufferReader(pa.py_buffer((root / "bars_1m" / "7.arrow").read_bytes()[8:]))
    )
    schema_message = message_reader.read_next_message()
    batch_message = message_reader.read_next_message()
    assert batch_message.type == "record batch"
    for message in (schema_message, batch_message):
        assert message.metadata_version == ipc.MetadataVersion.V5
        assert (8 + message.metadata.size) % 64 == 0
    body = batch_message.body
    loaded = ipc.read_record_batch(batch_message, reader.schema)
    for column in loaded.columns:
        for buffer in column.buffers():
            if buffer is not None and buffer.size:
                assert 0 <= buffer.address - body.address < body.size


def stored_blocks(minutes, rows_per_write, writers):
    """The blocks of each writer in a file of whole blocks, writer w writing blocks w, w + N, ...;
    each writer's blocks must be the first ones of its sequence."""
    assert minutes == sorted(set(minutes)) and len(minutes) % rows_per_write == 0
    blocks = [minutes[i] // rows_per_write for i in range(0, len(minutes), rows_per_write)]
    for i, block in enumerate(blocks):
        assert minutes[i * rows_per_write : (i + 1) * rows_per_write] == list(
            range(block * rows_per_write, (block + 1) * rows_per_write)
        )
    counts = []
    for writer in range(writers):
        mine = [b for b in blocks if b % writers == writer]
        assert mine == list(range(writer, writer + writers * len(mine), writers))
        counts.append(len(mine))
    return counts


@pytest.mark.parametrize("writers", [1, 2])
def test_writers_killed_at_any_point_leave_a_readable_file_with_every_finished_write(store, writers):
    root, _, command = store
    rng = random.Random(20240229 + writers)
    rows_per_write, writes = 200, 60
    path = root / "bars_1m" / "7.arrow"
    stored = [0] * writers
    for _ in range(25):
        # Every run writes its blocks from the first again: its rows merge onto the stored ones.
        procs = [
            subprocess.Popen(
                command("write-loop", 7, writes, rows_per_write, writer, writers),
                stdout=subprocess.PIPE, text=True,
            )
            for writer in range(writers)
        ]
        time.sleep(rng.uniform(0.01, 0.5))
        for proc in procs:
            proc.send_signal(signal.SIGKILL)
        finished = [
            sum(1 for line in proc.communicate()[0].splitlines() if line.startswith("written"))
            for proc in procs
        ]
        if not path.exists():
            assert stored == [0] * writers and finished == [0] * writers
            continue
        minutes = read_file(path).read_all().column("timestamp").cast(pa.int64()).to_pylist()
        counts = stored_blocks([m // MINUTE for m in minutes], rows_per_write, writers)
        # Nothing stored before is lost, and every reported write is there.
        for writer in range(writers):
            assert counts[writer] >= max(stored[writer], finished[writer])
        stored = counts
    assert sum(stored) > 0
    # Leftover temporary files of killed writers are never taken for bar files.
    total = sum(stored) * rows_per_write
    done = subprocess.run(
        command("load", 7, 0, writes * writers * rows_per_write * MINUTE, MINUTE, root.parent / "o.arrow"),
        capture_output=True, text=True, check=True,
    )
    assert done.returncode == 0
    assert read_file(root.parent / "o.arrow").read_all().num_rows == total
    # A finished write removes what the killed writers of its file left behind.
    subprocess.run(command("write-loop", 7, 1, rows_per_write), check=True, capture_output=True)
    assert [p.name for p in path.parent.iterdir() if ".tmp-" in p.name] == []
