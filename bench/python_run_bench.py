"""Python-side benchmark of velmora's entry points.

1. The per-call cost of `run` on a tiny data set, and how much of it lies outside the engine's
   own timings (binding, JSON reading, compilation, result wrapping).
2. A run of phases 3 to 6 on 10^7 aligned bars through `run_on_aligned`, against the same run
   in the C++ benchmark `run_parity_bench` (built with -DVELMORA_BUILD_BENCH=ON): the ratio of
   the fastest Python repetition to the fastest C++ one.

    .venv/bin/python bench/python_run_bench.py [--bars N] [--cpp build-bench/.../run_parity_bench]
"""

import argparse
import json
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import pyarrow.ipc as ipc
import pyarrow.parquet as pq

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "reference"))
sys.path.insert(0, str(ROOT / "tests"))
from synthetic_bars import NANOS_PER_MINUTE, bar_table  # noqa: E402
import strategies  # noqa: E402
from strategies import crossover  # noqa: E402

import velmora  # noqa: E402

START_NS = 1_704_067_200_000_000_000


def config(rows):
    return strategies.config([1], START_NS, START_NS + rows * NANOS_PER_MINUTE,
                             data_version="bench")


def per_call_overhead(directory, rows=100, calls=500):
    root = directory / "tiny"
    (root / "bars_1m").mkdir(parents=True)
    table = bar_table(1, START_NS, rows, seed=1)
    with ipc.new_file(root / "bars_1m" / "1.arrow", table.schema) as writer:
        writer.write_table(table)
    store = velmora.DataStore(str(root), str(directory / "tiny.sqlite"), arrow_dir=str(root))
    strategy, run_config = crossover(fast=3, slow=10), config(rows)
    for _ in range(20):
        velmora.run(strategy, run_config, store)
    engine_us = []
    began = time.perf_counter()
    for _ in range(calls):
        engine_us.append(velmora.run(strategy, run_config, store).profile["total_us"])
    per_call_us = (time.perf_counter() - began) / calls * 1e6
    engine = statistics.mean(engine_us)
    print(f"run on {rows} bars: {per_call_us:.1f} us per call from Python, "
          f"{engine:.1f} us in the engine's total, {per_call_us - engine:.1f} us outside it")


def parity(directory, rows, cpp, repetitions=7):
    path = directory / "bars.parquet"
    pq.write_table(bar_table(1, START_NS, rows, seed=3), path, row_group_size=1_000_000)
    strategy, run_config = crossover(fast=20, slow=100), config(rows)
    aligned = velmora.load_parquet_as_aligned(run_config, str(path), "bench")
    velmora.run_on_aligned(strategy, run_config, aligned)  # warm the memory pool
    seconds = []
    for _ in range(repetitions):
        began = time.perf_counter()
        velmora.run_on_aligned(strategy, run_config, aligned)
        seconds.append(time.perf_counter() - began)
    # The fastest repetition is the one least disturbed by other work on the machine.
    python_ms = min(seconds) * 1e3
    print(f"run_on_aligned on {aligned.num_bars} bars from Python: {python_ms:.1f} ms fastest, "
          f"{statistics.median(seconds) * 1e3:.1f} ms median of {repetitions}")
    del aligned
    if cpp is None or not cpp.exists():
        print("C++ benchmark not found; build it with -DVELMORA_BUILD_BENCH=ON and pass --cpp")
        return
    (directory / "strategy.json").write_text(strategy)
    (directory / "config.json").write_text(run_config)
    done = subprocess.run(
        [str(cpp), "--benchmark_format=json", f"--benchmark_repetitions={repetitions}"],
        env={
            "VELMORA_PARITY_PARQUET": str(path),
            "VELMORA_PARITY_STRATEGY": str(directory / "strategy.json"),
            "VELMORA_PARITY_CONFIG": str(directory / "config.json"),
        },
        capture_output=True, text=True, check=True,
    )
    runs = json.loads(done.stdout)["benchmarks"]
    times = [b["real_time"] for b in runs if b.get("run_type") == "iteration"]
    cpp_ms = min(times)
    print(f"the same run in C++: {cpp_ms:.1f} ms fastest, {statistics.median(times):.1f} ms "
          f"median of {len(times)}; Python / C++ (fastest) = {python_ms / cpp_ms:.3f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bars", type=int, default=10_000_000)
    parser.add_argument(
        "--cpp", type=pathlib.Path,
        default=ROOT / "build-bench" / "cpp" / "kx_python" / "run_parity_bench",
    )
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="velmora-bench-") as name:
        directory = pathlib.Path(name)
        per_call_overhead(directory)
        parity(directory, arguments.bars, arguments.cpp)


if __name__ == "__main__":
    main()
