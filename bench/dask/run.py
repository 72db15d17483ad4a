"""Throughput of orvane.distributed on one machine (not a timed test).

    flock /work/bench.lock nice -n 19 /usr/bin/python3 bench/dask/run.py [--count 10000]
        [--workers 1,2,4,8] [--calibration gpr|sbc] [--repeat 3] [--dir DIR]
        [--results bench/RESULTS.md]

Generates COUNT sample files (bench/dask/archive.py), then measures, in
rounds so that the figures compared with each other are taken minutes apart
at most and under the same load:
- one evaluation: orvane.evaluate of the whole directory in this process (one
  thread), the reference every other figure is set against;
- the same files evaluated in this process partition by partition, as the
  tasks of a one-worker run evaluate them (what the partitioning itself
  costs: the host reads the sessions and the calibration once per call);
- Dask: evaluate_archive(DIR).compute() on a LocalCluster of N worker
  processes (one thread each), each cluster started and warmed up (library
  loaded on every worker) before the clock starts, and the time its tasks
  took on the workers (the task stream): against the partitions evaluated in
  this process, what running inside a worker costs; the rest of the wall time
  is Dask's (scheduling, moving the results, joining them);
- write=: the same run writing CSV files;
- the host, `orvane analyse DIR --jobs N --csv` (build/release/cli/orvane).
Each figure is the best of --repeat runs. The figures go to standard output
as JSON and, with --results, replace this benchmark's own section of that
file (appended when it is not there yet).
"""
import argparse
import json
import os
import platform
import shutil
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


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--workers", default="1,2,4,8")
    p.add_argument("--calibration", choices=("gpr", "sbc"), default="gpr")
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--dir")
    p.add_argument("--results")
    p.add_argument("--host", default=os.path.join(REPO, "build", "release", "cli", "orvane"))
    a = p.parse_args()
    workers = [int(w) for w in a.workers.split(",")]
    if workers[0] != 1:
        p.error("--workers must start with 1 (the figures are set against one worker)")

    import archive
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
    serial = []

    def evaluate_in_process():
        serial.append(timed(lambda: orvane.evaluate(folder, calibration, errors="row")))

    def forget(client):
        # The keys of the previous run are forgotten first, so nothing is
        # taken from the scheduler's memory.
        while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)):
            time.sleep(0.01)

    out["dask"] = {}
    for n in workers:
        client = od.local_client(n)
        client.wait_for_workers(n, timeout=120)
        # Every worker loads the libraries and reads the session once before
        # the clock starts.
        client.run(lambda: orvane.evaluate(files[:1], calibration, errors="row") is not None)
        ddf = od.evaluate_archive(folder, calibration, client=client)
        plan = od.Plan(folder, calibration, None, n)
        assert [first for first, _ in plan.partitions] == list(ddf.divisions[:-1])
        runs, writes, partitioned = [], [], []
        for _ in range(a.repeat):
            evaluate_in_process()
            if n == 1:
                # The tasks of this run, one after the other in this process.
                tasks = plan.tasks()
                partitioned.append(timed(lambda: [od.run_partition(t) for t in tasks]))
            forget(client)
            with get_task_stream(client) as stream:
                t = time.perf_counter()
                result = ddf.compute()
                wall = time.perf_counter() - t
            spans = [(s["start"], s["stop"]) for task in stream.data
                     if "orvane-partition" in str(task["key"])
                     for s in task["startstops"] if s["action"] == "compute"]
            runs.append({"seconds": wall, "in_tasks": sum(b - a for a, b in spans)})
            assert len(result) == len(frame)
            assert result.reset_index(drop=True).equals(frame)
            forget(client)
            target = tempfile.mkdtemp(prefix="orvane-dask-bench-out-")
            writes.append(timed(lambda: od.write_archive(folder, calibration, target,
                                                         client=client)))
            if n == workers[-1] and "csv_bytes_per_row" not in out:
                written = sum(os.path.getsize(os.path.join(target, f)) for f in os.listdir(target))
                out["csv_bytes_per_row"] = written / len(frame)
            shutil.rmtree(target, ignore_errors=True)
        od.close_local_cluster()
        best = min(runs, key=lambda r: r["seconds"])
        out["dask"][n] = {"seconds": best["seconds"], "per_second": a.count / best["seconds"],
                          "partitions": ddf.npartitions,
                          "largest_partition": max(len(part) for _, part in plan.partitions),
                          "task_ms_per_measurement": 1000 * best["in_tasks"] / a.count,
                          "workers_busy": best["in_tasks"] / (n * best["seconds"]),
                          "write_seconds": min(writes), "write_per_second": a.count / min(writes),
                          "serial_seconds_here": min(serial[-a.repeat:]), "load": load()}
        if n == 1:
            out["partitioned_seconds"] = min(partitioned)
    out["serial_seconds"] = min(serial)
    out["evaluation_ms"] = 1000 * out["serial_seconds"] / a.count

    out["host"] = {}
    if os.path.exists(a.host):
        for n in workers:
            times = []
            for _ in range(a.repeat):
                times.append(timed(lambda: subprocess.run(
                    [a.host, "analyse", folder, "--calibration", calibration, "--jobs", str(n),
                     "--csv"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    check=False)))
            s = min(times)
            out["host"][n] = {"seconds": s, "per_second": a.count / s, "load": load()}
        for n in workers:
            out["host"][n]["efficiency"] = out["host"][1]["seconds"] / (n * out["host"][n]["seconds"])

    one = out["dask"][1]
    for n in workers:
        d = out["dask"][n]
        d["efficiency"] = one["seconds"] / (n * d["seconds"])
        d["efficiency_in_process"] = out["serial_seconds"] / (n * d["seconds"])
        d["write_efficiency"] = one["write_seconds"] / (n * d["write_seconds"])
        if n in out["host"]:
            d["against_host"] = out["host"][n]["seconds"] / d["seconds"]
    # Per measurement, in milliseconds: the one-worker run against the
    # evaluation in process, split into what the partitioning costs, what
    # running in a worker costs and what Dask's own work costs.
    per = 1000 / a.count
    out["overhead_ms"] = {
        "total": per * (one["seconds"] - out["serial_seconds"]),
        "partitioning": per * (out["partitioned_seconds"] - out["serial_seconds"]),
        "in_worker": one["task_ms_per_measurement"] - per * out["partitioned_seconds"],
        "dask": per * one["seconds"] - one["task_ms_per_measurement"]}
    out["overhead_fraction"] = out["overhead_ms"]["total"] / out["evaluation_ms"]
    out["load_after"] = load()
    if not a.dir:
        shutil.rmtree(directory, ignore_errors=True)

    print(json.dumps(out, indent=1))
    if a.results:
        write_section(a.results, render(out, workers))


def render(o, workers):
    lines = [SECTION, "",
             "%d generated sample files (%.1f KB each), %s calibration, measured %s on %s "
             "(%d cores, shared: load average %s before, %s after), under `flock "
             "/work/bench.lock nice -n 19`. Each figure is the best of the runs; the runs "
             "of one worker count are interleaved with evaluations in process, so each "
             "comparison is made under one load."
             % (o["count"], o["input_bytes_per_measurement"] / 1000, o["calibration"].upper(),
                o["started"], o["machine"], o["cores"],
                "/".join(map(str, o["load_before"])), "/".join(map(str, o["load_after"]))),
             "",
             "One evaluation (orvane.evaluate of the directory in one process, one thread): "
             "%.3f ms per measurement (%.0f per second)."
             % (o["evaluation_ms"], 1000 / o["evaluation_ms"]),
             "",
             "| workers / jobs | Dask `.compute()`: measurements/s | efficiency against one "
             "worker | against one evaluation in process | Dask `write=` (CSV): measurements/s "
             "| efficiency | tasks (largest) | time in tasks per measurement | workers busy | "
             "host `--jobs`: measurements/s | host efficiency | Dask against host | "
             "load (1 min) |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for n in workers:
        d = o["dask"][n]
        h = o["host"].get(n)
        lines.append("| %d | %.0f | %.2f | %.2f | %.0f | %.2f | %d (%d) | %.3f ms | %.0f %% | "
                     "%s | %s | %s | %.1f |" % (
                         n, d["per_second"], d["efficiency"], d["efficiency_in_process"],
                         d["write_per_second"], d["write_efficiency"], d["partitions"],
                         d["largest_partition"], d["task_ms_per_measurement"],
                         100 * d["workers_busy"],
                         "%.0f" % h["per_second"] if h else "-",
                         "%.2f" % h["efficiency"] if h else "-",
                         "%.2f" % d["against_host"] if h else "-", d["load"][0]))
    ov = o["overhead_ms"]
    e = o["evaluation_ms"]
    lines += ["", "Dask overhead per measurement, one worker against one evaluation in process "
              "(measured in the same rounds): %.3f ms, %.1f %% of one evaluation; of which the "
              "partitioning (the same partitions evaluated in process, one host call each) "
              "%.3f ms (%.1f %%), running in a worker process (its tasks' time against those "
              "partitions in process) %.3f ms (%.1f %%), and Dask's own work (the one-worker "
              "wall time outside its tasks: sending the graph, scheduling, moving and joining "
              "the results) %.3f ms (%.1f %%)."
              % (ov["total"], 100 * ov["total"] / e, ov["partitioning"],
                 100 * ov["partitioning"] / e, ov["in_worker"], 100 * ov["in_worker"] / e,
                 ov["dask"], 100 * ov["dask"] / e)]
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
