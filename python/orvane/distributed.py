"""Whole archives of measurement files re-evaluated on a Dask cluster.

    frame = evaluate_archive("archive/", "calibration_new.json").compute()
    evaluate_archive("archive/", "calibration_new.json", write="results/")

The files are split into partitions of many files each; every partition is
one task that runs ``orvane.evaluate`` on a worker (the worker process loads
the libraries once, on its first task, and reads a calibration file once per
content: see parsed_calibration), so a row is exactly the row
``orvane.evaluate`` gives for the same file. Without a client a LocalCluster
of worker processes (one thread each) is started on 127.0.0.1; with
``client=`` or ``scheduler="tcp://HOST:PORT"`` any running cluster is used.

A file the host cannot read is a row with its message in "error", and the
run goes on. A worker that dies mid-run loses nothing: its partitions are
run again elsewhere, and a partition's rows are taken once, whichever run of
it finished.

``write=DIR`` stores the results as one file per partition
(DIR/part-00000.csv or .jsonl), each written to a temporary file and renamed
into place on the machine that calls this function, so a partition file is
either complete or absent. DIR/manifest.json names the files, the
calibration and the partitioning; a run started again on the same DIR skips
the partitions already written and evaluates only the rest. A DIR that holds
another run's results is refused.
"""
import atexit
import glob as _glob
import hashlib
import itertools
import json
import math
import os
import posixpath
import re
import sys
import threading
import time

import numpy as np

from . import _checks as ck

INDEX_NAME = "input"
FORMATS = {"csv": ".csv", "jsonl": ".jsonl"}
MANIFEST = "manifest.json"
# The largest partition of the default partitioning (about a second of work,
# a few megabytes of rows).
MAX_PARTITION = 5000
# Retries of a task that raised (the host's evaluation does not raise for a
# bad file, so these are for the worker's environment: memory, a full disk),
# and how many workers may die while running one task before it is given up.
RETRIES = 2
ALLOWED_FAILURES = 6

_MEASUREMENT_FORMATS = ("orvane/session", "orvane/sample")
_FORMAT_AT_START = re.compile(rb'\A\s*\{\s*"format"\s*:\s*"([^"\\]*)"')


class ResultsDirectoryError(ValueError):
    """write= names a directory holding the results of another run."""


# --- The files of an archive, in the order the host reads them -------------

def _json_name(name):
    """Whether a name from a directory listing is of a .json file, as the
    host tells it: ".json" at the end of a longer name (so "..json" is one,
    although os.path.splitext gives it no extension)."""
    return len(name) > 5 and name.endswith(".json")


def _sorted_bytewise(paths):
    """Sorted as their file system bytes sort (UTF-8 sorts as its code
    points, which text of ASCII alone shows without encoding it)."""
    if all(map(str.isascii, paths)):
        paths.sort()
    else:
        paths.sort(key=os.fsencode)
    return paths


def _prefix(directory):
    """What a listed name is put after to give the normalised path of the
    two, where separators are "/" alone (None elsewhere)."""
    if os.sep != "/" or os.path.altsep:
        return None
    base = os.path.normpath(directory)
    return "" if base == "." else base if base.endswith("/") else base + "/"


def _walk(directory):
    """The .json files below a directory as the host lists them: recursively
    (not into links to directories), regular files (or links to them),
    sorted byte-wise; None when a directory cannot be read (the host then
    reports it). The kind of each entry comes from the directory listing, so
    a file is looked at (stat) only when it is a link. A name is joined to
    its directory's normalised path (a listed name is never ".", "..", nor
    holds a separator, so that is the normalised path of the two).
    """
    found = []
    pending = [directory]
    while pending:
        top = pending.pop()
        try:
            with os.scandir(top) as listing:
                items = list(listing)
        except OSError:
            return None
        prefix = _prefix(top)
        for entry in items:
            name = entry.name
            try:
                is_dir = entry.is_dir()
            except OSError:
                is_dir = False
            if is_dir:
                try:
                    if not entry.is_symlink():
                        pending.append(os.path.join(top, name))
                except OSError:
                    pass
                continue
            if _json_name(name):
                try:
                    if entry.is_file():
                        found.append(prefix + name if prefix is not None
                                     else os.path.normpath(os.path.join(top, name)))
                except OSError:
                    pass
    return _sorted_bytewise(found)


def list_archive(paths_or_glob):
    """The inputs of an archive as (path, from_directory) pairs in input
    order: a glob pattern (expanded and sorted), a file, a directory (its
    .json files, recursively, sorted), or a list of these. A directory that
    cannot be read or holds no .json file is kept as itself, so the host
    reports it in its row."""
    if isinstance(paths_or_glob, (str, bytes, os.PathLike)):
        items = [paths_or_glob]
    else:
        items = list(paths_or_glob)
    entries = []
    for i, item in enumerate(items):
        item = os.fsdecode(os.fspath(item))
        if "\0" in item:
            ck.fail("paths[%d]" % i, "contains a NUL byte (expected a file name)")
        if not os.path.exists(item) and _glob.has_magic(item):
            matches = sorted(_glob.glob(item, recursive=True), key=os.fsencode)
            if not matches:
                ck.fail("paths[%d]" % i, "no file matches the pattern %r" % item)
        else:
            matches = [item]
        for path in matches:
            if os.path.isdir(path):
                found = _walk(path)
                if found:
                    entries.extend(zip(found, itertools.repeat(True)))
                    continue
            entries.append((path, False))
    return entries


def _is_measurement_file(path):
    """Whether a file found in a directory is one the host evaluates there (a
    session or a sample file; other kinds are passed over). A file that
    cannot be told is given to the host, which reports what is wrong."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return True
    m = _FORMAT_AT_START.match(head)
    if m:
        return m.group(1).decode("utf-8", "replace") in _MEASUREMENT_FORMATS
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except (OSError, ValueError):
        return True
    return isinstance(doc, dict) and doc.get("format") in _MEASUREMENT_FORMATS


# --- One partition, on a worker --------------------------------------------

def _columns(names):
    from .host import COLUMNS_BEFORE, COLUMNS_AFTER
    return list(COLUMNS_BEFORE) + list(names) + [n + "_mg" for n in names] + list(COLUMNS_AFTER)


def empty_frame(names):
    """The frame of no rows with the columns and dtypes of orvane.evaluate's
    for these constituent names (the meta of the Dask DataFrame)."""
    import pandas as pd
    from .host import COLUMNS_BEFORE
    columns = _columns(names)
    dtypes = {c: object for c in columns}
    for c in list(names) + [n + "_mg" for n in names] + [
            "total_mg", "flow_rate", "accepted_scan_percentage"]:
        dtypes[c] = np.float64
    dtypes["accepted_scans"] = dtypes["total_scans"] = np.int64
    assert all(c in dtypes for c in COLUMNS_BEFORE)
    frame = pd.DataFrame({c: pd.Series([], dtype=dtypes[c]) for c in columns}, columns=columns)
    frame.index = pd.Index([], dtype=np.int64, name=INDEX_NAME)
    return frame


_metas = {}


def _meta(names):
    """empty_frame(names), made once per process (every task needs it; it is
    not handed out: callers copy it)."""
    key = tuple(names)
    meta = _metas.get(key)
    if meta is None:
        meta = _metas[key] = empty_frame(names)
    return meta


_cwd_lock = threading.Lock()


class _InDirectory:
    """Relative paths are the caller's: a task runs in the caller's working
    directory (the same path on a shared file system), under a lock, as the
    working directory is the process's."""

    def __init__(self, cwd):
        self.cwd = cwd
        self.old = None

    def __enter__(self):
        if self.cwd is None:
            return self
        _cwd_lock.acquire()
        try:
            self.old = os.getcwd()
            os.chdir(self.cwd)
        except OSError as e:
            _cwd_lock.release()
            raise RuntimeError(
                "orvane: this worker has no directory %s, from which the archive's relative "
                "paths are read (%s); give absolute paths, or run from a directory every "
                "worker has at the same path" % (self.cwd, e.strerror or e)) from e
        return self

    def __exit__(self, *exc):
        if self.cwd is not None:
            try:
                os.chdir(self.old)
            finally:
                _cwd_lock.release()


class PartitionTask:
    """What one task evaluates: a partition's files, the input position of
    its first, the calibration, the constituent names and the directory of
    relative paths. One object in the task rather than a list of the files,
    which Dask would walk, element by element, on the client and on the
    scheduler, each time the graph is sent."""

    __slots__ = ("paths", "flags", "first", "calibration", "names", "cwd", "_entries")

    def __init__(self, entries, first, calibration, names, cwd):
        self._entries = tuple(entries)
        # What is pickled each time the graph is sent, made once here: the
        # paths as one text (no path holds a NUL byte) and a byte per file
        # for its flag. Pickling thousands of (path, flag) pairs was the
        # largest part of the time from .compute() to the graph's sending.
        self.paths = "\0".join(p for p, _ in self._entries)
        self.flags = bytes(1 if d else 0 for _, d in self._entries)
        self.first = first
        self.calibration = calibration
        self.names = tuple(names)
        self.cwd = cwd

    @property
    def entries(self):
        """The (path, from_directory) pairs."""
        if self._entries is None:
            self._entries = tuple(zip(self.paths.split("\0"), map(bool, self.flags))) \
                if self.flags else ()
        return self._entries

    def __getstate__(self):
        return (self.paths, self.flags, self.first, self.calibration, self.names, self.cwd)

    def __setstate__(self, state):
        self.paths, self.flags, self.first, self.calibration, self.names, self.cwd = state
        self._entries = None

    def digest(self):
        h = hashlib.sha256()
        h.update(repr((self.first, self.calibration, list(self.names), self.cwd,
                       list(self.entries))).encode("utf-8", "surrogateescape"))
        return h.hexdigest()[:24]


# The calibrations this process has read, by the name they are given under
# (as results and messages show it), the absolute path and the SHA-256 of
# the content: a file changed between two tasks is read again, never served
# from here. A handful at most (a run has one).
_parsed = {}
_parsed_lock = threading.Lock()
PARSED_KEPT = 4
# Larger files are left to the host, which refuses them with its message.
PARSED_LARGEST = 64 << 20
# The same, by the file's identity (device, inode, size, modification and
# change times) as it was when read, so that a task finds its calibration
# without reading and hashing the whole file again: taken only for a file
# that had not changed for SETTLED_NS before it was read, as a file written
# again within one tick of the file system's clock keeps its times.
_identified = {}
SETTLED_NS = 2 * 10 ** 9


def _identity(calibration, st):
    return (calibration, os.path.abspath(calibration), st.st_dev, st.st_ino, st.st_size,
            st.st_mtime_ns, st.st_ctime_ns)


def _keep(table, key, value):
    while len(table) >= PARSED_KEPT:
        del table[next(iter(table))]
    table[key] = value


def parsed_calibration(calibration):
    """The calibration file as a host.ParsedCalibration, read and checked
    once per content in this process; None when it cannot be read or is
    refused (the host's own reading then reports it)."""
    from .host import OrvaneFileError, ParsedCalibration
    try:
        st = os.stat(calibration)
    except OSError:
        return None
    with _parsed_lock:
        parsed = _identified.get(_identity(calibration, st))
    if parsed is not None:
        return parsed
    try:
        with open(calibration, "rb") as f:
            st = os.fstat(f.fileno())
            if st.st_size > PARSED_LARGEST:
                return None
            text = f.read(PARSED_LARGEST + 1)
    except OSError:
        return None
    settled = time.time_ns() - max(st.st_mtime_ns, st.st_ctime_ns) > SETTLED_NS
    key = (calibration, os.path.abspath(calibration), hashlib.sha256(text).digest())
    with _parsed_lock:
        parsed = _parsed.get(key)
        if parsed is None:
            try:
                parsed = ParsedCalibration(calibration, text)
            except (OrvaneFileError, ValueError):
                return None
            _keep(_parsed, key, parsed)
        if settled and len(text) == st.st_size:
            _keep(_identified, _identity(calibration, st), parsed)
        return parsed


def run_partition(task):
    return evaluate_partition(task.entries, task.first, task.calibration, task.names, task.cwd)


def evaluate_partition(entries, first, calibration, names, cwd=None):
    """The rows of one partition: entries are (path, from_directory) pairs,
    `first` the input position of the first, relative paths taken from `cwd`.
    The rows are orvane.evaluate's (errors="row") with the columns of
    `names`; the index is each row's input position. A calibration that
    cannot be read here fails the task (it is no file's own problem)."""
    from .files import check_calibration
    from .host import OrvaneFileError, evaluate

    meta = _meta(names)
    with _InDirectory(cwd):
        paths = [p for p, _ in entries]
        parsed = None if calibration is None else parsed_calibration(calibration)
        frame = evaluate(paths, calibration if parsed is None else parsed, errors="row")
        if not len(frame) and calibration is not None:
            # The host evaluates nothing when the calibration cannot be read.
            problem = check_calibration(calibration)
            if problem is not None:
                raise OrvaneFileError([problem], [(calibration, problem)])
        # A directory's files that are not sessions or samples are passed
        # over, as the host does in a directory it lists itself; given one by
        # one it refuses them, so only refused files need a look.
        found = {p for p, from_directory in entries if from_directory}
        if found and frame["error"].notna().any():
            other = [i for i, (f, e) in enumerate(zip(frame["file"], frame["error"]))
                     if e is not None and f in found and not _is_measurement_file(f)]
            if other:
                frame = frame.drop(frame.index[other])
    if not len(frame):
        return meta.copy()
    if list(frame.columns) != list(meta.columns):
        extra = [c for c in frame.columns if c not in meta.columns]
        if extra:
            raise ValueError("calibration: the partition starting at %s has results %s that "
                             "the first measurement's calibration has not (give one "
                             "calibration for the archive)" % (entries[0][0], ", ".join(extra)))
        frame = frame.reindex(columns=meta.columns)
    for c, have, want in zip(meta.columns, frame.dtypes, meta.dtypes):
        if have != want:
            frame[c] = frame[c].astype(want)
    position = {}
    for k, path in enumerate(paths):
        position.setdefault(path, first + k)
    frame.index = np.array([position.get(f, first) for f in frame["file"]], dtype=np.int64)
    frame.index.name = INDEX_NAME
    return frame


# --- Clusters ---------------------------------------------------------------

_local_lock = threading.Lock()
_local = {}


def local_client(workers=None):
    """A Client of a LocalCluster on this machine: `workers` worker
    processes of one thread each, listening on 127.0.0.1 only, no dashboard.
    Started once per worker count and kept until close_local_cluster() or
    the end of the interpreter."""
    import dask
    from distributed import Client, LocalCluster

    with _local_lock:
        if workers is None and _local:
            return next(iter(_local.values()))[1]
        workers = ck.count("workers", (os.cpu_count() or 1) if workers is None else workers, 1, 1024)
        if workers in _local:
            return _local[workers][1]
        if not _local:
            # Registered after distributed's own exit handlers, so it runs
            # before them: the workers are stopped while the scheduler lives.
            atexit.register(close_local_cluster)
        # The scheduler reads this when it starts: a task is given up only
        # when this many workers died while running it.
        with dask.config.set({"distributed.scheduler.allowed-failures": ALLOWED_FAILURES}):
            # Every listening socket on the loopback address: the scheduler,
            # the nannies, the workers and the small HTTP servers (health and
            # metrics) that the scheduler and workers start even without a
            # dashboard, which would otherwise listen on every interface.
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", dashboard_address=None,
                                   scheduler_kwargs={"dashboard": False,
                                                     "dashboard_address": "127.0.0.1:0"},
                                   worker_dashboard_address="127.0.0.1:0", silence_logs=40)
        # The results are fetched from the workers directly (all on this
        # machine), not passed through the scheduler.
        client = Client(cluster, set_as_default=True, direct_to_workers=True)
        _local[workers] = (cluster, client)
        return client


def close_local_cluster():
    with _local_lock:
        for cluster, client in _local.values():
            client.close()
            cluster.close()
        _local.clear()



def connect(scheduler=None, client=None, workers=None, security=None):
    """The Client to run on: `client` itself, a new Client of the scheduler
    at `scheduler` ("tcp://HOST:PORT", "tls://..." with `security`), or a
    LocalCluster of `workers` processes."""
    if client is not None:
        return client
    if scheduler is not None:
        from distributed import Client
        return Client(scheduler, security=security, set_as_default=False)
    return local_client(workers)


# Sent by value (defined in no module a worker could import), so a worker
# without the package answers with the reason instead of failing to read
# the tasks.
_PROBE_SOURCE = """
def probe():
    try:
        # Everything a task imports, so the first tasks do not wait for it.
        import pandas
        import orvane.distributed
        import orvane.host
        from orvane import _library
        _library.core()
        _library.host()
        return None
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
"""


def _make_probe():
    namespace = {"__name__": "orvane_worker_probe"}
    exec(compile(_PROBE_SOURCE, "<orvane probe>", "exec"), namespace)
    return namespace["probe"]


def check_workers(client):
    """Raises RuntimeError naming the workers that cannot import the package
    or load the libraries (which also loads them, once per worker)."""
    answers = client.run(_make_probe())
    problems = {w: a for w, a in answers.items() if a is not None}
    if problems:
        worker, problem = sorted(problems.items())[0]
        raise RuntimeError(
            "%d of %d workers cannot run the evaluation (%s: %s); install the orvane package "
            "and its libraries on every worker, or send them with ship_library(client) "
            "(batch --ship)" % (len(problems), len(answers), worker, problem))


def _worker_count(client):
    """The tasks the cluster runs at once (its workers' threads)."""
    try:
        workers = client.scheduler_info().get("workers", {})
        return max(1, sum(int(w.get("nthreads", 1)) for w in workers.values()))
    except Exception:
        return 1


# --- The computation ----------------------------------------------------------

def _names_of(calibration, entries):
    """The constituent names of the results: those of the calibration file
    (checked here, before any worker starts), or without one, those of the
    first file that evaluates."""
    from .files import check_calibration, _read
    from .host import OrvaneFileError, evaluate
    if calibration is not None:
        problem = check_calibration(calibration)
        if problem is not None:
            raise OrvaneFileError([problem], [(os.fspath(calibration), problem)])
        doc = _read(calibration)
        if doc["method"] == "gpr":
            return ["protein", "moisture", "carbohydrate", "oil"]
        return [c["name"] for c in doc["sbc_constituents"]]
    for path, from_directory in entries:
        if from_directory and not _is_measurement_file(path):
            continue
        frame = evaluate([path], None, errors="row")
        if frame["error"].isna().any():
            from .host import COLUMNS_BEFORE, COLUMNS_AFTER
            return [c for c in frame.columns[len(COLUMNS_BEFORE):-len(COLUMNS_AFTER)]
                    if not c.endswith("_mg")]
    return []


def partition(entries, partition_size=None, starts=None):
    """(first input position, entries) of each partition: partition_size
    files each, or beginning at each of `starts`."""
    if starts is None:
        starts = range(0, len(entries), partition_size)
    bounds = list(starts) + [len(entries)]
    return [(a, entries[a:b]) for a, b in zip(bounds, bounds[1:])]


def default_starts(count, workers):
    """Where the partitions of the default partitioning begin: as few as
    the cluster's threads allow, the same number for each thread and as
    even as the count allows (sizes differ by one at most), none larger than
    MAX_PARTITION. Every partition costs the run a few milliseconds of its
    own (the host reads the sessions and builds a frame on each call; the
    scheduler, the transfer and the join of the results do their part per
    partition), which on one machine of eight workers weighs more than the
    workers ending up to one partition apart: one partition per worker was
    the fastest of the plans measured, among them partitions that shrink
    towards the end of the run."""
    workers = max(1, workers)
    rounds = max(1, math.ceil(count / (workers * MAX_PARTITION)))
    parts = min(count, workers * rounds)
    return [k * count // parts for k in range(parts)]


def _fits(starts, count):
    return (isinstance(starts, list) and starts and starts[0] == 0
            and all(isinstance(s, int) and not isinstance(s, bool) for s in starts)
            and all(a < b for a, b in zip(starts, starts[1:])) and starts[-1] < count)


def _all_absolute(paths):
    if os.path is posixpath:
        return all(map(str.startswith, paths, itertools.repeat("/")))
    return all(map(os.path.isabs, paths))


class Plan:
    """The partitions of one run: what evaluate_archive computes or writes."""

    def __init__(self, paths_or_glob, calibration, partition_size=None, workers=1, starts=None):
        if calibration is not None:
            calibration = os.fsdecode(os.fspath(calibration))
            if "\0" in calibration:
                ck.fail("calibration", "contains a NUL byte (expected a file name)")
        self.calibration = calibration
        self.entries = list_archive(paths_or_glob)
        if not self.entries:
            ck.fail("paths", "no files given")
        if partition_size is not None:
            self.partition_size = ck.count("partition_size", partition_size, 1, 10 ** 9)
            self.partitions = partition(self.entries, self.partition_size)
        else:
            # A resumed run's own partitions, if they are of these files.
            if not _fits(starts, len(self.entries)):
                starts = default_starts(len(self.entries), workers)
            self.partition_size = None
            self.partitions = partition(self.entries, starts=starts)
        self.names = _names_of(calibration, self.entries)
        relative = not _all_absolute([p for p, _ in self.entries])
        if calibration is not None and not os.path.isabs(calibration):
            relative = True
        self.cwd = os.getcwd() if relative else None

    def tasks(self):
        return [PartitionTask(part, first, self.calibration, self.names, self.cwd)
                for first, part in self.partitions]

    def dataframe(self):
        """The partitions as one Dask DataFrame: one task per partition and
        nothing else (no task wrapping each result), so a worker goes from one
        partition to the next with no round trip to the scheduler between.
        The tasks are a plain graph of (run_partition, task), each sent as it
        is pickled here and opaque to the scheduler, with nothing for the
        dataframe layer's optimisations to do. The partitions run in input
        order (the scheduler's own order of independent tasks is by their
        names)."""
        import dask
        from dask.highlevelgraph import HighLevelGraph
        tasks = self.tasks()
        h = hashlib.sha256()
        for task in tasks:
            h.update(task.digest().encode("ascii"))
        name = "orvane-partition-" + h.hexdigest()[:24]
        divisions = [first for first, _ in self.partitions] + [len(self.entries) - 1]
        count = len(tasks)
        # The annotations are the layer's, taken when it is made.
        with dask.annotate(priority=lambda key: count - key[1]):
            graph = HighLevelGraph.from_collections(
                name, {(name, i): (run_partition, task) for i, task in enumerate(tasks)},
                dependencies=[])
        return _archive_frame_class()(graph, name, _meta(self.names).copy(), divisions)

    def manifest(self, format):
        digest = hashlib.sha256()
        for path, from_directory in self.entries:
            digest.update(os.fsencode(os.path.abspath(path)) + (b"\1" if from_directory else b"\0"))
        cal = None
        if self.calibration is not None:
            with open(self.calibration, "rb") as f:
                cal = hashlib.sha256(f.read()).hexdigest()
        manifest = {"format": "orvane/batch-results", "format_version": 1,
                "files": len(self.entries), "files_sha256": digest.hexdigest(),
                "calibration": None if self.calibration is None else os.path.abspath(self.calibration),
                "calibration_sha256": cal, "results": format,
                "partition_size": self.partition_size, "partitions": len(self.partitions),
                "columns": [INDEX_NAME] + _columns(self.names)}
        if self.partition_size is None:
            manifest["partition_starts"] = [first for first, _ in self.partitions]
        return manifest


def join_partitions(parts):
    """The partitions' frames (in input order) as one frame: each column
    joined once from the partitions' arrays, as orvane.evaluate builds its
    own, rather than block by block with a check of every value of a column
    that is all None (pandas's general join spends more on that than on
    joining). Partitions of other columns or dtypes are left to Dask's
    join."""
    import pandas as pd
    parts = list(parts)
    rows = [p for p in parts if len(p)]
    if len(rows) < 2:
        # No row, or one partition's: that frame itself, as Dask gives it.
        return rows[0] if rows else parts[0] if parts else parts
    first = rows[0]
    columns = list(first.columns)
    same = len(set(columns)) == len(columns) and all(
        isinstance(t, np.dtype) for t in first.dtypes) and all(
        list(p.columns) == columns and p.index.name == first.index.name for p in rows[1:])
    if same:
        # The dtypes compared on the arrays themselves (a frame's dtypes
        # are a Series made on each call).
        arrays = [[_column_array(p, k) for p in rows] for k in range(len(columns))]
        same = all(isinstance(a, np.ndarray) and a.dtype == column[0].dtype
                   for column in arrays for a in column)
    if not same:
        from dask.dataframe.core import finalize
        return finalize(parts)
    data = {c: np.concatenate(column) for c, column in zip(columns, arrays)}
    index = pd.Index(np.concatenate([p.index.to_numpy() for p in rows]), name=first.index.name)
    # In the dict's order (columns= has pandas reindex a Series of the arrays).
    return pd.DataFrame(data, index=index, copy=False)


def _column_array(frame, k):
    """The values of a frame's column k, without a Series made for it where
    pandas offers that."""
    get = getattr(frame, "_get_column_array", None)
    if get is not None:
        try:
            return get(k)
        except (TypeError, IndexError):
            pass
    return frame.iloc[:, k].to_numpy()


def _fetching_client(frame, kwargs):
    """The Client a .compute() of `frame` with these arguments runs on, when
    it is one whose results compute_fetching can take (a blocking Client
    called from outside any task, no option but the scheduler and the
    graph's optimisation); None otherwise, for Dask's own way."""
    if set(kwargs) - {"scheduler", "optimize_graph"}:
        return None
    try:
        from dask.base import get_scheduler
        from distributed import Client
        from distributed.worker import thread_state
    except ImportError:
        return None
    if getattr(thread_state, "key", None):
        return None
    try:
        schedule = get_scheduler(scheduler=kwargs.get("scheduler"), collections=[frame])
    except ValueError:
        return None
    client = getattr(schedule, "__self__", None)
    if (not isinstance(client, Client) or getattr(schedule, "__func__", None) is not Client.get
            or client.asynchronous):
        return None
    return client


def compute_fetching(frame, client, optimize_graph=True):
    """frame.compute() on `client`, each partition fetched as soon as its
    task ends (rather than all of them once the last has ended), so only
    the last partition's transfer comes after the last task; then joined.
    A partition in hand is released at once: the cluster keeps no result
    that was taken. A task that failed ends the wait for the others, whose
    fetches are given up, and raises its error."""
    from dask.base import collections_to_dsk
    dsk = collections_to_dsk([frame], optimize_graph)
    futures = client.get(dsk, frame.__dask_keys__(), sync=False)
    try:
        parts = client.sync(_gather_each, client, futures)
    finally:
        for future in futures:
            future.release()
    return join_partitions(parts)


async def _gather_each(client, futures):
    import asyncio
    parts = [None] * len(futures)

    async def fetch(i, future):
        # The client's gather waits for the task, fetches its result (from
        # the worker itself on a client of direct_to_workers) and asks for
        # it again if the worker that held it is gone.
        parts[i], = await client.gather([future], asynchronous=True)
        future.release()

    pending = [asyncio.ensure_future(fetch(i, f)) for i, f in enumerate(futures)]
    try:
        done, _ = await asyncio.wait(pending, return_when=asyncio.FIRST_EXCEPTION)
        for task in done:
            if task.exception() is not None:
                raise task.exception()
    finally:
        for task in pending:
            task.cancel()
    return parts


_archive_frame = []


def _archive_frame_class():
    """ArchiveFrame: a Dask DataFrame whose .compute() fetches each
    partition as its task ends (compute_fetching, on a distributed Client)
    and joins them with join_partitions (everything made from it is a plain
    Dask DataFrame). Made on first use, so that importing this module does
    not import Dask."""
    if not _archive_frame:
        import dask.dataframe as dd

        class ArchiveFrame(dd.DataFrame):
            def __dask_postcompute__(self):
                return join_partitions, ()

            def compute(self, **kwargs):
                client = _fetching_client(self, kwargs)
                if client is None:
                    return super().compute(**kwargs)
                return compute_fetching(self, client, kwargs.get("optimize_graph", True))

        ArchiveFrame.__module__ = __name__
        ArchiveFrame.__qualname__ = ArchiveFrame.__name__
        _archive_frame.append(ArchiveFrame)
    return _archive_frame[0]


def __getattr__(name):
    # orvane.distributed.ArchiveFrame, as pickle finds it by name.
    if name == "ArchiveFrame":
        return _archive_frame_class()
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def part_name(index, format):
    return "part-%05d%s" % (index, FORMATS[format])


# --- Result files -------------------------------------------------------------

def _json_value(v):
    if isinstance(v, (float, np.floating)):
        v = float(v)
        if math.isnan(v):
            return "NaN"
        if math.isinf(v):
            return "Infinity" if v > 0 else "-Infinity"
        return v
    if isinstance(v, (np.integer,)):
        return int(v)
    if isinstance(v, tuple):
        return [_json_value(x) for x in v]
    return v


def render_partition(frame, format):
    """A partition's rows as the text of its file: CSV with a header (codes
    as numbers separated by spaces, their meanings by "; ") or JSON lines
    (NaN as "NaN", as in the project's files). Floats are written in their
    shortest exact form, so they read back to the same bits."""
    columns = [INDEX_NAME] + list(frame.columns)
    if format == "jsonl":
        lines = []
        for index, row in zip(frame.index, frame.itertuples(index=False, name=None)):
            lines.append(json.dumps(dict(zip(columns, [int(index)] + [_json_value(v) for v in row])),
                                    ensure_ascii=False, allow_nan=False))
        return "".join(line + "\n" for line in lines)
    out = frame.copy()
    out["codes"] = [" ".join(str(c) for c in codes) for codes in out["codes"]]
    out["code_meanings"] = ["; ".join(m) for m in out["code_meanings"]]
    for c in out.columns:
        if out[c].dtype == np.float64:
            out[c] = [_csv_float(v) for v in out[c]]
    return out.to_csv(index=True, index_label=INDEX_NAME, lineterminator="\n", na_rep="")


def render_task(task, format):
    """The text of a partition's results file, evaluated here."""
    return render_partition(run_partition(task), format)


def _csv_float(v):
    v = float(v)
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "Infinity" if v > 0 else "-Infinity"
    return repr(v)


def read_results(directory):
    """The written results of a run as one pandas DataFrame in input order
    (the partitions present; CSV codes read back as tuples of numbers)."""
    import pandas as pd
    with open(os.path.join(directory, MANIFEST), encoding="utf-8") as f:
        manifest = json.load(f)
    frames = []
    for i in range(manifest["partitions"]):
        path = os.path.join(directory, part_name(i, manifest["results"]))
        if not os.path.exists(path):
            continue
        if manifest["results"] == "jsonl":
            with open(path, encoding="utf-8") as f:
                rows = [json.loads(line) for line in f if line.strip()]
            frame = pd.DataFrame(rows, columns=manifest["columns"])
            for c in frame.columns:
                if c in ("codes", "code_meanings"):
                    frame[c] = [tuple(v) for v in frame[c]]
        else:
            frame = pd.read_csv(path, keep_default_na=False, na_values=[], dtype=str)
            frame[INDEX_NAME] = frame[INDEX_NAME].astype(np.int64)
            for c in ("accepted_scans", "total_scans"):
                frame[c] = frame[c].astype(np.int64)
            # An empty field is None, but for the path of a measurement,
            # which the host gives as "" (a file's row of errors has None).
            failed = frame["error"] != ""
            for c in ("path", "sample", "method", "calibration", "error"):
                frame[c] = [None if v == "" and (c != "path" or bad) else v
                            for v, bad in zip(frame[c], failed)]
            frame["codes"] = [tuple(int(c) for c in v.split()) for v in frame["codes"]]
            frame["code_meanings"] = [tuple(v.split("; ")) if v else () for v in frame["code_meanings"]]
        frames.append(frame)
    if not frames:
        return pd.DataFrame(columns=manifest["columns"]).set_index(INDEX_NAME)
    frame = pd.concat(frames, ignore_index=True).set_index(INDEX_NAME)
    floats = [c for c in frame.columns if c not in ("file", "path", "sample", "method", "calibration",
                                                    "codes", "code_meanings", "error",
                                                    "accepted_scans", "total_scans")]
    special = {"NaN": np.nan, "Infinity": np.inf, "-Infinity": -np.inf}
    for c in floats:
        frame[c] = np.array([special[v] if isinstance(v, str) and v in special else float(v)
                             for v in frame[c]], dtype=np.float64)
    return frame


def _write_atomically(path, text):
    from ._output import write_atomically
    write_atomically(path, text)


def _prepare_directory(directory, manifest):
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, MANIFEST)
    if os.path.exists(path):
        try:
            with open(path, encoding="utf-8") as f:
                old = json.load(f)
        except (OSError, ValueError) as e:
            raise ResultsDirectoryError("%s: cannot be read (%s)" % (path, e))
        if old != manifest:
            differ = sorted(k for k in set(old) | set(manifest) if old.get(k) != manifest.get(k))
            raise ResultsDirectoryError(
                "%s: holds the results of another run (%s differ); give an empty directory "
                "or the same files, calibration and partition size" % (directory, ", ".join(differ)))
    else:
        _write_atomically(path, json.dumps(manifest, indent=1) + "\n")
    for name in os.listdir(directory):
        # A temporary file of a run that died while writing it.
        if name.startswith(".part-") and name.endswith(".tmp"):
            try:
                os.remove(os.path.join(directory, name))
            except OSError:
                pass


class _StderrProgressBar:
    """Dask's text progress bar, drawn on standard error."""

    @staticmethod
    def start(futures, client):
        from distributed.diagnostics.progressbar import TextProgressBar

        class Bar(TextProgressBar):
            def _draw_bar(self, remaining, all, **kwargs):
                frac = (1 - remaining / all) if all else 1.0
                sys.stderr.write("\r[{0:<{1}}] | {2}% Completed | {3}".format(
                    "#" * int(self.width * frac), self.width, int(100 * frac),
                    _format_time(self.elapsed)))
                sys.stderr.flush()

            def _draw_stop(self, **kwargs):
                sys.stderr.write("\33[2K\r")
                sys.stderr.flush()

        def run():
            try:
                Bar(futures, scheduler=client.scheduler.address, loop=client.loop)
            except Exception:
                pass
        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        return thread


def _format_time(t):
    from dask.utils import format_time
    return format_time(t)


# --- The entry point ----------------------------------------------------------

def evaluate_archive(paths_or_glob, calibration, client=None, *, scheduler=None, workers=None,
                     partition_size=None, write=None, format="csv", progress=False,
                     retries=RETRIES, security=None):
    """The measurements of an archive evaluated on a Dask cluster.

    paths_or_glob: a directory, a glob pattern, a file or a list of them (the
    order of the rows is the order of the files: a directory's sorted as the
    host sorts them). calibration: the calibration file every session is
    evaluated with (None: each session's own, and then every session must
    give the same constituents). client / scheduler / workers: the cluster
    (see connect()). partition_size: files per task (default: the same
    number of partitions for each of the cluster's threads, each of up to
    MAX_PARTITION files, see default_starts).

    Without write=: a Dask DataFrame with the columns and dtypes of
    orvane.evaluate(..., errors="row"), its index the input position of each
    row's file (known divisions); .compute() gives the rows in input order.

    With write=DIR: the partitions are computed, each written as it arrives
    to DIR/part-NNNNN.csv (format="csv") or .jsonl (format="jsonl"),
    skipping the ones a previous run on DIR wrote; returns the list of the
    partition files. progress=True draws Dask's progress bar on standard
    error.
    """
    if format not in FORMATS:
        ck.fail("format", "unknown value (expected csv or jsonl, found %r)" % (format,))
    retries = ck.count("retries", retries, 0, 1000)
    if write is None:
        c = connect(scheduler, client, workers, security)
        check_workers(c)
        plan = Plan(paths_or_glob, calibration, partition_size, _worker_count(c))
        import dask
        with dask.annotate(retries=retries):
            return plan.dataframe()
    return _write(paths_or_glob, calibration, client, scheduler, workers, partition_size,
                  os.fspath(write), format, progress, retries, security)


def _write(paths_or_glob, calibration, client, scheduler, workers, partition_size, directory,
           format, progress, retries, security):
    from distributed import as_completed

    # The partitions are part of what a resumed run must repeat, so they do
    # not depend on the cluster unless the caller leaves them open and the
    # directory is new.
    existing = {}
    manifest_path = os.path.join(directory, MANIFEST)
    if partition_size is None and os.path.exists(manifest_path):
        try:
            with open(manifest_path, encoding="utf-8") as f:
                existing = json.load(f)
        except (OSError, ValueError):
            existing = {}
        if not isinstance(existing, dict):
            existing = {}
    c = None
    if partition_size is None and isinstance(existing.get("partition_starts"), list):
        plan = Plan(paths_or_glob, calibration, None, starts=existing["partition_starts"])
    elif partition_size is None and isinstance(existing.get("partition_size"), int):
        plan = Plan(paths_or_glob, calibration, existing["partition_size"])
    elif partition_size is None:
        c = connect(scheduler, client, workers, security)
        plan = Plan(paths_or_glob, calibration, None, _worker_count(c))
    else:
        plan = Plan(paths_or_glob, calibration, partition_size)
    _prepare_directory(directory, plan.manifest(format))
    outputs = [os.path.join(directory, part_name(i, format)) for i in range(len(plan.partitions))]
    todo = [i for i, path in enumerate(outputs) if not os.path.exists(path)]
    write_archive.last = {"partitions": len(outputs), "written": len(todo),
                          "skipped": len(outputs) - len(todo)}
    if not todo:
        return outputs
    if c is None:
        c = connect(scheduler, client, workers, security)
    check_workers(c)
    import dask
    # One task per partition evaluates it and makes the text of its file on
    # the worker, so the process that writes the files only writes them.
    render = dask.delayed(render_task, pure=True)
    every = plan.tasks()
    tasks = []
    for k, i in enumerate(todo):
        # In input order.
        with dask.annotate(priority=len(todo) - k):
            tasks.append(render(every[i], format, dask_key_name="orvane-partition-%s-%s"
                                % (format, every[i].digest())))
    futures = c.compute(tasks, retries=retries)
    where = {f.key: i for f, i in zip(futures, todo)}
    if progress:
        _StderrProgressBar.start(futures, c)
    failures = []
    for future in as_completed(futures, loop=c.loop):
        i = where[future.key]
        try:
            text = future.result()
        except Exception as e:  # noqa: BLE001 - the others are still written
            failures.append((i, e))
            continue
        _write_atomically(outputs[i], text)
        future.release()
    if failures:
        i, e = failures[0]
        raise RuntimeError("%d of %d partitions failed (the first, %s: %s); run again to "
                           "evaluate only those" % (len(failures), len(todo), outputs[i], e)) from e
    return outputs


def write_archive(paths_or_glob, calibration, directory, **kwargs):
    """evaluate_archive(..., write=directory); write_archive.last then holds
    how many partitions there are, were written now and were already there."""
    return evaluate_archive(paths_or_glob, calibration, write=directory, **kwargs)


write_archive.last = {}


# --- python3 -m orvane batch ----------------------------------------------------

def add_batch_parser(sub):
    p = sub.add_parser("batch", help="re-evaluate an archive on a Dask cluster, results per partition")
    p.add_argument("archive", nargs="+", help="directories, files or glob patterns")
    p.add_argument("--calibration", help="evaluate every session with this calibration")
    p.add_argument("--scheduler", help="the scheduler of a running cluster (tcp://HOST:PORT)")
    p.add_argument("--workers", type=int,
                   help="worker processes of the local cluster (default: one per core)")
    p.add_argument("--partition-size", type=int, help="files per task")
    p.add_argument("--format", choices=sorted(FORMATS), default="csv")
    p.add_argument("--ship", action="store_true",
                   help="send the package and this machine's libraries to the workers first")
    p.add_argument("-o", "--output", required=True, help="the results directory")
    p.set_defaults(run=batch_command)
    return p


def batch_command(args):
    """Exit status as `orvane analyse`'s: 0 nothing raised, 1 codes raised,
    2 some file could not be read (its row holds the message) or the run failed."""
    from .host import OrvaneFileError
    if args.scheduler and args.workers is not None:
        sys.stderr.write("orvane: batch: --workers is for the local cluster; a running "
                         "cluster (--scheduler) has its own workers\n")
        return 2
    try:
        client = None
        if args.ship:
            client = connect(args.scheduler, None, args.workers)
            ship_library(client)
        outputs = evaluate_archive(
            args.archive, args.calibration, client=client, scheduler=args.scheduler,
            workers=args.workers,
            partition_size=args.partition_size, write=args.output, format=args.format,
            progress=sys.stderr.isatty())
        frame = read_results(args.output)
    except (OrvaneFileError, ResultsDirectoryError, ValueError, RuntimeError, OSError) as e:
        sys.stderr.write("orvane: batch: %s\n" % e if not isinstance(e, OrvaneFileError)
                         else "%s\n" % e)
        return 2
    finally:
        close_local_cluster()
    errors = frame["error"].dropna() if len(frame) else []
    for message in errors:
        sys.stderr.write("%s\n" % message)
    last = write_archive.last
    measured = len(frame) - len(errors)
    sys.stderr.write("orvane: batch: %d measurements, %d files with errors; %d partitions in %s "
                     "(%d written now, %d already there)\n"
                     % (measured, len(errors), len(outputs), args.output,
                        last.get("written", 0), last.get("skipped", 0)))
    if len(errors):
        return 2
    return 1 if any(len(c) for c in frame["codes"]) else 0


# --- Shipping the package and the libraries to the workers of a cluster ---------

# The plugin is sent by value (its class is defined in no module a worker
# could import): a worker that joins later receives every plugin before any
# has run, so it must be readable before the package zip is on its path.
_PLUGIN_SOURCE = r'''
import hashlib
import os
import sys

from distributed.diagnostics.plugin import WorkerPlugin


def core_name():
    return "orvane_x64_win64.dll" if sys.platform == "win32" else "liborvane.so"


def host_name():
    return "orvane_host_x64_win64.dll" if sys.platform == "win32" else "liborvane_host.so"


class LibraryFiles(WorkerPlugin):
    """The libraries and headers of the machine that sent them: on every
    worker, present and future, written below the worker's local directory
    (laid out as in the build tree, so the host library finds the
    calculation library beside it), checked against their SHA-256 and named
    in ORVANE_LIBRARY, ORVANE_HOST_LIBRARY, ORVANE_HEADER and
    ORVANE_HOST_HEADER before the worker's first evaluation."""

    name = "orvane-libraries"

    def __init__(self, files):
        # files: relative path -> bytes
        self.files = dict(files)
        self.digests = {k: hashlib.sha256(v).hexdigest() for k, v in self.files.items()}

    def setup(self, worker):
        tag = hashlib.sha256("".join(sorted(self.digests.values())).encode()).hexdigest()[:16]
        root = os.path.join(worker.local_directory, "orvane-" + tag)
        for relative, data in self.files.items():
            if hashlib.sha256(data).hexdigest() != self.digests[relative]:
                raise RuntimeError("orvane: %s arrived damaged" % relative)
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            temporary = "%s.%d.tmp" % (path, os.getpid())
            with open(temporary, "wb") as f:
                f.write(data)
            os.replace(temporary, path)
        os.environ["ORVANE_LIBRARY"] = os.path.join(root, "src", core_name())
        os.environ["ORVANE_HOST_LIBRARY"] = os.path.join(root, "cli", host_name())
        os.environ["ORVANE_HEADER"] = os.path.join(root, "include", "orvane.h")
        os.environ["ORVANE_HOST_HEADER"] = os.path.join(root, "cli", "host_api.h")
'''


def _plugin_namespace():
    namespace = {"__name__": "orvane_worker_plugin"}
    exec(compile(_PLUGIN_SOURCE, "<orvane worker plugin>", "exec"), namespace)
    return namespace


def library_files_plugin(files):
    """The worker plugin carrying `files` (relative path -> bytes)."""
    return _plugin_namespace()["LibraryFiles"](files)


def _core_name():
    return "orvane_x64_win64.dll" if sys.platform == "win32" else "liborvane.so"


def _host_name():
    return "orvane_host_x64_win64.dll" if sys.platform == "win32" else "liborvane_host.so"


def _library_files():
    from . import _library
    _library.core()
    _library.host()
    paths = _library.loaded_paths()
    files = {}
    core = os.path.realpath(paths["core"])
    with open(core, "rb") as f:
        data = f.read()
    # The calculation library under each of its names (the host library
    # asks for it by its versioned name).
    names = {_core_name(), os.path.basename(core)}
    folder = os.path.dirname(os.path.abspath(paths["core"]))
    for name in os.listdir(folder):
        if os.path.realpath(os.path.join(folder, name)) == core:
            names.add(name)
    for name in names:
        files["src/" + name] = data
    with open(os.path.realpath(paths["host"]), "rb") as f:
        files["cli/" + _host_name()] = f.read()
    files["include/orvane.h"] = _library._header(
        "ORVANE_HEADER", paths["core"], ["include/orvane.h"]).encode("utf-8")
    files["cli/host_api.h"] = _library._header(
        "ORVANE_HOST_HEADER", paths["host"], ["cli/host_api.h"]).encode("utf-8")
    return files


def package_zip(directory):
    """The orvane package's Python files, subpackages included, as one zip in `directory` (for
    client.upload_file); returns its path."""
    import zipfile
    package = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(directory, "orvane-package.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        # The subpackages too (orvane.calibration), in a fixed order.
        for root, dirs, files in os.walk(package):
            dirs[:] = sorted(d for d in dirs if d != "__pycache__")
            for name in sorted(files):
                if name.endswith(".py"):
                    relative = os.path.relpath(os.path.join(root, name), package)
                    z.write(os.path.join(root, name),
                            "orvane/" + relative.replace(os.sep, "/"))
    return path


def ship_library(client, package=True):
    """Makes every worker of the client's cluster, and every worker that
    joins it later, able to run the evaluation without an installation of
    its own: the orvane package (uploaded as a zip, put first on the
    workers' sys.path; package=False when the workers have it installed)
    and this machine's libraries and headers (library_files_plugin). The workers
    must be of the same platform as this machine, and this must run before
    their first evaluation (a library, once loaded, stays)."""
    import tempfile
    if package:
        with tempfile.TemporaryDirectory() as d:
            client.upload_file(package_zip(d))
    client.register_worker_plugin(library_files_plugin(_library_files()))
