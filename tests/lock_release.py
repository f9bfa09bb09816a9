"""Whether an engine call lets other Python threads run while it works."""

import sys
import threading


def count_during(call):
    """Runs `call` on a worker thread while this thread counts; returns the call's result and
    how far the count moved between the call's start and its end. With a long switch interval
    the interpreter hands the lock to the counting thread only when the call gives it up: had
    the call kept it, the count could not move during it."""
    counter = [0]
    seen = {}
    done = threading.Event()

    def work():
        try:
            seen["before"] = counter[0]
            seen["result"] = call()
            seen["after"] = counter[0]
        finally:
            done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.5)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        while not done.is_set():
            counter[0] += 1
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    return seen["result"], seen["after"] - seen["before"]


def moved_during(call, attempts=20):
    """Like `count_during`, but tries up to `attempts` times and stops at the first call during
    which the count moved. A call that keeps the lock can never move it, so one movement proves
    the lock was given up; on a loaded machine a short call may end before the counting thread
    is scheduled, which says nothing, so that alone is tried again."""
    result, moved = None, 0
    for _ in range(attempts):
        result, moved = count_during(call)
        if moved > 0:
            break
    return result, moved
