"""Parallel efficiency of batch evaluation at 1 to 8 threads (not a timed test).

    flock /work/bench.lock nice -n 0 /usr/bin/python3 bench/batch/run.py \
        [--count 10000] [--jobs 1,2,4,8] [--repeat 5] [--calibration sbc,gpr]
        [--build build/release] [--compare OTHER_BUILD] [--no-python] [--dir DIR]
        [--results bench/RESULTS.md]

Generates COUNT sample files (bench/dask/archive.py), then, round by round
(every thread count once per round, so that a change of the machine's load
falls on all of them alike):
- the host: `orvane analyse DIR --calibration C --jobs N --csv`, its output
  checked byte for byte against the one-job run (with --compare, another
  build's host right after it, checked against the same output);
- the Python package's pool: orvane.evaluate(DIR, C, jobs=N, errors="row")
  in this process, its frame checked against the one-job frame;
- the library alone and the machine's own scaling on the same threads
  (orvane_batch_scaling: "sbc" measurements, a scalar loop and a loop at the
  library's vector width).
Efficiency at N is the throughput at N against N times the one-thread
throughput of the same path in the same round, the median over the rounds. Then perf
stat's software counters of the host at 1 and at the largest N, per
measurement. The figures go to standard output as JSON and, with
--results, replace this benchmark's own section of that file.
"""
import argparse
import json
import os
import platform
import statistics
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "python"))
sys.path.insert(0, os.path.join(REPO, "bench", "dask"))

SECTION = "## Batch evaluation at 1 to 8 threads (bench/batch/run.py)"
COUNTERS = ("task-clock", "page-faults", "context-switches", "cpu-migrations", "instructions",
            "cycles", "cache-misses")


def load():
    return tuple(round(v, 1) for v in os.getloadavg())


def efficiencies(jobs, seconds):
    """Per N: the best time, and the efficiency against the one-thread run
    of the same round (the median over the rounds; the load of a shared
    machine, and a processor's clock raised for a single busy core, move a
    single run by tens of percent, and such a run set against all the others
    would decide every efficiency). efficiency_best sets the best time at N
    against the best one-thread time instead."""
    best = {n: min(seconds[n]) for n in jobs}
    first = jobs[0]
    out = {}
    for n in jobs:
        rounds = [seconds[first][r] * first / (n * seconds[n][r])
                  for r in range(min(len(seconds[first]), len(seconds[n])))]
        out[n] = {"best_s": best[n], "rounds_s": seconds[n],
                  "efficiency": statistics.median(rounds) if rounds else None,
                  "efficiency_best": best[first] * first / (n * best[n])}
    return out


def perf_stat(command, count):
    """perf stat's counters for one run, per measurement; None where the
    machine does not count them (a virtual machine often has no hardware
    counters)."""
    with tempfile.NamedTemporaryFile("r", suffix=".txt") as out:
        try:
            subprocess.run(["perf", "stat", "-x", ",", "-o", out.name, "-e", ",".join(COUNTERS),
                            "--"] + command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=False)
        except FileNotFoundError:
            return None
        figures = {}
        for line in out.read().splitlines():
            parts = line.split(",")
            if len(parts) < 3 or parts[2] not in COUNTERS:
                continue
            try:
                figures[parts[2]] = float(parts[0]) / count
            except ValueError:
                figures[parts[2]] = None  # <not supported>
        return figures


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--jobs", default="1,2,4,8")
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--calibration", default="sbc,gpr")
    p.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    p.add_argument("--dir")
    p.add_argument("--results")
    p.add_argument("--compare", help="another build whose host runs beside this one's in "
                                     "every round (its figures as host_compared)")
    p.add_argument("--no-python", action="store_true", help="leave out the Python package's pool")
    a = p.parse_args()
    jobs = [int(j) for j in a.jobs.split(",")]
    calibrations = a.calibration.split(",")
    host = os.path.join(a.build, "cli", "orvane")
    compared = a.compare and os.path.join(a.compare, "cli", "orvane")
    scaling = os.path.join(a.build, "bench", "orvane_batch_scaling")
    os.environ.setdefault("ORVANE_LIBRARY", os.path.join(a.build, "src", "liborvane.so"))
    os.environ.setdefault("ORVANE_HOST_LIBRARY", os.path.join(a.build, "cli", "liborvane_host.so"))

    import archive
    import orvane

    directory = a.dir or tempfile.mkdtemp(prefix="orvane-batch-bench-")
    files = archive.generate(directory, a.count, seed=18)
    folder = os.path.join(directory, "archive")
    out = {"count": a.count, "cores": os.cpu_count(), "machine": platform.machine(),
           "processor": platform.processor(), "started": time.strftime("%Y-%m-%d %H:%M UTC",
                                                                         time.gmtime()),
           "input_bytes_per_measurement": sum(os.path.getsize(f) for f in files) / a.count,
           "load_before": load()}

    for name in calibrations:
        calibration = os.path.join(directory, "calibration_%s.json" % name)
        command = lambda n, program=host: [program, "analyse", folder, "--calibration",
                                           calibration, "--jobs", str(n), "--csv"]
        host_s = {n: [] for n in jobs}
        compared_s = {n: [] for n in jobs}
        python_s = {n: [] for n in jobs}
        reference_csv = subprocess.run(command(1), capture_output=True, check=False).stdout
        reference_frame = (None if a.no_python else
                           orvane.evaluate(folder, calibration, jobs=1, errors="row"))
        loads = []
        for _ in range(a.repeat):
            for n in jobs:
                t = time.perf_counter()
                run = subprocess.run(command(n), capture_output=True, check=False)
                host_s[n].append(time.perf_counter() - t)
                assert run.stdout == reference_csv, "host --jobs %d gives other output" % n
                if a.compare:
                    t = time.perf_counter()
                    run = subprocess.run(command(n, compared), capture_output=True, check=False)
                    compared_s[n].append(time.perf_counter() - t)
                    assert run.stdout == reference_csv, \
                        "the compared host --jobs %d gives other output" % n
                if a.no_python:
                    continue
                t = time.perf_counter()
                frame = orvane.evaluate(folder, calibration, jobs=n, errors="row")
                python_s[n].append(time.perf_counter() - t)
                assert frame.equals(reference_frame), "evaluate(jobs=%d) gives another frame" % n
                del frame
            loads.append(load())
        out[name] = {"host": efficiencies(jobs, host_s),
                     "python": None if a.no_python else efficiencies(jobs, python_s),
                     "loads": loads,
                     "perf": {n: perf_stat(command(n), a.count) for n in (jobs[0], jobs[-1])}}
        if a.compare:
            out[name]["host_compared"] = efficiencies(jobs, compared_s)

    run = subprocess.run([scaling, ",".join(map(str, jobs)), str(a.repeat)], capture_output=True,
                         text=True, check=True)
    s = json.loads(run.stdout)
    out["library"] = {"batch": s["batch"], "vector_width_bits": s["vector_width_bits"],
                      "load_after": load()}
    for kind in ("library", "scalar_loop", "vector_loop"):
        out["library"][kind] = efficiencies(jobs, dict(zip(jobs, s[kind])))
    out["load_after"] = load()
    print(json.dumps(out, indent=1))
    if a.results:
        write_results(a.results, out, jobs, calibrations)


def write_results(path, out, jobs, calibrations):
    lib = out["library"]
    lines = [SECTION, ""]
    lines.append(
        "%d generated sample files (%.1f KB each), measured %s on %s (%d logical cores, shared "
        "with other work: load average %s before, %s after). %d rounds, each running every "
        "thread count once; the rates are the fastest round's, an efficiency at N is the "
        "throughput at N against N times the one-thread throughput of the same path in the same "
        "round, the median over the rounds (a single fast or slow run, common on a shared "
        "machine whose clock rises for one busy core, would otherwise decide them all)."
        % (out["count"], out["input_bytes_per_measurement"] / 1000, out["started"],
           out["machine"], out["cores"], "/".join(map(str, out["load_before"])),
           "/".join(map(str, out["load_after"])), len(lib["library"][jobs[0]]["rounds_s"])))
    lines.append("")
    head = "| path | " + " | ".join("%d: /s" % n for n in jobs) + " | " + \
        " | ".join("eff. %d" % n for n in jobs[1:]) + " |"
    lines += [head, "|---|" + "---:|" * (2 * len(jobs) - 1)]

    def row(label, figures, count):
        return ("| %s | " % label + " | ".join("%.0f" % (count / figures[n]["best_s"]) for n in jobs)
                + " | " + " | ".join("%.2f" % figures[n]["efficiency"] for n in jobs[1:]) + " |")
    for name in calibrations:
        lines.append(row('host `--jobs`, "%s"' % name, out[name]["host"], out["count"]))
        if "host_compared" in out[name]:
            lines.append(row('host `--jobs` of the build compared, "%s"' % name,
                             out[name]["host_compared"], out["count"]))
        if out[name]["python"]:
            lines.append(row('`orvane.evaluate(jobs=N)`, "%s"' % name, out[name]["python"],
                             out["count"]))
    lines.append(row('library alone, "sbc" (%d measurements)' % lib["batch"], lib["library"],
                     lib["batch"]))
    lines.append(row("machine: scalar loop (same threads)", lib["scalar_loop"], lib["batch"]))
    lines.append(row("machine: %d-bit vector loop (same threads)" % lib["vector_width_bits"],
                     lib["vector_loop"], lib["batch"]))
    lines.append("")
    lines.append("Library alone against the machine's vector loop at %d threads: %.2f."
                 % (jobs[-1], lib["library"][jobs[-1]]["efficiency"]
                    / lib["vector_loop"][jobs[-1]]["efficiency"]))
    lines.append("")
    lines.append("perf stat of the host per measurement (software counters; '—' where the "
                 "machine counts none):")
    lines.append("")
    lines.append("| calibration | jobs | " + " | ".join(COUNTERS) + " |")
    lines.append("|---|---:|" + "---:|" * len(COUNTERS))
    for name in calibrations:
        for n, figures in out[name]["perf"].items():
            if not figures:
                continue
            cells = []
            for c in COUNTERS:
                v = figures.get(c)
                cells.append("—" if v is None else ("%.3f ms" % v if c == "task-clock" else
                                                    "%.2f" % v))
            lines.append("| %s | %d | %s |" % (name, n, " | ".join(cells)))
    text = "\n".join(lines) + "\n"
    old = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
    pattern = re.compile(re.escape(SECTION) + r".*?(?=\n## |\Z)", re.S)
    if pattern.search(old):
        new = pattern.sub(lambda m: text.rstrip("\n"), old)
    else:
        new = old.rstrip("\n") + "\n\n" + text
    with open(path, "w", encoding="utf-8") as f:
        f.write(new if new.endswith("\n") else new + "\n")


if __name__ == "__main__":
    main()
