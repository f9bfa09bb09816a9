"""CSV import of 10^6 one-minute bars: velmora's import into the store against pyarrow's CSV
reader on the same file, in the same run. Prints rows per second of each (best of --repeat).

Usage: python bench/csv_import_bench.py [--rows N] [--repeat K]
"""

import argparse
import shutil
import tempfile
import time
from pathlib import Path

import pyarrow as pa
import pyarrow.csv as pacsv

from velmora import _native

START_MS = 1_704_067_200_000


def write_file(path, rows):
    with open(path, "w") as out:
        out.write("timestamp,open,high,low,close,volume\n")
        for row in range(rows):
            price = 100.0 + (row % 97) * 0.01
            out.write(f"{START_MS + row * 60_000},{price:.2f},{price + 0.05:.2f},"
                      f"{price - 0.05:.2f},{price + 0.01:.2f},{row % 1000 + 1}\n")


def best_of(repeat, run):
    times = []
    for attempt in range(repeat):
        began = time.perf_counter()
        run(attempt)
        times.append(time.perf_counter() - began)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="csv_import_bench_"))
    try:
        csv_path = work / "bars_1m.csv"
        write_file(csv_path, options.rows)

        def velmora_import(attempt):
            root = work / f"data{attempt}"
            _native.py_import_csv(str(csv_path), "BTCUSD", 1, data_root=str(root),
                                  metadata_db=str(root / "meta.sqlite"))

        schema = pa.schema([("timestamp", pa.int64())] +
                           [(name, pa.float64()) for name in ("open", "high", "low", "close",
                                                              "volume")])

        def pyarrow_read(attempt):
            table = pacsv.read_csv(csv_path, convert_options=pacsv.ConvertOptions(
                column_types=schema))
            assert table.num_rows == options.rows

        velmora_seconds = best_of(options.repeat, velmora_import)
        pyarrow_seconds = best_of(options.repeat, pyarrow_read)
        size_mb = csv_path.stat().st_size / 1e6
        print(f"file: {options.rows} rows, {size_mb:.1f} MB")
        print(f"velmora py_import_csv (read, convert, store, provider file): "
              f"{velmora_seconds * 1e3:.1f} ms, {options.rows / velmora_seconds / 1e6:.2f} M rows/s")
        print(f"pyarrow.csv.read_csv (read only): "
              f"{pyarrow_seconds * 1e3:.1f} ms, {options.rows / pyarrow_seconds / 1e6:.2f} M rows/s")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
