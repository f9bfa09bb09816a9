"""Engine work in a fresh interpreter whose INFO handler is in place before the first record."""

import subprocess
import sys

# The bridge caches each logger's levels at its first record, so the handler goes in first.
# Defines `records` (thread id, logger name, message), `lock` and `store` (a DataStore on the
# data root and metadata database given as the first two arguments).
INFO_COLLECTOR = """
import logging, sys, threading
import velmora

records = []
lock = threading.Lock()
class Collect(logging.Handler):
    def emit(self, record):
        with lock:
            records.append((threading.get_ident(), record.name, record.getMessage()))
logging.getLogger("kx_core").setLevel(logging.INFO)
logging.getLogger("kx_core").addHandler(Collect(level=logging.INFO))

store = velmora.DataStore(sys.argv[1], sys.argv[2], arrow_dir=sys.argv[1])
"""


def run_with_info_collector(body, store, *arguments, timeout=300):
    """Runs INFO_COLLECTOR then `body` with the store's paths and `arguments` as sys.argv[1:]."""
    return subprocess.run(
        [sys.executable, "-c", INFO_COLLECTOR + body, store.data_root(), store.metadata_db(),
         *arguments],
        capture_output=True, text=True, timeout=timeout,
    )
