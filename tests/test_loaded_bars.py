"""A run sees exactly its bars, whatever order its files keep: every layout and both Parquet
entry points run a file with rows out of order, rows of other days, or every row twice as the
same rows stored in order, once, and only inside the run's range would run."""

import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.ipc as ipc
import pyarrow.parquet as pq
import pytest

import velmora
from stores import DAY_NS, START_NS, metadata_db, minute_bars, write_mega_file
from strategies import config, crossover

DAYS = minute_bars([1], 5 * 1440)[1]  # 2024-01-01 to 2024-01-05
TARGET_DAY = 1  # 2024-01-02: the day a file's rows are disarranged in


def day(index):
    return DAYS.slice(index * 1440, 1440)


def raised_prices(table):
    """The same bars with other prices: the twin of each row, stored after it."""
    for name in ("open", "high", "low", "close", "vwap", "bid", "ask"):
        position = table.schema.get_field_index(name)
        table = table.set_column(position, table.schema.field(name), pc.add(table.column(name), 1.0))
    return table


# Each case: (what the file of the target day holds, which rows a run of that day sees). The
# file's first and last rows lie inside the day.
CASES = {
    # The next day first.
    "unsorted": (
        lambda: pa.concat_tables([day(TARGET_DAY + 1), day(TARGET_DAY)]),
        lambda: day(TARGET_DAY),
    ),
    # A day that no range of these runs covers, inside the file's first and last rows.
    "out_of_range": (
        lambda: pa.concat_tables(
            [day(TARGET_DAY).slice(0, 720), day(4), day(TARGET_DAY).slice(720)]
        ),
        lambda: day(TARGET_DAY),
    ),
    # Every bar twice, the later twin with other prices: the later one is the bar.
    "duplicated": (
        lambda: pa.concat_tables([day(TARGET_DAY), raised_prices(day(TARGET_DAY))]),
        lambda: raised_prices(day(TARGET_DAY)),
    ),
}


def write_ipc(path, table):
    path.parent.mkdir(parents=True, exist_ok=True)
    with ipc.new_file(path, table.schema) as writer:
        writer.write_batch(table.combine_chunks().to_batches()[0])


def store_root(tmp_path):
    root = tmp_path / "data"
    root.mkdir()
    db = metadata_db(tmp_path / "meta.sqlite", symbols=[(1, "TICK")])
    return root, db


def arrow_ipc(tmp_path, content):
    root, db = store_root(tmp_path)
    write_ipc(root / "bars_1m" / "1.arrow", content)
    return velmora.DataStore(str(root), db, arrow_dir=str(root)), {}


def provider_file(tmp_path, content):
    root, db = store_root(tmp_path)
    write_ipc(root / "test" / "1m" / "TICK.arrow", content)
    return velmora.DataStore(str(root), db, arrow_dir=str(root)), {"signal_source": "test"}


def monthly(extension):
    def layout(tmp_path, content):
        root, db = store_root(tmp_path)
        path = root / "bars_1m" / "1" / "2024" / f"01.{extension}"
        if extension == "arrow":
            write_ipc(path, content)
        else:
            path.parent.mkdir(parents=True)
            pq.write_table(content, path)
        return velmora.DataStore(str(root), db), {}

    return layout


def mega(tmp_path, content):
    _, db = store_root(tmp_path)
    path = write_mega_file(tmp_path / "mega.parquet", {1: content}, row_group_size=1000)
    return velmora.DataStore(str(tmp_path / "data"), db, mega=str(path)), {}


LAYOUTS = {
    "arrow_ipc": arrow_ipc,
    "provider_file": provider_file,
    "monthly_arrow": monthly("arrow"),
    "monthly_parquet": monthly("parquet"),
    "single_file": mega,
}


def run_range(first_day, days):
    return START_NS + first_day * DAY_NS, START_NS + (first_day + days) * DAY_NS


def run_config(first_day, days, **overrides):
    return config([1], *run_range(first_day, days), data_version="v", **overrides)


def outcome(result):
    return result.equity_curve.to_pylist(), result.trades.to_pylist()


def reference(tmp_path, table, first_day, days):
    """The run on a file of exactly the expected bars, in order."""
    path = tmp_path / "reference.parquet"
    pq.write_table(table, path)
    return outcome(velmora.run_with_parquet(crossover(), run_config(first_day, days), str(path), "v"))


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("layout", LAYOUTS)
def test_a_store_layout_runs_the_day_as_if_stored_in_order(tmp_path, layout, case):
    content, expected = CASES[case]
    store, overrides = LAYOUTS[layout](tmp_path, content())
    result = velmora.run(crossover(), run_config(TARGET_DAY, 1, **overrides), store)
    assert len(result.equity_curve) == 1440
    assert outcome(result) == reference(tmp_path, expected(), TARGET_DAY, 1)


@pytest.mark.parametrize("case", CASES)
def test_daily_partitions_take_an_inner_day_as_if_stored_in_order(tmp_path, case):
    content, expected = CASES[case]
    root, db = store_root(tmp_path)
    # A three-day run: the target day's partition is inside the range and read whole.
    for index, table in ((0, day(0)), (1, content()), (2, day(2))):
        path = root / "bars_1m" / "1" / "2024" / "01" / f"0{index + 1}.parquet"
        path.parent.mkdir(parents=True, exist_ok=True)
        pq.write_table(table, path)
    result = velmora.run(crossover(), run_config(0, 3), velmora.DataStore(str(root), db))
    assert len(result.equity_curve) == 3 * 1440
    assert outcome(result) == reference(
        tmp_path, pa.concat_tables([day(0), expected(), day(2)]), 0, 3
    )


@pytest.mark.parametrize("case", CASES)
def test_parquet_entry_points_keep_to_the_configured_range(tmp_path, case):
    content, expected = CASES[case]
    path = tmp_path / "bars.parquet"
    pq.write_table(content(), path)
    want = reference(tmp_path, expected(), TARGET_DAY, 1)
    settings = run_config(TARGET_DAY, 1)
    ran = velmora.run_with_parquet(crossover(), settings, str(path), "v")
    assert outcome(ran) == want
    aligned = velmora.load_parquet_as_aligned(settings, str(path), "v")
    assert aligned.num_bars == 1440
    assert outcome(velmora.run_on_aligned(crossover(), settings, aligned)) == want
