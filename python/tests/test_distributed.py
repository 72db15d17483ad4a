"""orvane.distributed: an archive evaluated on a local Dask cluster of two
worker processes on 127.0.0.1 gives orvane.evaluate's rows, bit for bit,
through malformed files, a worker killed mid-run and a run resumed."""
import concurrent.futures
import faulthandler
import json
import os
import runpy
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pandas as pd
import pytest

import orvane
from conftest import EXAMPLES, REPO

distributed = pytest.importorskip("distributed")
od = pytest.importorskip("orvane.distributed")

COUNT = 300
# The whole file runs in well under a minute; a hang anywhere (a worker that
# never comes back, a scheduler that never answers) ends the run with every
# thread's stack on standard error instead of blocking the test stage.
WATCHDOG = 150
WAIT = 60


def _generate(directory, count, seed):
    """bench/dask/archive.py's generator of sample files."""
    return runpy.run_path(os.path.join(REPO, "bench", "dask", "archive.py"))["generate"](
        directory, count, seed)


@pytest.fixture(scope="module", autouse=True)
def watchdog():
    faulthandler.dump_traceback_later(WATCHDOG, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """COUNT generated sample files, two malformed ones among them and a
    calibration file (which a directory's reader passes over)."""
    root = tmp_path_factory.mktemp("cluster")
    files = _generate(str(root), COUNT, seed=18)
    folder = root / "archive"
    (folder / "m-000100a.json").write_text('{"format": "orvane/sample", "session": ')
    doc = json.loads(open(files[7]).read())
    doc["sample_scan_count"] = 11
    (folder / "m-000200a.json").write_text(json.dumps(doc))
    shutil.copy(os.path.join(EXAMPLES, "calibration_sbc.json"), folder / "m-000250a.json")
    return dict(folder=str(folder), calibration=str(root / "calibration_gpr.json"),
                sbc=str(root / "calibration_sbc.json"))


@pytest.fixture(scope="module")
def expected(archive):
    """orvane.evaluate of the folder's files one by one, so each malformed
    file's row is at its own place (evaluate of the folder itself puts them
    after the folder's measurements)."""
    files = sorted(os.path.join(archive["folder"], f) for f in os.listdir(archive["folder"])
                   if f != "m-000250a.json")
    frame = orvane.evaluate(files, archive["calibration"], errors="row")
    whole = orvane.evaluate(archive["folder"], archive["calibration"], errors="row")
    ok = frame["error"].isna()
    pd.testing.assert_frame_equal(frame[ok].reset_index(drop=True), whole[:ok.sum()])
    pd.testing.assert_frame_equal(frame[~ok].reset_index(drop=True),
                                  whole[ok.sum():].reset_index(drop=True))
    return frame


@pytest.fixture(scope="module")
def client():
    c = od.local_client(2)
    c.wait_for_workers(2, timeout=WAIT)
    yield c
    od.close_local_cluster()


FLOATS = ("protein", "moisture", "carbohydrate", "oil", "protein_mg", "moisture_mg",
          "carbohydrate_mg", "oil_mg", "total_mg", "flow_rate", "accepted_scan_percentage")


def assert_same_rows(frame, expected):
    """Equal rows in the same order, the float columns bit for bit; the index
    is each row's input position (one file, one row here), rising."""
    assert len(frame) == len(expected)
    assert frame.index.is_monotonic_increasing and frame.index.is_unique
    frame = frame.reset_index(drop=True)
    assert list(frame.columns) == list(expected.columns)
    for c in FLOATS:
        assert frame[c].dtype == np.float64, c
        assert np.array_equal(frame[c].to_numpy().view(np.uint64),
                              expected[c].to_numpy().view(np.uint64)), c
    pd.testing.assert_frame_equal(frame.drop(columns=list(FLOATS)),
                                  expected.drop(columns=list(FLOATS)))


def test_an_archive_on_two_workers_equals_evaluate(archive, expected, client):
    with distributed.get_task_stream(client) as stream:
        ddf = od.evaluate_archive(archive["folder"], archive["calibration"], client=client,
                                  partition_size=16)
        assert ddf.npartitions == -(-(COUNT + 3) // 16) and ddf.known_divisions
        assert dict(ddf.dtypes) == dict(expected.dtypes)
        frame = client.compute(ddf).result(timeout=WAIT)
    assert len({t["worker"] for t in stream.data}) == 2
    assert len(expected) == COUNT + 2 and expected["error"].notna().sum() == 2
    assert_same_rows(frame, expected)
    # The malformed files are rows of their own, in place, with the host's
    # messages; the calibration file in the folder is passed over.
    bad = frame[frame["error"].notna()]
    assert [os.path.basename(f) for f in bad["file"]] == ["m-000100a.json", "m-000200a.json"]
    assert bad["error"].iloc[0].startswith(bad["file"].iloc[0] + ": line 1")
    assert "sample_scans" in bad["error"].iloc[1]
    assert list(frame["sample"].iloc[100:102]) == ["m-000100", None]
    skipped = sorted(os.listdir(archive["folder"])).index("m-000250a.json")
    assert skipped not in frame.index and skipped + 1 in frame.index
    # A glob and a list of files give the same rows.
    pattern = os.path.join(archive["folder"], "m-0001*.json")
    part = od.evaluate_archive(pattern, archive["calibration"], client=client).compute()
    assert list(part["sample"].iloc[:2]) == ["m-000100", None]
    assert len(part) == 101


def test_compute_takes_each_partition_as_its_task_ends(archive, expected, client):
    """.compute() fetches a partition (and lets the cluster forget it) as
    soon as it is computed, not all of them after the last: most are gone
    from the scheduler before the last task ends. Frames made from the
    archive's are computed by Dask's own way."""
    ddf = od.evaluate_archive(archive["folder"], archive["calibration"], client=client,
                              partition_size=10)
    since = time.time()
    frame = ddf.compute()
    assert_same_rows(frame, expected)

    def story(dask_scheduler, name=ddf._name, since=since):
        return [(t[0], t[1], t[2], t[-1]) for t in dask_scheduler.transition_log
                if name in str(t[0]) and t[-1] >= since]
    moves = client.run_on_scheduler(story)
    ended = {k: at for k, a, b, at in moves if a == "processing" and b == "memory"}
    taken = {k: at for k, a, b, at in moves if a == "memory"}
    assert len(ended) == ddf.npartitions and set(taken) == set(ended)
    last = max(ended.values())
    assert sum(at < last for at in taken.values()) >= ddf.npartitions // 2
    derived = ddf[ddf["error"].isna()][["sample", "total_mg"]]
    pd.testing.assert_frame_equal(derived.compute().reset_index(drop=True),
                                  expected[expected["error"].isna()][["sample", "total_mg"]]
                                  .reset_index(drop=True))


def test_relative_paths_are_the_callers_wherever_the_workers_are(archive, client, monkeypatch):
    root = os.path.dirname(archive["folder"])
    monkeypatch.chdir(root)
    local = orvane.evaluate(["archive/m-000003.json", "archive/m-000004.json"],
                            "calibration_sbc.json", errors="row")
    before = client.run(os.getcwd)
    client.run(os.chdir, "/")
    try:
        frame = od.evaluate_archive("archive/m-00000[34].json", "calibration_sbc.json",
                                    client=client).compute()
    finally:
        for worker, cwd in before.items():
            client.run(os.chdir, cwd, workers=[worker])
    assert list(frame["file"]) == ["archive/m-000003.json", "archive/m-000004.json"]
    assert_same_rows(frame, local)


def test_sessions_of_other_constituents_without_a_calibration_are_refused(archive, client,
                                                                          tmp_path):
    """Without calibration= the columns are the first measurement's; a later
    partition with another constituent is refused, not given a column the
    frame's meta lacks."""
    folder = os.path.dirname(archive["folder"])
    doc = json.load(open(archive["sbc"]))
    doc["sbc_constituents"][-1]["name"] = "fibre"
    json.dump(doc, open(tmp_path / "calibration_fibre.json", "w"))
    session = json.load(open(os.path.join(folder, "session.json")))
    session["calibration"] = "calibration_fibre.json"
    json.dump(session, open(tmp_path / "session.json", "w"))
    sample = json.load(open(os.path.join(archive["folder"], "m-000001.json")))
    sample["session"] = "session.json"
    json.dump(sample, open(tmp_path / "fibre.json", "w"))
    files = [os.path.join(archive["folder"], "m-000000.json"), str(tmp_path / "fibre.json")]
    ddf = od.evaluate_archive(files, None, client=client, partition_size=1, retries=0)
    assert "oil" in ddf.columns and "fibre" not in ddf.columns
    with pytest.raises(ValueError, match="fibre.*give one calibration"):
        ddf.compute()
    # One calibration for both: the rows of orvane.evaluate.
    frame = od.evaluate_archive(files, archive["sbc"], client=client, partition_size=1).compute()
    assert_same_rows(frame, orvane.evaluate(files, archive["sbc"], errors="row"))


def test_a_calibration_a_worker_cannot_read_fails_the_partition(archive, tmp_path):
    # The host evaluates nothing without its calibration: that is no file's
    # row of errors and no empty result, but the task's failure.
    entries = [(os.path.join(archive["folder"], "m-000001.json"), False)]
    with pytest.raises(orvane.OrvaneFileError, match="calibration"):
        od.evaluate_partition(entries, 0, str(tmp_path / "gone.json"), ["protein"])


@pytest.mark.parametrize("calibration", ["calibration_gpr.json", "calibration_sbc.json"])
def test_a_parsed_calibration_evaluates_as_its_file(archive, calibration, monkeypatch):
    """What a worker keeps between tasks: the calibration read once from its
    text gives the rows of the file it came from, its name included."""
    from orvane.host import ParsedCalibration
    root = os.path.dirname(archive["folder"])
    monkeypatch.chdir(root)
    files = [os.path.join("archive", "m-%06d.json" % i) for i in (0, 1, 2, 3, 4, 9)]
    parsed = ParsedCalibration(calibration, open(calibration, "rb").read())
    assert os.fspath(parsed) == calibration
    frame = orvane.evaluate(files, parsed, errors="row")
    assert_same_rows(frame.set_index(pd.Index(range(len(frame)))), orvane.evaluate(
        files, calibration, errors="row"))
    assert set(frame["calibration"]) == {calibration}


def test_a_refused_calibration_text_gives_the_hosts_message(archive, tmp_path):
    from orvane.files import check_calibration
    from orvane.host import ParsedCalibration, _host
    good = open(archive["calibration"], "rb").read()
    doc = json.loads(good)
    doc["constituent_count"] = 3
    cases = {"syntax.json": b'{"format": "orvane/calibration", ',
             "count.json": json.dumps(doc).encode(),
             "empty.json": b""}
    for name, text in cases.items():
        path = str(tmp_path / name)
        open(path, "wb").write(text)
        with pytest.raises(orvane.OrvaneFileError) as e:
            ParsedCalibration(path, text)
        assert str(e.value) == check_calibration(path), name
    # The host's file size limit holds for the text as for the file.
    lib = _host()[1]
    lib.orvane_host_set_file_size_limit(1000)
    try:
        with pytest.raises(orvane.OrvaneFileError, match="too large"):
            ParsedCalibration(archive["calibration"], good)
    finally:
        lib.orvane_host_set_file_size_limit(0)


def test_a_worker_reads_a_changed_calibration_again(archive, tmp_path):
    """The parsed calibrations a process keeps are by content and by name:
    a file rewritten between two tasks is read again, and the same content
    under another name is that name's in the results."""
    entries = [(os.path.join(archive["folder"], "m-%06d.json" % i), False) for i in range(3)]
    names = ["protein", "moisture", "carbohydrate", "oil"]
    doc = json.load(open(archive["calibration"]))
    path = str(tmp_path / "calibration.json")
    with open(path, "w") as f:
        json.dump(doc, f)
    first = od.evaluate_partition(entries, 0, path, names)
    doc["gpr_calibration"]["constituents"][0]["bias_intercept"] += 1.0
    with open(path, "w") as f:
        json.dump(doc, f)
    second = od.evaluate_partition(entries, 0, path, names)
    want = orvane.evaluate([p for p, _ in entries], path, errors="row")
    assert_same_rows(second, want)
    other = str(tmp_path / "copy.json")
    shutil.copy(path, other)
    third = od.evaluate_partition(entries, 0, other, names)
    assert set(third["calibration"]) == {other}
    assert not first["protein"].equals(second["protein"])


def test_a_settled_calibration_is_found_by_its_file_identity(archive, tmp_path, monkeypatch):
    """A calibration that had not changed for a while when it was read is
    taken again without reading it; one whose file then changes (another
    size, time or inode) is read again."""
    path = str(tmp_path / "calibration.json")
    shutil.copy(archive["calibration"], path)
    monkeypatch.setattr(od, "SETTLED_NS", -10 ** 12)
    first = od.parsed_calibration(path)
    assert first is not None

    def no_reading(*args, **kwargs):
        raise AssertionError("read again")
    monkeypatch.setattr(od, "open", no_reading, raising=False)
    assert od.parsed_calibration(path) is first
    monkeypatch.undo()
    doc = json.load(open(path))
    doc["gpr_calibration"]["constituents"][0]["bias_intercept"] += 1.0
    replaced = str(tmp_path / "new.json")
    with open(replaced, "w") as f:
        json.dump(doc, f)
    os.replace(replaced, path)
    second = od.parsed_calibration(path)
    assert second is not None and second is not first
    entries = [(os.path.join(archive["folder"], "m-000001.json"), False)]
    names = ["protein", "moisture", "carbohydrate", "oil"]
    assert_same_rows(od.evaluate_partition(entries, 0, path, names),
                     orvane.evaluate([entries[0][0]], path, errors="row"))


def test_written_partitions_are_resumed_not_redone(archive, expected, client, tmp_path):
    for format in ("jsonl", "csv"):
        out = str(tmp_path / format)
        args = (archive["folder"], archive["calibration"], out)
        paths = od.write_archive(*args, client=client, partition_size=40, format=format)
        assert len(paths) == 8 and od.write_archive.last["written"] == 8
        assert_same_rows(od.read_results(out), expected)
        # A run that died: two partitions missing, one temporary file of a
        # partition being written when it died.
        before = {p: os.stat(p).st_mtime_ns for p in paths}
        os.remove(paths[2])
        os.remove(paths[6])
        with open(os.path.join(out, ".part-00003%s.99.tmp" % od.FORMATS[format]), "w") as f:
            f.write("input,fi")
        again = od.write_archive(*args, client=client, partition_size=40, format=format)
        assert again == paths
        assert od.write_archive.last == {"partitions": 8, "written": 2, "skipped": 6}
        for p in paths:
            if p not in (paths[2], paths[6]):
                assert os.stat(p).st_mtime_ns == before[p]
        assert sorted(os.listdir(out)) == sorted([od.MANIFEST] + [os.path.basename(p) for p in paths])
        assert_same_rows(od.read_results(out), expected)
        # A directory holding another run's results is not mixed with this one.
        for other in (dict(partition_size=41), dict(format="csv" if format == "jsonl" else "jsonl")):
            with pytest.raises(od.ResultsDirectoryError, match="another run"):
                od.write_archive(*args, client=client, **dict(dict(partition_size=40,
                                                                   format=format), **other))
        with pytest.raises(od.ResultsDirectoryError, match="calibration"):
            od.write_archive(archive["folder"], archive["sbc"], out, client=client,
                             partition_size=40, format=format)


@pytest.mark.parametrize("count, workers, parts", [(1, 1, 1), (5, 8, 5), (99, 8, 8), (303, 2, 2),
                                                   (10000, 1, 2), (10000, 8, 8),
                                                   (100000, 8, 24), (100000, 64, 64)])
def test_default_partitions_are_even_and_cover_every_file_once(count, workers, parts):
    """As few partitions as the workers allow, the same number for each, no
    larger than MAX_PARTITION, their sizes one apart at most."""
    starts = od.default_starts(count, workers)
    sizes = [b - a for a, b in zip(starts, starts[1:] + [count])]
    assert starts[0] == 0 and min(sizes) >= 1 and sum(sizes) == count
    assert len(sizes) == parts
    assert max(sizes) <= od.MAX_PARTITION and max(sizes) - min(sizes) <= 1


@pytest.mark.parametrize("sizes", [[4, 0, 3, 2], [0, 5, 0], [0, 0], [6]])
def test_partitions_are_joined_as_pandas_joins_them(archive, sizes):
    """.compute()'s own join of the partitions (one array per column) gives
    pandas's join of the partitions with rows, empty ones among them, a
    malformed file's row (all-None and text columns) included."""
    files = sorted(os.path.join(archive["folder"], f) for f in os.listdir(archive["folder"])
                   if f != "m-000250a.json")[98:]
    names = ["protein", "moisture", "carbohydrate", "oil"]
    parts, first = [], 0
    for size in sizes:
        # An empty one as a partition of files passed over gives it.
        entries = [(f, True) for f in files[first:first + size]]
        parts.append(od.evaluate_partition(entries, first, archive["calibration"], names)
                     if size else od.empty_frame(names))
        first += size
    joined = od.join_partitions(parts)
    with_rows = [p for p in parts if len(p)]
    if not with_rows:
        assert joined is parts[0] and len(joined) == 0
        return
    reference = pd.concat(with_rows)
    pd.testing.assert_frame_equal(joined, reference)
    assert list(joined.index) == list(range(first))
    for c in FLOATS:
        assert np.array_equal(joined[c].to_numpy().view(np.uint64),
                              reference[c].to_numpy().view(np.uint64)), c
    if first > 3:
        assert joined["error"].notna().sum() == 1
        # Partitions of other dtypes are Dask's to join, as before.
        other = [p.astype({"total_scans": np.float64}) for p in with_rows]
        pd.testing.assert_frame_equal(od.join_partitions(other), pd.concat(other))


def test_partitions_run_in_input_order(archive, client, tmp_path):
    """The default partitions shrink, so they must run first to last (the
    scheduler's own order would be by name: 0, 1, 10, 11, ..., 2, 20, ...)."""
    def started(stream, ours):
        # Only this run's tasks: on a loaded machine the stream may also hold
        # the last report of the run before.
        spans = sorted((s["start"], t["key"]) for t in stream.data for s in t["startstops"]
                       if s["action"] == "compute" and "orvane-partition" in str(t["key"])
                       and ours(t["key"]))
        # The scheduler may run a task twice (one moved to an idle worker near
        # the end can also finish where it was): its first start counts.
        first = {}
        for _, key in spans:
            first.setdefault(key, len(first))
        return list(first)

    # Both workers warm (a new worker's first task starts late).
    od.evaluate_archive(archive["folder"], archive["calibration"], client=client,
                        partition_size=100).compute()
    def in_order(order):
        # Two workers take the next two partitions at a time.
        return all(abs(i - position) <= 3 for position, i in enumerate(order))

    # A worker the machine holds up for a moment takes its first partition
    # late, which says nothing of the order: up to three runs, the last one
    # checked. An order by name is wrong every time.
    for attempt in range(3):
        with distributed.get_task_stream(client) as stream:
            ddf = od.evaluate_archive(archive["folder"], archive["calibration"], client=client,
                                      partition_size=10)
            ddf.compute()
        # The stream names a key (name, index) as its text.
        order = [int(str(key).rsplit(",", 1)[1].strip(" )"))
                 for key in started(stream, lambda key: ddf._name in str(key))]
        assert sorted(order) == list(range(ddf.npartitions))
        if in_order(order):
            break
    assert in_order(order), str(order)
    digests = {task.digest(): i for i, task in enumerate(
        od.Plan(archive["folder"], archive["calibration"], 10).tasks())}
    for attempt in range(3):
        out = tmp_path / str(attempt)
        with distributed.get_task_stream(client) as stream:
            paths = od.write_archive(archive["folder"], archive["calibration"], str(out),
                                     client=client, partition_size=10)
        order = [digests[key.rsplit("-", 1)[1]]
                 for key in started(stream, lambda key: str(key).rsplit("-", 1)[1] in digests)]
        assert sorted(order) == list(range(len(paths)))
        if in_order(order):
            break
    assert in_order(order), str(order)


def test_a_default_partitioned_run_resumes_with_its_own_partitions(archive, expected, client,
                                                                   tmp_path, monkeypatch):
    out = str(tmp_path / "results")
    args = (archive["folder"], archive["calibration"], out)
    paths = od.write_archive(*args, client=client)
    manifest = json.load(open(os.path.join(out, od.MANIFEST)))
    assert manifest["partition_size"] is None
    assert manifest["partition_starts"] == od.default_starts(COUNT + 2, 2)
    os.remove(paths[-1])
    # Planned again for another cluster the partitions would differ: the
    # resumed run keeps the recorded ones and writes only the missing file.
    monkeypatch.setattr(od, "_worker_count", lambda client: 7)
    assert od.write_archive(*args, client=client) == paths
    assert od.write_archive.last == {"partitions": len(paths), "written": 1,
                                     "skipped": len(paths) - 1}
    assert_same_rows(od.read_results(out), expected)


def test_the_command_line_on_a_running_cluster(client, tmp_path):
    env = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"))
    out = tmp_path / "results"
    command = [sys.executable, "-m", "orvane", "batch", os.path.join(EXAMPLES, "archive"),
               "--calibration", os.path.join(EXAMPLES, "calibration_gpr.json"),
               "--scheduler", client.scheduler.address, "-o", str(out)]
    run = subprocess.run(command, capture_output=True, text=True, env=env, timeout=WAIT)
    # The blocked sample raises codes: status 1, as `orvane analyse` gives.
    assert run.returncode == 1, run.stderr
    assert "4 measurements, 0 files with errors" in run.stderr
    frame = od.read_results(str(out))
    assert list(frame["sample"]) == ["barley-23", "wheat-21", "wheat-22", "wheat-24"]
    assert "orvane: batch: --workers" in subprocess.run(
        command + ["--workers", "2"], capture_output=True, text=True, env=env,
        timeout=WAIT).stderr


def test_the_local_cluster_listens_on_loopback_only(client):
    psutil = pytest.importorskip("psutil")
    me = psutil.Process()
    processes = [me] + me.children(recursive=True)
    listening = [c.laddr for p in processes for c in p.connections(kind="inet")
                 if c.status == psutil.CONN_LISTEN]
    # The scheduler, two nannies, two workers and their HTTP servers.
    assert len(listening) >= 5
    assert {a.ip for a in listening} == {"127.0.0.1"}


def _evaluate_in_a_bare_process(sample, dask_worker):
    """On a worker: a new Python process that has only what was shipped (the
    package zip on its path, the libraries named in the environment)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "ORVANE"))}
    env.update({k: os.environ[k] for k in ("ORVANE_LIBRARY", "ORVANE_HOST_LIBRARY",
                                           "ORVANE_HEADER", "ORVANE_HOST_HEADER")})
    env["PYTHONPATH"] = os.path.join(dask_worker.local_directory, "orvane-package.zip")
    code = ("import orvane, orvane._library as l; f = orvane.evaluate([%r]); "
            "print(orvane.__file__); print(l.loaded_paths()['host']); "
            "print(f['total_mg'].to_numpy().view('u8')[0])" % sample)
    run = subprocess.run([sys.executable, "-s", "-c", code], capture_output=True, text=True,
                         env=env, cwd=dask_worker.local_directory, timeout=WAIT)
    return run.returncode, run.stdout.split(), run.stderr


def test_shipping_the_package_and_libraries_to_workers(client):
    od.ship_library(client)
    sample = os.path.join(EXAMPLES, "archive", "wheat-21.json")
    want = orvane.evaluate([sample])["total_mg"].to_numpy().view(np.uint64)[0]
    results = client.run(_evaluate_in_a_bare_process, sample)
    assert len(results) == 2
    for address, (status, out, err) in results.items():
        assert status == 0, err
        package, host, total = out
        assert "orvane-package.zip" in package and "orvane-" in host and host.endswith(".so")
        assert not host.startswith(REPO)
        assert int(total) == want


@pytest.mark.parametrize("way", ["client.compute", ".compute()"])
def test_a_worker_killed_mid_run_loses_and_repeats_no_row(archive, expected, client, way):
    """Through the cluster's own join of the results (client.compute) and
    through .compute(), which fetches each partition as it ends, from the
    worker that holds it."""
    client.wait_for_workers(2, timeout=WAIT)
    pids = client.run(os.getpid)
    ddf = od.evaluate_archive(archive["folder"], archive["calibration"], client=client,
                              partition_size=1)
    if way == "client.compute":
        future = client.compute(ddf)
    else:
        pool = concurrent.futures.ThreadPoolExecutor(1)
        future = pool.submit(ddf.compute)
        pool.shutdown(wait=False)
    victim = sorted(pids)[0]

    def remaining(dask_scheduler):
        return sum(1 for t in dask_scheduler.tasks.values()
                   if "orvane-partition" in str(t.key)
                   and t.state in ("waiting", "queued", "processing", "no-worker"))

    # Killed while it runs a partition, with at least ten done and many to do.
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline and not future.done():
        if client.processing().get(victim) and 40 <= client.run_on_scheduler(remaining) <= ddf.npartitions - 10:
            os.kill(pids[victim], signal.SIGKILL)
            break
        time.sleep(0.005)
    else:
        pytest.fail("the run ended before a worker could be killed in it")
    killed_while_running = not future.done()
    frame = future.result(timeout=WAIT)
    assert killed_while_running
    assert_same_rows(frame, expected)
    # The worker is gone (its nanny starts a new process in its place).
    client.wait_for_workers(1, timeout=WAIT)
    assert pids[victim] not in client.run(os.getpid).values()


def test_a_directory_is_listed_as_the_host_lists_it(archive, tmp_path, monkeypatch):
    """The files of a directory, and their order, as the host's own listing
    gives them (the rows of orvane.evaluate of the directory), whatever the
    names ("..json" is a .json file to the host) and however the directory
    is spelled."""
    root = os.path.dirname(archive["folder"])
    sample = json.load(open(os.path.join(archive["folder"], "m-000001.json")))
    sample["session"] = os.path.join(root, "session.json")
    top = tmp_path / "top"
    (top / "sub" / "deeper").mkdir(parents=True)
    (tmp_path / "elsewhere").mkdir()
    names = ["x.json", "..json", "...json", ".json", "a..json", ".hidden.json", "b.JSON",
             "c.json.bak", "\u00e9.json", "\ue000.json", "z.json", "sub/y.json",
             "sub/deeper/0.json", "elsewhere-file.json"]
    for name in names:
        target = top / name if name != "elsewhere-file.json" else tmp_path / "elsewhere" / name
        target.write_text(json.dumps(dict(sample, name=name)))
    os.symlink(tmp_path / "elsewhere", top / "linked-dir")
    os.symlink(tmp_path / "elsewhere" / "elsewhere-file.json", top / "linked-file.json")
    monkeypatch.chdir(tmp_path)
    for spelling in ("top", "top/", "./top", "top/sub/..", str(top), str(top) + "//"):
        listed = [f for f, from_directory in od.list_archive(spelling) if from_directory]
        host = list(orvane.evaluate(spelling, archive["calibration"], errors="row")["file"])
        assert listed == host, spelling
        assert "top/linked-file.json" in "/".join(listed) and "linked-dir" not in "".join(listed)
    monkeypatch.chdir(top)
    assert [f for f, _ in od.list_archive(".")] == list(
        orvane.evaluate(".", archive["calibration"], errors="row")["file"])
