"""Whether a call lets other Python threads run while it works."""

import sys
import threading


def other_thread_progress(call, switch_interval=0.3):
    """How far a spinning Python thread got while `call` ran on a second thread.

    With a long switch interval the spinning thread gets the lock during the call only when the
    call gives it up: a call that holds the lock throughout leaves the count where it was.
    """
    counter = [0]
    seen = {}
    done = threading.Event()

    def work():
        try:
            seen["before"] = counter[0]
            call()
            seen["after"] = counter[0]
        finally:
            done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(switch_interval)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        while not done.is_set():
            counter[0] += 1
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    return seen["after"] - seen["before"]
