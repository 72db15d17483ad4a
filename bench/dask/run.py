"""Throughput of orvane.distributed on one machine (not a timed test).

    nice -n 19 /usr/bin/python3 bench/dask/run.py [--count 10000] [--workers 1,2,4,8]
        [--calibration gpr|sbc] [--dir DIR] [--results bench/RESULTS.md]

Generates COUNT sample files (bench/dask/archive.py), then times:
- one evaluation: orvane.evaluate of every file in this process (one thread);
- the host, `orvane analyse DIR --jobs N --csv` (build/release/cli/orvane);
- Dask, evaluate_archive(DIR).compute() on a LocalCluster of N worker
  processes (one thread each), each cluster started and warmed up (library
  loaded on every worker) before the clock starts.
Each timing is the best of --repeat runs. The figures go to standard output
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


def best(repeat, fn):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--workers", default="1,2,4,8")
    p.add_argument("--calibration", choices=("gpr", "sbc"), default="gpr")
    p.add_argument("--repeat", type=int, default=2)
    p.add_argument("--dir")
    p.add_argument("--results")
    p.add_argument("--host", default=os.path.join(REPO, "build", "release", "cli", "orvane"))
    a = p.parse_args()
    workers = [int(w) for w in a.workers.split(",")]

    import archive
    import orvane
    import psutil
    from distributed import get_task_stream
    from orvane import distributed as od

    directory = a.dir or tempfile.mkdtemp(prefix="orvane-dask-bench-")
    t = time.perf_counter()
    files = archive.generate(directory, a.count, seed=18)
    generated = time.perf_counter() - t
    folder = os.path.join(directory, "archive")
    calibration = os.path.join(directory, "calibration_%s.json" % a.calibration)
    input_bytes = sum(os.path.getsize(f) for f in files)
    out = {"count": a.count, "calibration": a.calibration, "cores": os.cpu_count(),
           "machine": platform.machine(), "input_bytes_per_measurement": input_bytes / a.count,
           "generation_seconds": generated, "load_before": load()}

    frame = None

    cpu = []

    def serial():
        nonlocal frame
        c = time.process_time()
        frame = orvane.evaluate(folder, calibration, errors="row")
        cpu.append(time.process_time() - c)
    out["serial_seconds"] = best(a.repeat, serial)
    out["serial_cpu_seconds"] = min(cpu)
    out["evaluation_ms"] = 1000 * out["serial_seconds"] / a.count
    out["frame_bytes_per_row"] = int(frame.memory_usage(deep=True).sum() / len(frame))
    out["load_serial"] = load()

    out["host"] = {}
    if os.path.exists(a.host):
        for n in workers:
            def host():
                subprocess.run([a.host, "analyse", folder, "--calibration", calibration,
                                "--jobs", str(n), "--csv"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, check=False)
            s = best(a.repeat, host)
            out["host"][n] = {"seconds": s, "per_second": a.count / s, "load": load()}
        h1 = out["host"][workers[0]]["seconds"] * workers[0]
        for n in workers:
            out["host"][n]["efficiency"] = h1 / (n * out["host"][n]["seconds"])

    out["dask"] = {}
    for n in workers:
        client = od.local_client(n)
        client.wait_for_workers(n, timeout=120)
        # Every worker loads the libraries and reads the session once before
        # the clock starts.
        client.run(lambda: orvane.evaluate(files[:1], calibration, errors="row") is not None)
        ddf = od.evaluate_archive(folder, calibration, client=client)
        parts = ddf.npartitions
        result = None

        busy = []
        cpus = []
        processes = [psutil.Process()] + [psutil.Process(p) for p in client.run(os.getpid).values()]

        def cpu_seconds():
            return sum(sum(p.cpu_times()[:2]) for p in processes)

        def dask_run():
            nonlocal result
            # The keys of the previous run are forgotten first, so nothing is
            # taken from the scheduler's memory.
            while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)):
                time.sleep(0.01)
            c = cpu_seconds()
            with get_task_stream(client) as stream:
                result = ddf.compute()
            cpus.append(cpu_seconds() - c)
            busy.append(sum(stop - start for t in stream.data if "orvane-partition" in str(t["key"])
                            for s in t["startstops"] if s["action"] == "compute"
                            for start, stop in [(s["start"], s["stop"])]))
        times = []
        for _ in range(a.repeat):
            times.append(best(1, dask_run))
        s = min(times)
        busy_s = busy[times.index(s)]
        assert len(result) == len(frame)
        assert result.reset_index(drop=True).equals(frame)
        out["dask"][n] = {"seconds": s, "per_second": a.count / s, "partitions": parts,
                          "files_per_partition": -(-a.count // parts), "load": load(),
                          "task_ms_per_measurement": 1000 * busy_s / a.count,
                          "workers_busy": busy_s / (n * s),
                          "cpu_ms_per_measurement": 1000 * cpus[times.index(s)] / a.count}
        # The command line's path: partitions written to CSV files as they
        # arrive.
        writes = []
        for _ in range(a.repeat):
            while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)):
                time.sleep(0.01)
            target = tempfile.mkdtemp(prefix="orvane-dask-bench-out-")
            t = time.perf_counter()
            od.write_archive(folder, calibration, target, client=client)
            writes.append(time.perf_counter() - t)
            shutil.rmtree(target, ignore_errors=True)
        out["dask"][n]["write_seconds"] = min(writes)
        out["dask"][n]["write_per_second"] = a.count / min(writes)
        od.close_local_cluster()
        if n == 1:
            # The evaluation in process again, right after the one-worker
            # runs, so that both are measured under the same load.
            out["serial_seconds"] = min(out["serial_seconds"], best(a.repeat, serial))
            out["serial_cpu_seconds"] = min(cpu)
            out["evaluation_ms"] = 1000 * out["serial_seconds"] / a.count
    d1 = out["dask"][workers[0]]["seconds"] * workers[0]
    w1 = out["dask"][workers[0]]["write_seconds"] * workers[0]
    for n in workers:
        out["dask"][n]["efficiency"] = d1 / (n * out["dask"][n]["seconds"])
        out["dask"][n]["write_efficiency"] = w1 / (n * out["dask"][n]["write_seconds"])
        if n in out["host"]:
            out["dask"][n]["against_host"] = out["host"][n]["seconds"] / out["dask"][n]["seconds"]
    if 1 in out["dask"]:
        overhead = (out["dask"][1]["seconds"] - out["serial_seconds"]) / a.count
        out["dask_overhead_ms"] = 1000 * overhead
        out["dask_overhead_fraction"] = overhead / (out["serial_seconds"] / a.count)
        # The same in processor time (the client, scheduler and nannies'
        # process and the worker's), which the other load of a shared
        # machine disturbs far less than the time on the clock.
        serial_cpu = out["serial_cpu_seconds"] / a.count
        cpu_overhead = out["dask"][1]["cpu_ms_per_measurement"] / 1000 - serial_cpu
        out["dask_cpu_overhead_ms"] = 1000 * cpu_overhead
        out["dask_cpu_overhead_fraction"] = cpu_overhead / serial_cpu
    out["load_after"] = load()

    # Rows written per partition (CSV), for the sizes table.
    target = tempfile.mkdtemp(prefix="orvane-dask-bench-out-")
    try:
        client = od.local_client(max(workers))
        od.write_archive(folder, calibration, target, client=client)
        written = sum(os.path.getsize(os.path.join(target, f)) for f in os.listdir(target))
        out["csv_bytes_per_row"] = written / len(frame)
    finally:
        od.close_local_cluster()
        shutil.rmtree(target, ignore_errors=True)
    if not a.dir:
        shutil.rmtree(directory, ignore_errors=True)

    print(json.dumps(out, indent=1))
    if a.results:
        write_section(a.results, render(out, workers))


def render(o, workers):
    lines = [SECTION, "",
             "%d generated sample files (%.1f KB each), %s calibration, measured %s on %s "
             "(%d cores, shared: load average %s before, %s after; the host and Dask runs "
             "under `nice -n 19`). Best of the runs; 'efficiency' is throughput per worker "
             "against one worker of the same kind."
             % (o["count"], o["input_bytes_per_measurement"] / 1000, o["calibration"].upper(),
                time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), o["machine"], o["cores"],
                "/".join(map(str, o["load_before"])), "/".join(map(str, o["load_after"]))),
             "",
             "One evaluation (orvane.evaluate in one process, one thread): %.3f ms per "
             "measurement (%.0f per second)." % (o["evaluation_ms"], 1000 / o["evaluation_ms"]),
             "",
             "| workers / jobs | Dask `.compute()`: measurements/s | efficiency | "
             "Dask `write=` (CSV): measurements/s | efficiency | files per task | "
             "time in tasks per measurement | workers busy | "
             "host `--jobs`: measurements/s | host efficiency | Dask against host | load (1 min) |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for n in workers:
        d = o["dask"][n]
        h = o["host"].get(n)
        lines.append("| %d | %.0f | %.2f | %.0f | %.2f | %d | %.3f ms | %.0f %% | %s | %s | %s | %.1f |" % (
            n, d["per_second"], d["efficiency"], d["write_per_second"], d["write_efficiency"],
            d["files_per_partition"],
            d["task_ms_per_measurement"], 100 * d["workers_busy"],
            "%.0f" % h["per_second"] if h else "-", "%.2f" % h["efficiency"] if h else "-",
            "%.2f" % d["against_host"] if h else "-", d["load"][0]))
    if "dask_overhead_ms" in o:
        d = o["dask"][1]
        idle = (1 - d["workers_busy"]) * d["seconds"] / o["count"]
        lines += ["", "Dask overhead per measurement, from the one-worker run itself (the "
                  "worker's time outside the evaluating tasks: scheduling, moving the results, "
                  "joining them): %.3f ms, %.1f %% of one evaluation."
                  % (1000 * idle, 100 * idle / (o["serial_seconds"] / o["count"]))]
        lines += ["", "Dask overhead per measurement, one worker against one evaluation in "
                  "process: %.3f ms on the clock (%.1f %% of one evaluation); in processor "
                  "time of every process of the cluster (client and scheduler included) "
                  "against the evaluating process's: %.3f ms (%.1f %%, %.3f ms of processor "
                  "time per evaluation)."
                  % (o["dask_overhead_ms"], 100 * o["dask_overhead_fraction"],
                     o["dask_cpu_overhead_ms"], 100 * o["dask_cpu_overhead_fraction"],
                     1000 * o["serial_cpu_seconds"] / o["count"])]
    lines += ["", "Reading the table: 'time in tasks per measurement' is the evaluation "
              "itself as the workers ran it; where it grows with the workers the machine had "
              "no free cores for them (the host's `--jobs` loses as much), which no partitioning "
              "recovers. 'workers busy' is the share of the workers' time spent in the "
              "evaluating tasks, the part of the efficiency that Dask and the partition size "
              "decide. The clock figures against one evaluation in process compare runs made "
              "minutes apart under a load that changed between them."]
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
