"""Calls release the GIL: a thread pool runs them on several cores at once."""
import os
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from orvane import toolkit as tk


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
