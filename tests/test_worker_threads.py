"""Pooled calls end their threads: the process has the threads it had before each call, and a
script that makes such calls and exits ends with status 0."""

import json
import subprocess
import sys

import pytest

from strategies import crossover

GRID = {"fast": [{"Int64": 3}, {"Int64": 5}], "slow": [{"Int64": 10}, {"Int64": 30}]}

# Every pooled entry point with four threads, each checked against the thread count it started
# from. A thread that has been joined may still be leaving the kernel's list for a moment, so the
# count is read again until it is back (a leftover pool never comes back; nothing here is timed).
POOLED_CALLS = """
import json, os, sys, time
import pyarrow as pa, pyarrow.ipc
import velmora

# Arrow's IO pool belongs to pyarrow and serves every file read of the process; it is started
# here, at one thread, so that the counts below see the engine's threads alone.
pa.set_io_thread_count(1)
pa.ipc.open_file(os.path.join(sys.argv[1], "bars_1m", "1.arrow")).read_all()

store = velmora.DataStore(sys.argv[1], sys.argv[2], arrow_dir=sys.argv[1])
strategy, config, grid = sys.argv[3], sys.argv[4], sys.argv[5]
strategies = [strategy, strategy, strategy]
portfolio = json.dumps({"strategies": [{"name": n, "strategy_json": strategy, "weight": 0.3}
                                       for n in ("a", "b")]})
wf = json.dumps({"n_splits": 2, "train_ratio": 0.5, "optimize_metric": "total_return",
                 "param_grid": json.loads(grid), "method": "Rolling", "max_parallelism": 4})
sweep_2d = json.dumps({"x_param": "slow", "x_values": json.loads(grid)["slow"],
                       "y_param": "fast", "y_values": json.loads(grid)["fast"],
                       "metric": "sharpe", "max_parallelism": 4})
stability = json.dumps({"param_name": "slow", "values": json.loads(grid)["slow"],
                        "metric": "total_return", "max_parallelism": 4})
calls = {
    "run_batch": lambda: velmora.run_batch(strategies, config, store, 4),
    "run_sweep": lambda: velmora.run_sweep(strategy, grid, config, store, 4),
    "run_batch_lite": lambda: velmora.run_batch_lite(strategies, config, store, 4),
    "run_sweep_lite": lambda: velmora.run_sweep_lite(strategy, grid, config, store, 4),
    "run_portfolio": lambda: velmora.run_portfolio(portfolio, config, store),
    "py_run_walk_forward": lambda: velmora.py_run_walk_forward(strategy, wf, config, store),
    "py_run_sweep_2d": lambda: velmora.py_run_sweep_2d(strategy, sweep_2d, config, store),
    "py_run_stability": lambda: velmora.py_run_stability(strategy, stability, config, store),
}

def threads():
    return len(os.listdir("/proc/self/task"))

left = []
for name, call in calls.items():
    before = threads()
    call()
    deadline = time.monotonic() + 30
    while threads() > before and time.monotonic() < deadline:
        time.sleep(0.01)
    if threads() != before:
        left.append(f"{name}: {before} threads before, {threads()} after")
print("\\n".join(left) if left else "no thread left")
"""


def pooled_calls(store, config_text):
    return [sys.executable, "-c", POOLED_CALLS, store.data_root(), store.metadata_db(),
            crossover(), config_text, json.dumps(GRID)]


@pytest.fixture(scope="module")
def config_text():
    from stores import DAY_NS, START_NS
    from strategies import config

    return config([1, 2], START_NS, START_NS + DAY_NS)


def test_every_pooled_call_ends_the_threads_it_started(day_store, config_text):
    done = subprocess.run(pooled_calls(day_store, config_text), capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "no thread left"


def test_scripts_of_pooled_calls_exit_cleanly(day_store, config_text):
    # Exit handlers run with nothing of the calls left behind: the status is 0 every time.
    statuses = []
    for _ in range(5):
        running = [subprocess.Popen(pooled_calls(day_store, config_text), stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True) for _ in range(4)]
        for process in running:
            out, err = process.communicate(timeout=300)
            statuses.append((process.returncode, out.strip(), err[-400:]))
    assert statuses == [(0, "no thread left", "")] * 20
