"""Room on the stack for a library call.

The library keeps its scratch memory on the calling thread's stack, sized
from the counts it is given (a smoothing spline of n points takes 4n
doubles, the singular values of an m x n matrix (m + 1) n). A call that
needs more than a small share of an ordinary thread's stack runs on a
thread of its own whose stack is sized for it; the caller waits (the GIL is
released meanwhile, as for every call).
"""
import threading

from . import _checks as ck

# What a call may take from the calling thread's stack (threads commonly
# get 8 MiB, some platforms far less).
DIRECT_BYTES = 256 << 10
# The largest scratch memory a call is given.
MAX_BYTES = 4 << 30

_lock = threading.Lock()


def call(field, need_bytes, fn, *args):
    """fn(*args) with at least need_bytes of stack to spare."""
    if need_bytes <= DIRECT_BYTES:
        return fn(*args)
    if need_bytes > MAX_BYTES:
        ck.fail(field, "too large (the call needs %d bytes of scratch memory, at most %d are given)"
                % (need_bytes, MAX_BYTES))
    size = ((need_bytes + (16 << 20)) + 0xFFFF) & ~0xFFFF
    outcome = {}

    def run():
        try:
            outcome["value"] = fn(*args)
        except BaseException as e:  # handed to the caller
            outcome["error"] = e

    with _lock:
        previous = threading.stack_size(size)
        try:
            worker = threading.Thread(target=run, name="orvane-call")
            worker.start()
        finally:
            threading.stack_size(previous)
    worker.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("value")
