"""Throughput of orvane.distributed on one machine (not a timed test).

    flock /work/bench.lock nice -n 19 /usr/bin/python3 bench/dask/run.py [--count 10000]
        [--workers 1,2,4,8] [--calibration gpr|sbc] [--repeat 5] [--trios 5] [--dir DIR]
        [--results bench/RESULTS.md]

Generates COUNT sample files (bench/dask/archive.py) and starts a LocalCluster
of N worker processes (one thread each) for every N of --workers, warmed up
(libraries loaded, the session read, each graph run once) before the clock
starts, as the workers of a long run are after their first partition. Then --repeat
rounds, each running --trios times the first three below one after the other
(alternated: forwards, then backwards; the overhead of one worker is taken
from each trio's own runs) and every other one once (forwards, then backwards):
- one evaluation: orvane.evaluate of the whole directory in this process (one
  thread), the reference every other figure is set against;
- the partitions of the one-worker run evaluated one after the other in this
  process (what the partitioning itself costs: the host reads the sessions
  and builds a frame once per call; the calibration is read once, as a
  worker reads it);
- Dask: evaluate_archive(DIR).compute() on each cluster (one worker's in
  the trios), with the time its
  tasks took on the workers (the task stream): against the partitions in
  this process, what running inside a worker costs; the rest of the wall
  time is Dask's own (sending the graph, scheduling, moving and joining the
  results);
  the phases of each run (before the first task, the workers' spread at the
  end, after the last task) and the efficiency of the time in tasks alone;
- the same partitions as tasks that return rows of the same size without
  evaluating them (what Dask's part of a run costs, nothing of ours);
- evaluate_archive(DIR) itself (listing, checks and graph, before .compute());
- write=: the same runs writing CSV files;
- the host, `orvane analyse DIR --jobs N --csv` (build/release/cli/orvane).
On a shared machine the load drifts by tens of percent within a minute, so
every comparison is made within a round (a ratio per round, the median of
the rounds). The figures go to standard output as JSON and, with --results,
replace this benchmark's own section of that file (appended when it is not
there yet).
"""
import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "python"))
sys.path.insert(0, HERE)

SECTION = "## Re-evaluating an archive on Dask (bench/dask/run.py)"


def load():
    return tuple(round(v, 1) for v in os.getloadavg())


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def floor_part(size, first, index_name):
    """A partition's frame without its evaluation: rows of the worker's own
    evaluated frame (made once per worker by warm_floor), so a run of these
    costs what Dask costs for partitions of that size and nothing else."""
    import numpy as np
    from distributed import get_worker
    rows = get_worker()._orvane_bench_rows
    frame = rows.iloc[:size].copy()
    frame.index = np.arange(first, first + size, dtype=np.int64)
    frame.index.name = index_name
    return frame


def warm_floor(files, calibration, count, dask_worker):
    import orvane
    dask_worker._orvane_bench_rows = orvane.evaluate(files[:count], calibration, errors="row")
    return len(dask_worker._orvane_bench_rows)


def pin_threads(cpus):
    """Every thread of this process (a worker's) on these processors."""
    for thread in os.listdir("/proc/self/task"):
        os.sched_setaffinity(int(thread), cpus)


def phases(stream, started, ended, workers):
    """Where a run's wall time went, from the task stream (one machine, one
    clock): before the first task started; the workers' spread at the end
    (the last task's end against the mean of each worker's last end); and
    after the last task to the rows in hand."""
    spans = [(s["start"], s["stop"], task["worker"]) for task in stream.data
             if "orvane-partition" in str(task["key"])
             for s in task["startstops"] if s["action"] == "compute"]
    last = {}
    for a, b, w in spans:
        last[w] = max(last.get(w, b), b)
    stop = max(last.values())
    mean_last = sum(last.values()) / len(last)
    return {"in_tasks": sum(b - a for a, b, _ in spans),
            "start": min(a for a, _, _ in spans) - started,
            "spread": stop - mean_last, "end": ended - stop,
            "used_workers": len(last), "workers": workers}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--workers", default="1,2,4,8")
    p.add_argument("--calibration", choices=("gpr", "sbc"), default="gpr")
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--trios", type=int, default=5,
                   help="alternated runs per round of the one evaluation, the partitions "
                        "in process and one worker, for the overhead figures")
    p.add_argument("--pin", type=int, metavar="CPU",
                   help="run the one worker, and this process's evaluations of the trios, on "
                        "this processor only (on a shared machine the processors differ in "
                        "speed from minute to minute; the overhead compares the two)")
    p.add_argument("--dir")
    p.add_argument("--results")
    p.add_argument("--host", default=os.path.join(REPO, "build", "release", "cli", "orvane"))
    a = p.parse_args()
    workers = [int(w) for w in a.workers.split(",")]
    if workers[0] != 1:
        p.error("--workers must start with 1 (the figures are set against one worker)")

    import archive
    import dask
    import dask.dataframe as dd
    import orvane
    from distributed import get_task_stream
    from orvane import distributed as od

    directory = a.dir or tempfile.mkdtemp(prefix="orvane-dask-bench-")
    files = sorted(os.path.join(directory, "archive", f)
                   for f in os.listdir(os.path.join(directory, "archive"))) \
        if a.dir and os.path.isdir(os.path.join(directory, "archive")) else []
    if len(files) != a.count:
        shutil.rmtree(os.path.join(directory, "archive"), ignore_errors=True)
        files = archive.generate(directory, a.count, seed=18)
    folder = os.path.join(directory, "archive")
    calibration = os.path.join(directory, "calibration_%s.json" % a.calibration)
    input_bytes = sum(os.path.getsize(f) for f in files)
    out = {"count": a.count, "calibration": a.calibration, "cores": os.cpu_count(),
           "machine": platform.machine(), "input_bytes_per_measurement": input_bytes / a.count,
           "load_before": load(), "started": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}

    frame = orvane.evaluate(folder, calibration, errors="row")
    out["frame_bytes_per_row"] = int(frame.memory_usage(deep=True).sum() / len(frame))
    def forget(client):
        # The keys of the previous run are forgotten first, so nothing is
        # taken from the scheduler's memory.
        while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)):
            time.sleep(0.01)

    # Every cluster is started (and its workers warmed: the libraries
    # loaded, the session read, each graph run once) before the first round;
    # the idle ones cost nothing measurable while another runs.
    clients = {}
    ddfs = {}
    floors = {}
    for n in workers:
        clients[n] = od.local_client(n)
        clients[n].wait_for_workers(n, timeout=120)
        clients[n].run(lambda: orvane.evaluate(files[:1], calibration, errors="row") is not None)
        ddfs[n] = od.evaluate_archive(folder, calibration, client=clients[n])
        largest = max(b - a for a, b in zip(ddfs[n].divisions[:-1],
                                            list(ddfs[n].divisions[1:-1]) + [a.count]))
        clients[n].run(warm_floor, files, calibration, largest)
        starts = list(ddfs[n].divisions[:-1])
        sizes = [b - a for a, b in zip(starts, starts[1:] + [a.count])]
        floor = dd.from_map(floor_part, sizes, starts, args=[od.INDEX_NAME],
                            meta=ddfs[n]._meta, divisions=ddfs[n].divisions,
                            label="orvane-partition-floor", enforce_metadata=False)
        # Joined on the client as the real run's partitions are.
        floors[n] = type(ddfs[n])(floor.dask, floor._name, floor._meta, floor.divisions)
        # Each graph run once before the clock: a worker's first task of a
        # function unpickles and imports what it needs.
        for graph in (ddfs[n], floors[n]):
            graph.compute(scheduler=clients[n])
    one_plan = od.Plan(folder, calibration, None, 1)
    assert [first for first, _ in one_plan.partitions] == list(ddfs[1].divisions[:-1])
    host = os.path.exists(a.host)

    def partitioned():
        tasks = one_plan.tasks()
        return timed(lambda: [od.run_partition(t) for t in tasks])

    def dask_run(n, graphs=ddfs, check=True):
        client = clients[n]
        forget(client)
        with get_task_stream(client) as stream:
            started = time.time()
            t = time.perf_counter()
            result = graphs[n].compute(scheduler=client)
            wall = time.perf_counter() - t
            ended = time.time()
        assert len(result) == len(frame)
        if check:
            assert result.reset_index(drop=True).equals(frame)
        return dict(phases(stream, started, ended, n), seconds=wall)

    def plan_run(n):
        # What a call of evaluate_archive costs before .compute(): listing
        # the archive, checking the calibration and the workers, the graph.
        return timed(lambda: od.evaluate_archive(folder, calibration, client=clients[n]))

    def write_run(n):
        forget(clients[n])
        target = tempfile.mkdtemp(prefix="orvane-dask-bench-out-")
        try:
            seconds = timed(lambda: od.write_archive(folder, calibration, target,
                                                     client=clients[n]))
            if "csv_bytes_per_row" not in out:
                written = sum(os.path.getsize(os.path.join(target, f)) for f in os.listdir(target))
                out["csv_bytes_per_row"] = written / len(frame)
        finally:
            shutil.rmtree(target, ignore_errors=True)
        return seconds

    def host_run(n):
        return timed(lambda: subprocess.run(
            [a.host, "analyse", folder, "--calibration", calibration, "--jobs", str(n), "--csv"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False))

    # Rounds of every measurement, in turn forwards and backwards, so that
    # each comparison below is of runs made within one round (a ratio per
    # round, the median of the rounds) and a load that drifts through a
    # round weighs on both sides alike.
    def serial():
        return timed(lambda: orvane.evaluate(folder, calibration, errors="row"))

    def pinned(fn):
        if a.pin is None:
            return fn

        def run():
            # The calling thread only (and threads it starts), not the
            # client's and scheduler's.
            old = os.sched_getaffinity(0)
            os.sched_setaffinity(0, {a.pin})
            try:
                return fn()
            finally:
                os.sched_setaffinity(0, old)
        return run

    every_cpu = os.sched_getaffinity(0)
    out["pinned_cpu"] = a.pin

    # The overhead of one worker is a difference of two runs of about the
    # same length, which the load of a shared machine moves by as much as
    # the difference itself: each round runs the three of it several times,
    # alternated (forwards, then backwards), and every figure of it is the
    # median of the trios' own differences.
    trio = [("serial", pinned(serial)), ("partitioned", pinned(partitioned)),
            ("dask", lambda: dask_run(1))]
    steps = ([("dask", n, dask_run) for n in workers]
             + [("floor", n, lambda n: dask_run(n, floors, False)) for n in workers]
             + [("plan", n, plan_run) for n in workers]
             + [("write", n, write_run) for n in workers]
             + ([("host", n, host_run) for n in workers] if host else []))
    rounds = []
    for r in range(a.repeat):
        got = {"trios": []}
        if a.pin is not None:
            clients[1].run(pin_threads, {a.pin})
        for k in range(a.trios):
            got["trios"].append({kind: fn() for kind, fn in
                                 (trio if (r + k) % 2 == 0 else trio[::-1])})
        if a.pin is not None:
            # The other runs of one worker are set against n workers, which
            # are not pinned.
            clients[1].run(pin_threads, every_cpu)
        got["serial", 0] = statistics.median(t["serial"] for t in got["trios"])
        for kind, n, fn in (steps if r % 2 == 0 else steps[::-1]):
            got[kind, n] = fn(n)
        got["load"] = load()
        rounds.append(got)
    for n in workers:
        clients[n].close()
    od.close_local_cluster()

    def median(values):
        return statistics.median(values)

    def each(fn):
        return [fn(g) for g in rounds]

    trios = [t for g in rounds for t in g["trios"]]
    out["serial_seconds"] = min(t["serial"] for t in trios)
    out["evaluation_ms"] = 1000 * out["serial_seconds"] / a.count
    out["rounds"] = len(rounds)
    out["round_loads"] = [g["load"][0] for g in rounds]
    out["dask"] = {}
    for n in workers:
        runs = each(lambda g: g["dask", n])
        best = min(runs, key=lambda r: r["seconds"])
        out["dask"][n] = {
            "seconds": best["seconds"], "per_second": a.count / best["seconds"],
            "partitions": ddfs[n].npartitions,
            "largest_partition": max(b - a for a, b in zip(
                ddfs[n].divisions[:-1], list(ddfs[n].divisions[1:-1]) + [a.count])),
            "task_ms_per_measurement": 1000 * best["in_tasks"] / a.count,
            "workers_busy": median([r["in_tasks"] / (n * r["seconds"]) for r in runs]),
            "efficiency": median(each(lambda g: g["dask", 1]["seconds"]
                                      / (n * g["dask", n]["seconds"]))),
            "efficiency_in_process": median(each(lambda g: g["serial", 0]
                                                 / (n * g["dask", n]["seconds"]))),
            "in_task_efficiency": median(each(lambda g: g["dask", 1]["in_tasks"]
                                              / g["dask", n]["in_tasks"])),
            "start_ms": 1000 * median([r["start"] for r in runs]),
            "spread_ms": 1000 * median([r["spread"] for r in runs]),
            "end_ms": 1000 * median([r["end"] for r in runs]),
            "floor_ms": 1000 * median(each(lambda g: g["floor", n]["seconds"])),
            "floor_fraction": median(each(lambda g: g["floor", n]["seconds"]
                                          / g["dask", n]["seconds"])),
            "plan_ms": 1000 * median(each(lambda g: g["plan", n])),
            "write_seconds": min(each(lambda g: g["write", n])),
            "write_efficiency": median(each(lambda g: g["write", 1] / (n * g["write", n]))),
            "load": max(out["round_loads"])}
        out["dask"][n]["write_per_second"] = a.count / out["dask"][n]["write_seconds"]
    out["host"] = {}
    if host:
        for n in workers:
            out["host"][n] = {
                "seconds": min(each(lambda g: g["host", n])),
                "efficiency": median(each(lambda g: g["host", 1] / (n * g["host", n]))),
                "load": max(out["round_loads"])}
            out["host"][n]["per_second"] = a.count / out["host"][n]["seconds"]
            out["dask"][n]["against_host"] = median(each(
                lambda g: g["host", n] / g["dask", n]["seconds"]))
    # Per measurement: the one-worker run against the evaluation in process,
    # split into what the partitioning costs, what running in a worker
    # costs and what Dask's own work costs; each the median of the trios'
    # differences, as a fraction of that trio's evaluation in process, with
    # the quartiles of the trios.
    parts = {
        "total": [t["dask"]["seconds"] - t["serial"] for t in trios],
        "partitioning": [t["partitioned"] - t["serial"] for t in trios],
        "in_worker": [t["dask"]["in_tasks"] - t["partitioned"] for t in trios],
        "dask": [t["dask"]["seconds"] - t["dask"]["in_tasks"] for t in trios]}
    serial = [t["serial"] for t in trios]
    out["trios"] = len(trios)
    out["overhead_fraction"] = {k: median([d / s for d, s in zip(v, serial)])
                                for k, v in parts.items()}
    out["overhead_quartiles"] = {
        k: [q for q in statistics.quantiles([d / s for d, s in zip(v, serial)], n=4)][::2]
        if len(v) > 1 else [v[0] / serial[0]] * 2 for k, v in parts.items()}
    out["overhead_ms"] = {k: 1000 * median(v) / a.count for k, v in parts.items()}
    out["load_after"] = load()
    if not a.dir:
        shutil.rmtree(directory, ignore_errors=True)

    print(json.dumps(out, indent=1))
    if a.results:
        write_section(a.results, render(out, workers))


def render(o, workers):
    lines = [SECTION, "",
             "%d generated sample files (%.1f KB each), %s calibration, measured %s on %s "
             "(%d cores, shared: load average %s before, %s after, %s at the end of each "
             "round), under `flock /work/bench.lock nice -n 19`. %d rounds, each of every "
             "run below (forwards, then backwards); rates and times in tasks are the best "
             "round's, efficiencies and ratios the median of the rounds' own (each set "
             "against the runs of its round)."
             % (o["count"], o["input_bytes_per_measurement"] / 1000, o["calibration"].upper(),
                o["started"], o["machine"], o["cores"],
                "/".join(map(str, o["load_before"])), "/".join(map(str, o["load_after"])),
                "/".join(map(str, o["round_loads"])), o["rounds"]),
             "",
             "One evaluation (orvane.evaluate of the directory in one process, one thread): "
             "%.3f ms per measurement (%.0f per second)."
             % (o["evaluation_ms"], 1000 / o["evaluation_ms"]),
             "",
             "| workers / jobs | Dask `.compute()`: measurements/s | efficiency against one "
             "worker | against one evaluation in process | Dask `write=` (CSV): measurements/s "
             "| efficiency | tasks (largest) | time in tasks per measurement | workers busy | "
             "host `--jobs`: measurements/s | host efficiency | Dask against host |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for n in workers:
        d = o["dask"][n]
        h = o["host"].get(n)
        lines.append("| %d | %.0f | %.2f | %.2f | %.0f | %.2f | %d (%d) | %.3f ms | %.0f %% | "
                     "%s | %s | %s |" % (
                         n, d["per_second"], d["efficiency"], d["efficiency_in_process"],
                         d["write_per_second"], d["write_efficiency"], d["partitions"],
                         d["largest_partition"], d["task_ms_per_measurement"],
                         100 * d["workers_busy"],
                         "%.0f" % h["per_second"] if h else "-",
                         "%.2f" % h["efficiency"] if h else "-",
                         "%.2f" % d["against_host"] if h else "-"))
    ov = o["overhead_ms"]
    f = {k: 100 * v for k, v in o["overhead_fraction"].items()}
    lines += ["", "Where the time of a `.compute()` goes (medians of the rounds): before the "
              "first task starts (the graph sent, scheduled, the tasks sent to the workers); "
              "the workers' spread at the end (the last task's end against the mean of each "
              "worker's last end); after the last task until the rows are in hand (the "
              "partitions fetched and joined); the same run with tasks that return rows of "
              "the same size without evaluating (Dask's own cost of the run, nothing of "
              "ours), as a share of the real run; `evaluate_archive()` itself (listing, "
              "checks, graph: before `.compute()`, not in the rates above); and the "
              "efficiency of the time in tasks alone (one worker's against n workers'), "
              "to be set beside the host's.", "",
              "| workers | before first task | spread at the end | after last task | "
              "no-evaluation run (share) | `evaluate_archive()` | in-task efficiency | "
              "host efficiency |", "|---|---|---|---|---|---|---|---|"]
    for n in workers:
        d = o["dask"][n]
        h = o["host"].get(n)
        lines.append("| %d | %.1f ms | %.1f ms | %.1f ms | %.1f ms (%.0f %%) | %.1f ms | %.2f "
                     "| %s |" % (n, d["start_ms"], d["spread_ms"], d["end_ms"], d["floor_ms"],
                                 100 * d["floor_fraction"], d["plan_ms"],
                                 d["in_task_efficiency"], "%.2f" % h["efficiency"] if h else "-"))
    q = {k: "%.1f to %.1f %%" % tuple(100 * x for x in v)
         for k, v in o["overhead_quartiles"].items()}
    lines += ["", "Dask overhead per measurement, one worker against one evaluation in process "
              "(%d runs of each, alternated in trios with the partitions in process%s; the median "
              "of the trios' differences, the quartiles of the trios in brackets): %.3f ms, "
              "%.1f %% of one evaluation (%s); of which the partitioning (the same partitions "
              "evaluated in process, one host call each) %.3f ms (%.1f %%; %s), running in a "
              "worker process (its tasks' time against those partitions in process) %.3f ms "
              "(%.1f %%; %s), and Dask's own work (the one-worker wall time outside its tasks: "
              "sending the graph, scheduling, moving and joining the results) %.3f ms "
              "(%.1f %%; %s)."
              % (o["trios"], "" if o.get("pinned_cpu") is None else
                 ", the worker and this process's evaluations on processor %d alone"
                 % o["pinned_cpu"], ov["total"], f["total"], q["total"], ov["partitioning"],
                 f["partitioning"], q["partitioning"], ov["in_worker"], f["in_worker"],
                 q["in_worker"], ov["dask"], f["dask"], q["dask"])]
    lines += ["", "Reading the table: 'time in tasks per measurement' is the evaluation as the "
              "workers ran it; where it grows with the workers the machine had no free cores "
              "for them (the host's `--jobs` loses as much), which no partitioning recovers. "
              "'workers busy' is the share of the workers' time spent in the evaluating "
              "tasks, the part of the efficiency that Dask and the partitioning decide."]
    lines += ["", "Sizes: a result row is %d bytes in a pandas frame and %.0f bytes of CSV; "
              "an input measurement %.1f KB." % (o["frame_bytes_per_row"], o["csv_bytes_per_row"],
                                                 o["input_bytes_per_measurement"] / 1000), ""]
    return "\n".join(lines)


def write_section(path, text):
    old = open(path, encoding="utf-8").read() if os.path.exists(path) else "# Benchmark results\n"
    start = old.find(SECTION)
    if start >= 0:
        end = old.find("\n## ", start + len(SECTION))
        new = old[:start] + text + (old[end + 1:] if end >= 0 else "")
    else:
        new = old.rstrip("\n") + "\n\n" + text
    with open(path, "w", encoding="utf-8") as f:
        f.write(new)


if __name__ == "__main__":
    main()
