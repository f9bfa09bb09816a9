"""Engine log records reach Python's logging through the bridge."""

import logging
import subprocess
import sys

TRACE, DEBUG, INFO, WARN, ERROR = range(5)


class Collect(logging.Handler):
    def __init__(self):
        super().__init__(level=logging.NOTSET)
        self.records = []

    def emit(self, record):
        self.records.append(record)


def attach(name, level):
    logger = logging.getLogger(name)
    logger.setLevel(level)
    handler = Collect()
    logger.addHandler(handler)
    return handler


def test_records_go_to_logger_named_after_target(testing):
    handler = attach("kx_core.orchestrator", logging.DEBUG)
    testing.emit(DEBUG, "kx_core::orchestrator", "phase 1/6: signal bars loaded")
    testing.emit(WARN, "kx_core::orchestrator", "price fallback")
    testing.emit(TRACE, "kx_core::orchestrator", "never")
    got = [(r.name, r.levelno, r.getMessage()) for r in handler.records]
    assert got == [
        ("kx_core.orchestrator", logging.DEBUG, "phase 1/6: signal bars loaded n=1"),
        ("kx_core.orchestrator", logging.WARNING, "price fallback n=1"),
    ]


def test_levels_are_cached_at_first_use(testing):
    handler = attach("kx_data.store", logging.INFO)
    testing.emit(DEBUG, "kx_data::store", "dropped: logger not enabled for debug")
    logging.getLogger("kx_data.store").setLevel(logging.DEBUG)
    testing.emit(DEBUG, "kx_data::store", "still dropped: cached at first use")
    testing.emit(ERROR, "kx_data::store", "kept")
    assert [r.getMessage() for r in handler.records] == ["kept n=1"]


def test_worker_thread_records_and_spans(testing):
    handler = attach("kx_expr.evaluator", logging.DEBUG)
    testing.emit_from_thread(INFO, "kx_expr::evaluator", "from a worker")
    testing.open_span(DEBUG, "kx_expr::evaluator", "evaluate")
    assert [r.getMessage() for r in handler.records] == [
        "from a worker n=2",
        'evaluate; symbol="BTC"',
    ]
    assert handler.records[0].levelno == logging.INFO


def test_message_with_percent_is_not_formatted(testing):
    handler = attach("kx_core.sweep", logging.DEBUG)
    testing.emit(INFO, "kx_core::sweep", "100% done %s")
    assert [r.getMessage() for r in handler.records] == ["100% done %s n=1"]


FOREIGN_LOGGER_FIRST = """
import logging, sys
import velmora
sys.path.insert(0, sys.argv[1])
import _kx_testing
seen = []
class Collect(logging.Handler):
    def emit(self, record):
        seen.append(record.getMessage())
logging.getLogger("kx_core.orchestrator").setLevel(logging.DEBUG)
logging.getLogger("kx_core.orchestrator").addHandler(Collect())
print(_kx_testing.bridge_after_foreign_sink("kx_core::orchestrator", "to the first logger"), seen)
"""


def test_a_logger_installed_first_keeps_the_records(build_dir):
    # A fresh process: the foreign logger replaces the test module's bridge for good.
    tests_dir = build_dir / "cpp" / "kx_python" / "tests"
    done = subprocess.run(
        [sys.executable, "-c", FOREIGN_LOGGER_FIRST, str(tests_dir)],
        capture_output=True, text=True, timeout=60,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "['to the first logger n=1'] []"
