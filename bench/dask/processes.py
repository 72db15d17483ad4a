"""The evaluation alone in N processes against N threads of one process (not a
timed test): what the workers of a cluster could reach on this machine, and
what the host's threads reach.

    flock /work/bench.lock nice -n 19 /usr/bin/python3 bench/dask/processes.py DIR
        [--jobs 8] [--size 1250] [--rounds 3]

DIR holds a generated archive (bench/dask/archive.py). Each round runs, in
turn, 1 and N processes (forked; each evaluates its own SIZE files with one
host call, results only, the calibration read once, all starting together)
and 1 and N threads (one host call of N x SIZE files with N jobs). No Dask,
no frames: the host's evaluation as a worker's task calls it. Prints the
time per measurement of each and, per round, the efficiency at N (one's time
per measurement against N's) of the processes and of the threads.
"""
import argparse
import multiprocessing
import os
import statistics
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "python"))


def _files(directory):
    folder = os.path.join(directory, "archive")
    return sorted(os.path.join(folder, f) for f in os.listdir(folder))


def _process(k, directory, size, rounds, barrier, queue):
    from orvane import distributed as od
    from orvane.host import Analysis
    part = _files(directory)[k * size:(k + 1) * size]
    calibration = od.parsed_calibration(os.path.join(directory, "calibration_gpr.json"))
    Analysis(part[:10], calibration, 1, _results_only=True)
    for _ in range(rounds):
        barrier.wait()
        t = time.perf_counter()
        Analysis(part, calibration, 1, _results_only=True)
        queue.put(time.perf_counter() - t)


def processes(directory, n, size, rounds):
    context = multiprocessing.get_context("fork")
    barrier, queue = context.Barrier(n), context.Queue()
    children = [context.Process(target=_process, args=(k, directory, size, rounds, barrier, queue))
                for k in range(n)]
    for child in children:
        child.start()
    times = [queue.get() for _ in range(n * rounds)]
    for child in children:
        child.join()
    return statistics.median(times) / size


def threads(directory, n, size, rounds):
    from orvane import distributed as od
    from orvane.host import Analysis
    files = _files(directory)[:n * size]
    calibration = od.parsed_calibration(os.path.join(directory, "calibration_gpr.json"))
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        Analysis(files, calibration, n, _results_only=True)
        times.append(time.perf_counter() - t)
    return statistics.median(times) * n / len(files)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("directory")
    p.add_argument("--jobs", type=int, default=8)
    p.add_argument("--size", type=int, default=1250)
    p.add_argument("--rounds", type=int, default=3)
    a = p.parse_args()
    if len(_files(a.directory)) < a.jobs * a.size:
        p.error("the archive holds fewer than jobs x size files")
    print("load average before: %s" % "/".join("%.1f" % v for v in os.getloadavg()))
    got = {}
    for _ in range(a.rounds):
        for kind, fn in (("processes", processes), ("threads", threads)):
            for n in (1, a.jobs):
                got.setdefault((kind, n), []).append(fn(a.directory, n, a.size, 3))
    for (kind, n), values in got.items():
        print("%-9s %2d: %s ms per measurement" % (kind, n, " ".join("%.3f" % (1000 * v)
                                                                  for v in values)))
    for kind in ("processes", "threads"):
        print("%-9s efficiency at %d, per round: %s" % (kind, a.jobs, " ".join(
            "%.2f" % (one / many) for one, many in zip(got[kind, 1], got[kind, a.jobs]))))
    print("load average after: %s" % "/".join("%.1f" % v for v in os.getloadavg()))


if __name__ == "__main__":
    main()
