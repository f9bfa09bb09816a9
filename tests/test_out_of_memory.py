"""Running out of memory, under an address-space limit in a child interpreter: the call raises
MemoryError, the process lives on, and the store it used keeps working."""

import json
import os
import pathlib
import subprocess
import sys

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from stores import (DAY_NS, NANOS_PER_MINUTE, START_NS, metadata_db, minute_bars,
                    write_arrow_ipc_store)
from strategies import config, crossover
from synthetic_bars import bar_table

ROOT = pathlib.Path(__file__).resolve().parent.parent
LOOPBACK_SERVER = ROOT / "cpp" / "kx_connectors" / "tests" / "support" / "loopback_server.py"

# `limited(call)` runs call() with the address space capped a little above what the process
# maps already, prints how it ended, and lifts the cap again. Few malloc arenas keep the
# process's own reservations from eating the headroom.
PRELUDE = """
import json, resource, sys
import velmora

_, HARD = resource.getrlimit(resource.RLIMIT_AS)

def mapped_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

def limited(call, headroom=768 << 20):
    resource.setrlimit(resource.RLIMIT_AS, (mapped_bytes() + headroom, HARD))
    try:
        call()
        outcome = "no error"
    except MemoryError:
        outcome = "MemoryError"
    except BaseException as error:
        outcome = type(error).__name__ + ": " + str(error)[:300]
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (HARD, HARD))
    print(outcome, flush=True)
"""


def run_limited(body, *arguments):
    environment = dict(os.environ, MALLOC_ARENA_MAX="2")
    done = subprocess.run([sys.executable, "-c", PRELUDE + body, *arguments], capture_output=True,
                          text=True, timeout=120, env=environment)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout.split("\n")[:-1]


def store_arguments(store):
    return [store.data_root(), store.metadata_db()]


@pytest.fixture(scope="module")
def four_days(tmp_path_factory):
    directory = tmp_path_factory.mktemp("oom_store")
    root = write_arrow_ipc_store(directory / "data", minute_bars([1], 4 * 1440, seed=3))
    db = metadata_db(directory / "metadata.sqlite",
                     versions=[("v1", "bars_1m", "2024-01-05T00:00:00Z", True)])
    return str(root), db


WALK_FORWARD = """
store = velmora.DataStore(sys.argv[1], sys.argv[2], arrow_dir=sys.argv[1])
strategy, run_config = sys.argv[3], sys.argv[4]
def walk_forward(n_splits):
    return velmora.py_run_walk_forward(strategy, json.dumps({
        "n_splits": n_splits, "train_ratio": 0.5, "optimize_metric": "total_return",
        "param_grid": {"fast": [{"Int64": 3}]}, "method": "Rolling", "max_parallelism": 2}),
        run_config, store)
limited(lambda: walk_forward(10**9))
print(len(walk_forward(2)["folds"]))
"""


def test_a_walk_forward_of_a_billion_folds(four_days):
    run_config = config([1], START_NS, START_NS + 4 * DAY_NS)
    assert run_limited(WALK_FORWARD, *four_days, crossover(), run_config) == ["MemoryError", "2"]


STOCHASTIC = """
limited(lambda: velmora.py_run_stochastic(json.dumps(
    {"preset": "gbm", "n_paths": 10**9, "n_steps": 10, "rng_seed": 1})))
print(velmora.py_run_stochastic(json.dumps(
    {"preset": "gbm", "n_paths": 10, "n_steps": 10, "rng_seed": 1}))["n_paths"])
"""


def test_a_stochastic_run_of_a_billion_paths():
    assert run_limited(STOCHASTIC) == ["MemoryError", "10"]


@pytest.fixture(scope="module")
def wide_store(tmp_path_factory):
    """One Parquet file of 5,000 symbols with 40 bars each, every symbol at its own minutes:
    their master grid has 200,000 rows, and the run over all of them needs gigabytes."""
    symbols, bars = 5_000, 40
    table = bar_table(1, START_NS, bars * symbols, seed=5)
    ids = np.repeat(np.arange(1, symbols + 1, dtype=np.uint32), bars)
    table = table.set_column(1, "symbol_id", pa.array(ids))
    directory = tmp_path_factory.mktemp("wide_store")
    path = directory / "mega.parquet"
    pq.write_table(table, path, row_group_size=50_000)
    db = metadata_db(directory / "metadata.sqlite", symbols=[(1, "AAA"), (2, "BBB")],
                     versions=[("v1", "bars_1m", "2024-01-05T00:00:00Z", True)])
    return str(directory), db, str(path), symbols, bars


WIDE_UNIVERSE = """
store = velmora.DataStore(sys.argv[1], sys.argv[2], mega=sys.argv[3])
strategy = sys.argv[4]
wide, narrow = (open(path).read() for path in sys.argv[5:7])
print(store.list_symbols())
limited(lambda: velmora.run(strategy, wide, store), headroom=256 << 20)
print(store.list_symbols())
print(len(velmora.run(strategy, narrow, store).equity_curve))
"""


def test_a_run_over_a_wide_universe(wide_store, tmp_path):
    root, db, mega, symbols, bars = wide_store
    end = START_NS + bars * symbols * NANOS_PER_MINUTE
    # The configurations go by file: the wide one is longer than an argument may be.
    wide, narrow = tmp_path / "wide.json", tmp_path / "narrow.json"
    wide.write_text(config(range(1, symbols + 1), START_NS, end))
    narrow.write_text(config([1, 2], START_NS, end))
    listed = "[(1, 'AAA'), (2, 'BBB')]"
    assert run_limited(WIDE_UNIVERSE, root, db, mega, crossover(), wide, narrow) == [
        listed, "MemoryError", listed, "80"]


def klines(count):
    """`count` one-minute klines from 2024-01-01 in the venue's array form."""
    start_ms = START_NS // 1_000_000
    return "[" + ",".join(
        f'[{start_ms + i * 60_000},"100.5","101.5","99.5","100.25","2.5",'
        f'{start_ms + i * 60_000 + 59_999},"1",3]' for i in range(count)) + "]"


@pytest.fixture
def loopback(tmp_path):
    """The connector tests' HTTPS server on 127.0.0.1: (origin, CA file, routes writer)."""
    server = subprocess.Popen([sys.executable, str(LOOPBACK_SERVER), str(tmp_path)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline())

    def routes(body):
        staging = tmp_path / "routes.json.tmp"
        staging.write_text(json.dumps({"/api/v3/klines": {"status": 200, "body": body}}))
        staging.rename(tmp_path / "routes.json")

    yield f"https://127.0.0.1:{port}", str(tmp_path / "cert.pem"), routes
    server.stdin.close()
    server.wait(timeout=30)


INGEST = """
import importlib
sys.path.insert(0, sys.argv[3])
testing = importlib.import_module("_kx_testing")
origin, ca_file = sys.argv[1], sys.argv[2]
data, end, headroom = sys.argv[4:7]
def ingest():
    return testing.loopback_ingest(origin, ca_file, "binance", "BTCUSDT", 1,
                                   "2024-01-01T00:00:00Z", end, data_root=data + "/data",
                                   metadata_db=data + "/meta.sqlite")
limited(ingest, headroom=int(headroom) << 20)
sys.stdin.readline()  # the server answers small pages now
print(type(ingest()).__name__)
"""


@pytest.fixture(scope="module")
def oversized_page():
    # About 150 MB, under the client's cap on a body: it decodes to far more than the headroom.
    return klines(2_000_000)


@pytest.mark.parametrize(
    "end, headroom_mib",
    [
        # One chunk: its page is stored whole, and decoding it runs out.
        ("2024-01-01T16:00:00Z", 640),
        # Two chunks at once: storing their pages runs out.
        ("2024-01-02T09:20:00Z", 384),
    ],
    ids=["decode", "body"],
)
def test_an_ingest_of_oversized_answers(loopback, oversized_page, build_dir, tmp_path, end,
                                        headroom_mib):
    origin, ca_file, routes = loopback
    routes(oversized_page)
    environment = dict(os.environ, MALLOC_ARENA_MAX="2")
    child = subprocess.Popen(
        [sys.executable, "-c", PRELUDE + INGEST, origin, ca_file,
         str(build_dir / "cpp" / "kx_python" / "tests"), str(tmp_path), end, str(headroom_mib)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=environment)
    first = child.stdout.readline().strip()
    # The interpreter and the store it wrote to go on: a later ingest of small pages succeeds.
    routes(klines(2_000))
    out, err = child.communicate("go\n", timeout=120)
    assert child.returncode == 0, err[-2000:]
    assert [first, *out.split()] == ["MemoryError", "DataStore"]
