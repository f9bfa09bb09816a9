"""The Parquet stores against real files: written by pyarrow and read by the stores, written by
the store and read back by pyarrow, and partition writes killed at random points."""

import datetime
import os
import random
import signal
import subprocess
import time

import pyarrow as pa
import pyarrow.ipc as ipc
import pyarrow.parquet as pq
import pytest

from bar_schema import BAR_SCHEMA as SCHEMA

MARCH1 = 1_709_251_200 * 10**9
MINUTE = 60 * 10**9
DAY = 86_400 * 10**9


def bars(symbol, timestamps):
    n = len(timestamps)
    close = [100.0 + i for i in range(n)]
    columns = {
        "timestamp": timestamps,
        "symbol_id": [symbol] * n,
        **{name: close for name in ("open", "high", "low", "close", "vwap", "volume")},
        **{name: [None] * n for name in ("buy_volume", "sell_volume", "bid", "ask", "spread")},
        "trade_count": [1] * n,
        "is_gap": [False] * n,
        "gap_fill_method": [0] * n,
    }
    return pa.Table.from_pydict(columns, schema=SCHEMA)


@pytest.fixture()
def tool(build_dir):
    path = build_dir / "cpp" / "kx_data" / "kx_parquet_store_tool"
    if not path.exists():
        pytest.skip(f"{path} is not built")

    def run(*args, check=True):
        done = subprocess.run([str(path), *map(str, args)], capture_output=True, text=True)
        if check:
            assert done.returncode == 0, done.stderr
        return done

    return run


def read_ipc(path):
    with pa.memory_map(str(path)) as source:
        return ipc.open_file(source).read_all()


def test_store_written_partitions_read_back_with_pyarrow(tool, tmp_path):
    root, db = tmp_path / "data", tmp_path / "meta.sqlite"
    # Two days, given out of order with a repeated minute whose later row must win.
    times = [MARCH1 + DAY + 5 * MINUTE, MARCH1 + 2 * MINUTE, MARCH1, MARCH1 + 2 * MINUTE]
    table = bars(7, times)
    table = table.set_column(5, SCHEMA.field("close"), pa.array([1.0, 2.0, 3.0, 4.0]))
    batch_file = tmp_path / "in.arrow"
    with ipc.new_file(str(batch_file), SCHEMA) as writer:
        writer.write_table(table)
    tool("write", root, db, 7, batch_file)

    day1 = root / "bars_1m" / "7" / "2024" / "03" / "01.parquet"
    day2 = root / "bars_1m" / "7" / "2024" / "03" / "02.parquet"
    # Beside each partition only its writers' hidden lock file.
    assert sorted(p.name for p in day1.parent.iterdir()) == [
        ".01.parquet.lock", ".02.parquet.lock", "01.parquet", "02.parquet"
    ]
    first = pq.read_table(day1)
    assert first.schema.equals(SCHEMA)
    assert first.column("timestamp").cast(pa.int64()).to_pylist() == [MARCH1, MARCH1 + 2 * MINUTE]
    assert first.column("close").to_pylist() == [3.0, 4.0]
    assert pq.read_table(day2).num_rows == 1
    meta = pq.ParquetFile(day1).metadata
    assert meta.num_row_groups == 1
    for i in range(meta.num_columns):
        column = meta.row_group(0).column(i)
        assert column.compression == "ZSTD"
        assert column.statistics is not None
    assert meta.row_group(0).column(0).statistics.has_min_max

    # A second write without overwrite is refused and changes nothing.
    before = day1.read_bytes()
    refused = tool("write", root, db, 7, batch_file, check=False)
    assert refused.returncode == 1
    assert "partition already exists and overwrite is disabled: " in refused.stderr
    assert day1.read_bytes() == before


@pytest.mark.parametrize(
    "layout",
    ["one_group", "many_groups", "no_statistics", "unsorted_groups"],
)
def test_pyarrow_written_partitions_load_through_the_store(tool, tmp_path, layout):
    root, db = tmp_path / "data", tmp_path / "meta.sqlite"
    day_rows = {d: [MARCH1 + d * DAY + m * MINUTE for m in range(0, 1440, 10)] for d in range(3)}
    for day, times in day_rows.items():
        table = bars(7, times)
        if layout == "unsorted_groups":
            # Row groups in reverse time order (each sorted inside).
            table = pa.concat_tables([table.slice(72), table.slice(0, 72)])
        path = root / "bars_1m" / "7" / "2024" / "03" / f"{day + 1:02d}.parquet"
        path.parent.mkdir(parents=True, exist_ok=True)
        pq.write_table(
            table,
            path,
            row_group_size=None if layout == "one_group" else 24,
            write_statistics=layout != "no_statistics",
        )
    start, end = MARCH1 + 13 * 3_600 * 10**9 + 1, MARCH1 + 2 * DAY + 7 * 3_600 * 10**9
    out = tmp_path / "out.arrow"
    tool("load", root, db, "bars_1m", 7, start, end, out)
    loaded = read_ipc(out)

    expected = pa.concat_tables(
        pq.read_table(root / "bars_1m" / "7" / "2024" / "03" / f"{d + 1:02d}.parquet") for d in range(3)
    )
    stamps = expected.column("timestamp").cast(pa.int64()).to_pylist()
    keep = [start <= t < end for t in stamps]
    expected = expected.filter(pa.array(keep))
    assert loaded.schema.equals(SCHEMA)
    assert loaded.column("timestamp").to_pylist() == expected.column("timestamp").to_pylist()
    assert loaded.column("close").to_pylist() == expected.column("close").to_pylist()


@pytest.mark.parametrize("statistics", [True, False])
@pytest.mark.parametrize("preload", [False, True])
def test_single_file_store_matches_a_pyarrow_filter(tool, tmp_path, statistics, preload):
    high = 2**31 + 3
    table = pa.concat_tables(
        bars(s, [MARCH1 + m * MINUTE for m in range(500)]) for s in (1, 2, high)
    )
    path = tmp_path / "mega.parquet"
    pq.write_table(table, path, row_group_size=170, write_statistics=statistics)
    start, end = MARCH1 + 100 * MINUTE, MARCH1 + 450 * MINUTE
    for symbol in (1, 2, high, 9):
        out = tmp_path / f"out_{symbol}.arrow"
        args = ["mega", path, tmp_path / "meta.sqlite", symbol, start, end, out]
        tool(*(args + ["preload"] if preload else args))
        loaded = read_ipc(out)
        stamps = table.column("timestamp").cast(pa.int64()).to_pylist()
        ids = table.column("symbol_id").to_pylist()
        expected = table.filter(pa.array([i == symbol and start <= t < end for i, t in zip(ids, stamps)]))
        assert loaded.schema.equals(SCHEMA)
        assert loaded.num_rows == expected.num_rows == (0 if symbol == 9 else 350)
        assert loaded.column("timestamp").to_pylist() == expected.column("timestamp").to_pylist()


def test_exo_months_come_back_in_date_order(tool, tmp_path):
    root = tmp_path / "data"
    jan1 = int(datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc).timestamp()) * 10**9
    months = {"1": jan1, "2": jan1 + 31 * DAY, "10": jan1 + 274 * DAY}
    for name, first in months.items():
        path = root / "exo" / "rates" / "2024" / f"{name}.parquet"
        path.parent.mkdir(parents=True, exist_ok=True)
        pq.write_table(
            pa.table({"timestamp": pa.array([first, first + DAY], pa.timestamp("ns")), "v": [1.0, 2.0]}),
            path,
        )
    out = tmp_path / "exo.arrow"
    tool("exo", root, tmp_path / "meta.sqlite", "rates", jan1, jan1 + 366 * DAY, out)
    stamps = read_ipc(out).column("timestamp").cast(pa.int64()).to_pylist()
    assert stamps == sorted(stamps) and len(stamps) == 6


@pytest.mark.parametrize("writers", [1, 2])
def test_partition_writes_killed_at_random_points_never_lose_stored_rows(
    tool, build_dir, tmp_path, writers
):
    """Each write merges one new minute into one day's partition, writer w writing minutes w,
    w + N, ...; the writers are killed with SIGKILL at random moments. Every kill leaves a
    readable partition holding every minute whose write had finished, and nothing but whole
    writes."""
    root, db = tmp_path / "data", tmp_path / "meta.sqlite"
    binary = build_dir / "cpp" / "kx_data" / "kx_parquet_store_tool"
    partition = root / "bars_1m" / "7" / "2024" / "03" / "01.parquet"
    rng = random.Random(18 + writers)
    kills = 0
    confirmed = [-1] * writers
    total = 0
    while kills < 60:
        # Each process continues from where the stored day ends (the loop restarts at its first
        # minute, rewriting stored minutes with the same rows before it adds new ones).
        processes = [
            subprocess.Popen(
                [str(binary), "write-loop", str(root), str(db), "7", "400", str(w), str(writers)],
                stdout=subprocess.PIPE, text=True,
            )
            for w in range(writers)
        ]
        time.sleep(rng.uniform(0.01, 0.25))
        for process in processes:
            process.send_signal(signal.SIGKILL)
        for w, process in enumerate(processes):
            done = [int(line) for line in process.communicate()[0].split()]
            if done:
                confirmed[w] = max(confirmed[w], done[-1])
        kills += 1
        if partition.exists():
            table = pq.read_table(partition)  # never torn
            stamps = table.column("timestamp").cast(pa.int64()).to_pylist()
            assert stamps == sorted(set(stamps))
            minutes = [(t - MARCH1) // MINUTE for t in stamps]
            for w in range(writers):
                mine = [m for m in minutes if m % writers == w]
                assert mine == list(range(w, w + writers * len(mine), writers))  # none lost
                assert len(mine) >= confirmed[w] + 1
            total += 1
        leftovers = [p.name for p in partition.parent.iterdir()] if partition.parent.exists() else []
        assert all(name == "01.parquet" or name.startswith(".") or "tmp" in name for name in leftovers)
    assert total > 0
    assert all(c >= 0 for c in confirmed)
    # A finished write of the day removes what killed writers of that partition left behind,
    # and only that.
    for name in (".01.parquet.tmp-999999-0", ".02.parquet.tmp-999999-0"):
        (partition.parent / name).write_bytes(b"\0" * 4096)
    subprocess.run([str(binary), "write-loop", str(root), str(db), "7", "1"], check=True)
    assert sorted(p.name for p in partition.parent.iterdir() if ".tmp-" in p.name) == [
        ".02.parquet.tmp-999999-0"
    ]
