"""Ctrl-C during long engine calls: a real SIGINT stops the call at its next safe point and the
call raises KeyboardInterrupt, leaving nothing half-written.

Each call runs in a child interpreter. The parent sends SIGINT only once the child reports that
the call's work has begun (a log record of the engine, or the loopback server's first bytes),
then waits for the child to end. Every call here would otherwise run for many minutes: the wait's
bound only keeps a broken build from hanging the suite."""

import json
import os
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time

import pytest

from stores import DAY_NS, START_NS, metadata_db, minute_bars, write_arrow_ipc_store
from strategies import config, crossover

# Far beyond what an interrupted call needs, far below what the uninterrupted calls take.
BOUND_S = 60

# Prints "started" once a record of `STARTED_LOGGER` arrives (the call is inside its engine
# work), and "interrupted {monotonic time}" when the call raises KeyboardInterrupt.
PRELUDE = """
import json, logging, os, sys, time
import velmora

class Started(logging.Handler):
    def emit(self, record):
        print("started", flush=True)

def watch(logger_name):
    logger = logging.getLogger(logger_name)
    logger.setLevel(logging.INFO)
    logger.addHandler(Started(level=logging.INFO))

def interruptible(call):
    try:
        call()
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
        raise
    print("returned", flush=True)
"""

DAYS = 60


@pytest.fixture(scope="module")
def store_paths(tmp_path_factory):
    directory = tmp_path_factory.mktemp("interrupt_store")
    root = write_arrow_ipc_store(directory / "data", minute_bars([1], DAYS * 1440, seed=5))
    db = metadata_db(
        directory / "metadata.sqlite",
        versions=[("v1", "bars_1m", "2024-03-01T00:00:00Z", True)],
    )
    return str(root), str(db)


def large_grid(size):
    """size * size combinations of the crossover's two windows."""
    return json.dumps({"fast": [{"Int64": 2 + i} for i in range(size)],
                       "slow": [{"Int64": 50 + i} for i in range(size)]})


def run_config():
    return config([1], START_NS, START_NS + DAYS * DAY_NS)


def interrupt_child(body, arguments=(), started=None):
    """Runs PRELUDE and `body` in a child; sends SIGINT once the call has begun (the child
    prints "started", or the `started` event is set) and returns the child's exit code, its
    output and the seconds from SIGINT to the child's KeyboardInterrupt."""
    child = subprocess.Popen(
        [sys.executable, "-c", PRELUDE + body, *arguments],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )
    try:
        if started is None:
            first_line = []
            reader = threading.Thread(target=lambda: first_line.append(child.stdout.readline()))
            reader.start()
            reader.join(BOUND_S)
            assert first_line and first_line[0].strip() == "started", "the call never began"
        else:
            assert started.wait(BOUND_S), "the call never reached the server"
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        try:
            out, err = child.communicate(timeout=BOUND_S)
        except subprocess.TimeoutExpired:
            pytest.fail(f"the call was still running {BOUND_S} s after SIGINT")
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    lines = out.split("\n")
    delay = None
    for line in lines:
        if line.startswith("interrupted "):
            delay = float(line.split()[1]) - sent
    if delay is not None:
        print(f"SIGINT to KeyboardInterrupt: {delay:.3f} s")
    return child.returncode, lines, err, delay


def assert_interrupted(returncode, lines, err):
    assert "returned" not in lines
    assert any(line.startswith("interrupted ") for line in lines), err
    # An uncaught KeyboardInterrupt ends the interpreter by SIGINT, after its traceback.
    assert returncode == -signal.SIGINT
    assert err.rstrip().endswith("KeyboardInterrupt"), err
    assert "ValueError" not in err and "PanicException" not in err


@pytest.mark.parametrize(
    "name, logger, call",
    [
        ("run_sweep_lite", "kx_core.orchestrator",
         "velmora.run_sweep_lite(strategy, large_grid, config, store, 2)"),
        ("py_run_walk_forward", "kx_research.walk_forward",
         "velmora.py_run_walk_forward(strategy, wf_config, config, store)"),
    ],
)
def test_sigint_stops_store_calls(store_paths, name, logger, call):
    wf_config = json.dumps({"n_splits": 10, "train_ratio": 0.5, "optimize_metric": "total_return",
                            "param_grid": json.loads(large_grid(200)), "method": "Anchored",
                            "max_parallelism": 2})
    body = f"""
store = velmora.DataStore(sys.argv[1], sys.argv[2], arrow_dir=sys.argv[1])
strategy, config, large_grid, wf_config = sys.argv[3:7]
watch({logger!r})
interruptible(lambda: {call})
"""
    returncode, lines, err, _ = interrupt_child(
        body, (*store_paths, crossover(), run_config(), large_grid(400), wf_config))
    assert_interrupted(returncode, lines, err)


def test_sigint_stops_a_stochastic_run():
    # No record marks the start of this call: a helper thread reports once the main thread has
    # passed the profile hook placed right before the call, which it can only see after the call
    # has given up the interpreter lock.
    body = """
import threading
settings = json.dumps({"preset": "gbm", "n_paths": 4, "n_steps": 10**12, "rng_seed": 1})
calling = threading.Event()
def hook(frame, event, arg):
    if event == "c_call" and arg is velmora.py_run_stochastic:
        calling.set()
def report():
    calling.wait()
    print("started", flush=True)
threading.Thread(target=report, daemon=True).start()
def call():
    sys.setprofile(hook)
    try:
        velmora.py_run_stochastic(settings)
    finally:
        sys.setprofile(None)
interruptible(call)
"""
    returncode, lines, err, _ = interrupt_child(body)
    assert_interrupted(returncode, lines, err)


class SilentServer:
    """A loopback listener that takes connections and reads what they send, answering nothing:
    the TLS handshake of a request never ends."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.origin = f"https://127.0.0.1:{self.listener.getsockname()[1]}"
        self.received = threading.Event()
        self.connections = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            while True:
                connection, _ = self.listener.accept()
                self.connections.append(connection)
                threading.Thread(target=self.drain, args=(connection,), daemon=True).start()
        except OSError:
            return  # closed

    def drain(self, connection):
        try:
            while connection.recv(4096):
                self.received.set()
        except OSError:
            return

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.close()


def test_sigint_drops_the_open_requests_of_an_ingest(tmp_path, build_dir):
    server = SilentServer()
    data_root, db = tmp_path / "data", tmp_path / "meta.sqlite"
    body = f"""
sys.path.insert(0, {str(build_dir / "cpp" / "kx_python" / "tests")!r})
import _kx_testing
interruptible(lambda: _kx_testing.loopback_ingest(
    sys.argv[3], "", "binance", "BTCUSDT", 1, "2024-01-01T00:00:00Z", "2024-01-03T00:00:00Z",
    "1m", data_root=sys.argv[1], metadata_db=sys.argv[2], limits_seconds=600))
"""
    try:
        returncode, lines, err, _ = interrupt_child(
            body, (str(data_root), str(db), server.origin), started=server.received)
    finally:
        server.close()
    assert_interrupted(returncode, lines, err)
    # The symbol was registered before the download; no bars and no version were written.
    with sqlite3.connect(db) as connection:
        assert connection.execute("SELECT COUNT(*) FROM dataset_versions").fetchall() == [(0,)]
    assert not (data_root / "mega" / "binance").exists()


def test_a_handler_that_does_not_raise_lets_the_call_finish(store_paths):
    # The handler runs while the call works; the call then ends with its whole result.
    body = """
import signal
signal.signal(signal.SIGINT, lambda *args: print("handled", flush=True))
store = velmora.DataStore(sys.argv[1], sys.argv[2], arrow_dir=sys.argv[1])
watch("kx_core.orchestrator")
results = velmora.run_sweep_lite(sys.argv[3], sys.argv[4], sys.argv[5], store, 2)
print("results", len(results), flush=True)
"""
    returncode, lines, err, _ = interrupt_child(
        body, (*store_paths, crossover(), large_grid(20), run_config()))
    assert returncode == 0, err
    assert "handled" in lines
    assert "results 400" in lines


def test_calls_from_other_threads_are_unchanged(store_paths):
    # Only the main thread receives signals; elsewhere the call runs as before and returns.
    body = """
import threading
store = velmora.DataStore(sys.argv[1], sys.argv[2], arrow_dir=sys.argv[1])
outcome = []
worker = threading.Thread(
    target=lambda: outcome.append(velmora.run_sweep_lite(sys.argv[3], sys.argv[4], sys.argv[5],
                                                         store, 2)))
worker.start()
worker.join()
print("results", len(outcome[0]), flush=True)
"""
    completed = subprocess.run(
        [sys.executable, "-c", PRELUDE + body, *store_paths, crossover(), large_grid(2),
         run_config()],
        capture_output=True, text=True, timeout=BOUND_S,
    )
    assert completed.returncode == 0, completed.stderr
    assert "results 4" in completed.stdout
