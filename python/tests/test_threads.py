"""Calls release the GIL: a thread pool runs them on several cores at once."""
import os
import subprocess
import sys
import textwrap
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest

import orvane
from orvane import toolkit as tk
from conftest import REPO


def test_calls_run_in_parallel_on_a_thread_pool():
    # Each call is one long stretch inside the library (singular values of a
    # 500 x 500 matrix); with the GIL held during calls the process could not
    # use more than one core's time per second of wall time.
    threads = 4
    if (os.cpu_count() or 1) < threads:
        pytest.skip("needs %d cores" % threads)
    a = np.random.default_rng(0).standard_normal((500, 500))
    expected, _ = tk.singular_values(a)
    start_wall, start_cpu = time.perf_counter(), time.process_time()
    with ThreadPoolExecutor(threads) as pool:
        results = list(pool.map(lambda _: tk.singular_values(a)[0], range(2 * threads)))
    wall, cpu = time.perf_counter() - start_wall, time.process_time() - start_cpu
    for r in results:
        assert r.tobytes() == expected.tobytes()  # the same bits on every thread
    assert cpu > 1.4 * wall, "cpu %.2f s in %.2f s of wall time" % (cpu, wall)


def test_calls_too_large_for_a_threads_stack_get_a_stack_of_their_own():
    # 4n doubles of scratch: 128 MiB, far beyond an ordinary thread's stack.
    n = 4_000_000
    x = np.linspace(0.0, 1.0, n)
    y = np.sin(7.0 * x)
    with ThreadPoolExecutor(2) as pool:
        smoothed = list(pool.map(lambda _: tk.cubic_spline_smooth(x, y, 1.0), range(2)))
    np.testing.assert_allclose(smoothed[0][1:], y[1:], atol=1e-9)
    assert smoothed[0].tobytes() == smoothed[1].tobytes()
    w, converged = tk.singular_values(np.eye(700) * 2.0)  # (m + 1) n doubles: 3.9 MB
    assert converged and np.all(w == 2.0)


def test_evaluations_on_several_threads_give_frames_of_their_own(in_repo):
    # Each evaluation's analysis is freed on another thread once its frame is
    # made; no frame may share memory with it, or with another evaluation.
    from orvane.host import _release
    paths = ["examples/data/archive", "examples/data/session.json"]
    reference = orvane.evaluate(paths, jobs=1)
    kept = reference.copy(deep=True)
    with ThreadPoolExecutor(4) as pool:
        frames = list(pool.map(lambda jobs: orvane.evaluate(paths, jobs=jobs), [1, 2, 3, 4] * 3))
    _release.flush()
    orvane.evaluate(paths, jobs=2)  # memory freed above is used again
    for frame in frames + [reference]:
        pd.testing.assert_frame_equal(frame, kept)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_process_that_evaluated_forks_and_exits_cleanly():
    # The thread that frees analyses is the parent's only; a child started
    # while it runs evaluates on its own, and each process exits at once
    # with every analysis freed and nothing said on standard error.
    script = textwrap.dedent("""
        import os, signal, sys
        import orvane
        rows = len(orvane.evaluate("examples/data/archive", jobs=2))
        pid = os.fork()
        if pid == 0:
            signal.alarm(50)  # a child that hangs ends by itself
            ok = all(len(orvane.evaluate("examples/data/archive", jobs=2)) == rows for _ in range(3))
            orvane.host._release.flush()  # returns once the child's own thread freed them
            sys.exit(0 if ok else 3)
        _, status = os.waitpid(pid, 0)
        print(rows, os.waitstatus_to_exitcode(status))
    """)
    env = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"))
    run = subprocess.run([sys.executable, "-c", script], cwd=REPO, env=env, capture_output=True,
                         timeout=60)
    assert (run.returncode, run.stdout.split(), run.stderr) == (0, [b"4", b"0"], b"")
