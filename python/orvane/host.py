"""The project's files read, evaluated and rendered by the host's own code
(liborvane_host), so the package gives the program's messages and results."""
import atexit
from dataclasses import dataclass
from itertools import repeat
import os
import queue
import threading

import numpy as np

from . import _checks as ck
from ._library import host as _host
from .core import Code, codes_of, code_meaning

FORMATS = {"table": 0, "json": 1, "csv": 2}


class OrvaneFileError(ValueError):
    """Some input file could not be read; `messages` are the host's one-line
    messages, `rejected` (file, message) pairs."""

    def __init__(self, messages, rejected=()):
        super().__init__("\n".join(messages))
        self.messages = tuple(messages)
        self.rejected = tuple(rejected)


def _text(ffi, ptr):
    return "" if ptr == ffi.NULL else ffi.string(ptr).decode("utf-8", "replace")


def _array(ffi, ptr, count):
    if count == 0:
        return np.zeros(0)
    return np.frombuffer(ffi.buffer(ptr, 8 * count), dtype=np.float64).copy()


@dataclass(frozen=True)
class Session:
    file: str
    description: str
    calibration_file: str
    method: str
    names: tuple
    pixel_axis: np.ndarray
    calibration_axis: np.ndarray
    first_pixel: int
    last_pixel: int
    smoothing_lambda: float
    dark_scans: np.ndarray
    reference_scans: np.ndarray
    reference_hardware: np.ndarray
    dark_spectrum: np.ndarray
    reference_spectrum: np.ndarray
    dark_min: float
    dark_max: float
    reference_max: float
    reference_codes: tuple


@dataclass(frozen=True)
class Measurement:
    file: str
    path: str
    name: str
    session: int
    names: tuple
    milligrams: np.ndarray
    percentages: np.ndarray
    total_milligrams: float
    flow_rate: float
    sample_scan_count: int
    accepted_scan_count: int
    accepted_scan_percentage: float
    codes: tuple
    scan_percentages: np.ndarray
    sample_scans: np.ndarray
    sample_hardware: np.ndarray


class Analysis:
    """What `orvane analyse PATHS... [--calibration C]` makes of its files."""

    def __init__(self, paths, calibration=None, jobs=1, _results_only=False):
        if isinstance(paths, (str, os.PathLike)):
            paths = [paths]
        paths = [os.fspath(p) for p in paths]
        jobs = ck.count("jobs", jobs, 1, 256)
        self._ffi, self._lib = _host()
        ffi = self._ffi
        if any("\0" in p for p in paths):
            i = next(i for i, p in enumerate(paths) if "\0" in p)
            ck.fail("paths[%d]" % i, "contains a NUL byte (expected a file name)")
        if calibration is not None and "\0" in os.fspath(calibration):
            ck.fail("calibration", "contains a NUL byte (expected a file name)")
        # The paths in one block, each ended by its NUL byte, and an array of
        # where each begins (a batch may name thousands of files).
        encoded = [os.fsencode(p) for p in paths]
        text = ffi.new("char[]", b"\0".join(encoded) + b"\0")
        starts = np.zeros(max(len(paths), 1), dtype=np.uintp)
        if paths:
            np.cumsum(np.fromiter(map(len, encoded), dtype=np.uintp, count=len(paths))[:-1] + 1,
                      out=starts[1:])
        starts += int(ffi.cast("uintptr_t", text))
        keep = (text, starts)
        array = ffi.cast("char **", starts.ctypes.data) if paths else ffi.new("char *[]", [ffi.NULL])
        cal = ffi.NULL if calibration is None else ffi.new("char[]", os.fsencode(calibration))
        # Results only: the library lets each sample file's data go once it
        # is evaluated (no Measurement views then).
        analyse = (self._lib.orvane_host_analyse_results if _results_only
                   else self._lib.orvane_host_analyse)
        self._results_only = _results_only
        if isinstance(calibration, ParsedCalibration) and _results_only:
            handle = self._lib.orvane_host_analyse_calibrated(array, len(paths),
                                                              calibration._handle, jobs)
        else:
            handle = analyse(array, len(paths), cal, jobs)
        if handle == ffi.NULL:
            raise MemoryError("orvane: out of memory")
        if _results_only:
            # Nothing of it is kept by the caller: freed on a thread of its own.
            self._handle = ffi.gc(handle, lambda h, free=self._lib.orvane_host_free,
                                  release=_release: release(free, h))
        else:
            self._handle = ffi.gc(handle, self._lib.orvane_host_free)
        self.status = int(self._lib.orvane_host_status(handle))
        self.errors = _text(ffi, self._lib.orvane_host_errors(handle))
        self.rejected = tuple(
            (_text(ffi, self._lib.orvane_host_rejected_file(handle, i)),
             _text(ffi, self._lib.orvane_host_rejected_message(handle, i)))
            for i in range(self._lib.orvane_host_rejected_count(handle)))
        self.sessions = tuple(self._session(i) for i in range(self._lib.orvane_host_session_count(handle)))
        self.measurement_count = int(self._lib.orvane_host_measurement_count(handle))
        self._measurements = None

    @property
    def measurements(self):
        """Every measurement with its data, made on first use (evaluate()
        reads only the results)."""
        if self._results_only:
            raise RuntimeError("orvane: an analysis of results only has no measurement views")
        if self._measurements is None:
            self._measurements = tuple(self._measurement(i) for i in range(self.measurement_count))
        return self._measurements

    def render(self, format="json"):
        """The results as the program prints them; None when it prints none."""
        ptr = self._lib.orvane_host_render(self._handle, FORMATS[format])
        return None if ptr == self._ffi.NULL else self._ffi.string(ptr).decode("utf-8")

    def sample_spectrum(self, index):
        n = self.sessions[self.measurements[index].session].pixel_axis.shape[0]
        out = np.zeros(n)
        if self._lib.orvane_host_sample_spectrum(self._handle, index,
                                                 self._ffi.from_buffer("double[]", out)) != 0:
            raise IndexError(index)
        return out

    def _session(self, i):
        ffi = self._ffi
        v = ffi.new("orvane_host_session *")
        self._lib.orvane_host_get_session(self._handle, i, v)
        n, r = v.pixel_count, v.reference_scan_count
        return Session(
            _text(ffi, v.file), _text(ffi, v.description), _text(ffi, v.calibration_file),
            _text(ffi, v.method), tuple(_text(ffi, v.names[k]) for k in range(v.constituent_count)),
            _array(ffi, v.pixel_axis, n), _array(ffi, v.calibration_axis, n), v.first_pixel,
            v.last_pixel, v.smoothing_lambda, _array(ffi, v.dark_scans, r * n).reshape(r, n),
            _array(ffi, v.reference_scans, r * n).reshape(r, n), _array(ffi, v.reference_hardware, 23),
            _array(ffi, v.dark_spectrum, n), _array(ffi, v.reference_spectrum, n), v.dark_min,
            v.dark_max, v.reference_max,
            codes_of(v.reference_codes[k] for k in range(v.reference_code_count)))

    def _measurement(self, i):
        ffi = self._ffi
        v = ffi.new("orvane_host_measurement *")
        self._lib.orvane_host_get_measurement(self._handle, i, v)
        c, m = v.constituent_count, v.sample_scan_count
        n = self.sessions[v.session].pixel_axis.shape[0]
        return Measurement(
            _text(ffi, v.file), _text(ffi, v.path), _text(ffi, v.name), v.session,
            self.sessions[v.session].names, _array(ffi, v.milligrams, c),
            _array(ffi, v.percentages, c), v.total_milligrams, v.flow_rate, m,
            v.accepted_scan_count, v.accepted_scan_percentage,
            codes_of(v.codes[k] for k in range(v.code_count)),
            _array(ffi, v.scan_percentages, v.scan_rows * c).reshape(v.scan_rows, c),
            _array(ffi, v.sample_scans, m * n).reshape(m, n), _array(ffi, v.sample_hardware, 23))


class _Releaser:
    """Frees analyses on a thread of its own: a batch of thousands of files
    takes milliseconds to free, which its caller need not wait for. At most
    `pending` wait at a time (beyond that the caller frees its own), and all
    are freed before the interpreter exits."""

    def __init__(self, pending=2):
        self._pending = pending
        self._forget()

    def _forget(self):
        # Also in the child after a fork, where the parent's thread is not.
        self._lock = threading.Lock()
        self._idle = threading.Condition(self._lock)
        self._queue = None
        self._thread = None
        self._waiting = 0
        self._closed = False

    def __call__(self, free, handle):
        with self._lock:
            later = not self._closed and self._waiting < self._pending
            if later and self._thread is None:
                self._queue = queue.SimpleQueue()
                thread = threading.Thread(target=self._run, args=(self._queue,),
                                          name="orvane-release", daemon=True)
                try:
                    thread.start()
                    self._thread = thread
                except RuntimeError:  # no new thread now (the interpreter exits)
                    later = False
            if later:
                self._waiting += 1
                self._queue.put((free, handle))
        if not later:
            free(handle)

    def _run(self, work):
        while True:
            item = work.get()
            if item is None:
                return
            try:
                item[0](item[1])
            finally:
                with self._lock:
                    self._waiting -= 1
                    self._idle.notify_all()

    def flush(self):
        """Returns once every analysis handed over so far is freed."""
        with self._lock:
            while self._waiting:
                self._idle.wait()

    def close(self):
        """Frees what waits, and from now on every analysis on its caller."""
        with self._lock:
            self._closed = True
            thread, work, self._thread = self._thread, self._queue, None
        if thread is not None:
            work.put(None)
            thread.join()


_release = _Releaser()
atexit.register(_release.close)
if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_release._forget)


class ParsedCalibration:
    """A calibration read once, from the text of its file (bytes), for many
    evaluations: evaluate(paths, parsed) gives what evaluate(paths, name)
    gives for a file `name` holding `text`, without reading it again. As a
    path it is `name`."""

    def __init__(self, name, text):
        self._ffi, self._lib = _host()
        ffi = self._ffi
        self.name = os.fsdecode(os.fspath(name))
        if "\0" in self.name:
            ck.fail("calibration", "contains a NUL byte (expected a file name)")
        message = ffi.new("char[]", 1024)
        handle = self._lib.orvane_host_parse_calibration(os.fsencode(self.name), text, len(text),
                                                         message, 1024)
        if handle == ffi.NULL:
            problem = _text(ffi, message)
            raise OrvaneFileError([problem], [(self.name, problem)])
        self._handle = ffi.gc(handle, self._lib.orvane_host_free_calibration)

    def __fspath__(self):
        return self.name


def analyse(paths, calibration=None, jobs=1):
    return Analysis(paths, calibration, jobs)


COLUMNS_BEFORE = ("file", "path", "sample", "method", "calibration")
COLUMNS_AFTER = ("total_mg", "flow_rate", "accepted_scans", "total_scans",
                 "accepted_scan_percentage", "codes", "code_meanings", "error")


def evaluate(paths, calibration=None, jobs=1, errors="raise"):
    """Every measurement of the files as a pandas DataFrame, one row each in
    input order: the results per constituent (percent, and "<name>_mg"),
    total milligrams, flow rate, accepted and total scans, and the codes.

    errors="raise" raises OrvaneFileError with the host's messages when a
    file cannot be read or a bad sample was left out of its session (the
    program's exit status 2); errors="row" gives such a file or sample a row
    of its own with the message in "error" (at its place in the input
    order)."""
    import pandas as pd

    if errors not in ("raise", "row"):
        raise ValueError('errors: unknown value (expected "raise" or "row", found %r)' % (errors,))
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    paths = [os.fspath(p) for p in paths]
    a = Analysis(paths, calibration, jobs, _results_only=True)
    lines = [line for line in a.errors.splitlines() if line]
    if a.rejected and errors == "raise":
        raise OrvaneFileError(lines, a.rejected)
    # A failure of the run as a whole (an unreadable --calibration file) is no
    # row of any one file: it is raised whatever `errors` says.
    if a.status == 2 and not a.rejected and not a.measurement_count:
        raise OrvaneFileError(lines, [(os.fspath(calibration), lines[-1])] if calibration and lines
                              else [])
    names = []
    for s in a.sessions:
        for n in s.names:
            if n not in names:
                names.append(n)
    place = _Places(paths)
    columns = list(COLUMNS_BEFORE) + names + [n + "_mg" for n in names] + list(COLUMNS_AFTER)
    rows = _result_rows(a, names, place, errors == "row")
    if len(set(columns)) == len(columns) and rows[0]:
        # Every column is an array of its own, made for this frame (in the
        # dict's order: columns= would have pandas reindex a Series of
        # the arrays, which costs more than the frame of a few rows).
        return pd.DataFrame(dict(zip(columns, rows[1])), copy=False)
    # Columns of the same name (a constituent called "file"), or no row.
    frame = pd.DataFrame(list(zip(*rows[1])) if rows[0] else [], columns=columns)
    if len(frame):
        frame["accepted_scans"] = frame["accepted_scans"].astype("int64")
        frame["total_scans"] = frame["total_scans"].astype("int64")
    return frame


def _objects(values):
    """A 1-d array of Python objects (tuples stay elements)."""
    out = np.empty(len(values), dtype=object)
    for i, v in enumerate(values):
        out[i] = v
    return out


def _text_column(a, column, count):
    """The host's text column (0 file, 1 path, 2 name) of the measurements,
    as an array of `count` objects, None after them."""
    ffi, lib = a._ffi, a._lib
    size = ffi.new("size_t *")
    ptr = lib.orvane_host_text_column(a._handle, column, size)
    if ptr == ffi.NULL:
        raise MemoryError("orvane: out of memory")
    n = a.measurement_count
    out = np.empty(count, dtype=object)
    if n and size[0] == n:
        out[:n] = ""  # every text empty (the paths of sample files)
    elif n:
        out[:n] = ffi.buffer(ptr, size[0])[:].decode("utf-8", "replace").split("\0")[:n]
    return out


def _result_rows(a, names, place, with_rejected):
    """(row count, the columns in order) of evaluate's frame. This runs on one
    thread after the evaluation threads, so it does nothing per measurement
    in Python: the host writes the columns into the arrays, and what is per
    row (the codes, the place of the file) is made once per kind."""
    ffi, lib = a._ffi, a._lib
    n = a.measurement_count
    rejected = a.rejected if with_rejected else ()
    m = len(rejected)
    count = n + m
    width = len(names)
    position = {name: k for k, name in enumerate(names)}
    column_start, column_of = [], []
    for s in a.sessions:
        column_start.append(len(column_of))
        column_of += [position[name] for name in s.names]
    per_name = np.empty((2 * width, count))  # the percentages, then the milligrams
    floats = np.empty((3, count))  # total_mg, flow_rate, accepted_scan_percentage
    scans = np.empty((2, count), dtype=np.int64)  # accepted, total
    session = np.empty(n, dtype=np.uint32)
    same_codes = np.empty(n, dtype=np.uint32)
    same_folder = np.empty(n, dtype=np.uint32)
    c = ffi.new("orvane_host_columns *")
    keep = [ffi.new("uint32_t[]", column_start or [0]), ffi.new("uint32_t[]", column_of or [0])]
    c.rows, c.column_count, c.column_start, c.column_of = count, width, keep[0], keep[1]

    def at(array, offset=0):  # where value `offset` of an array is, for the host to write
        kind = {np.dtype(np.float64): "double *", np.dtype(np.int64): "int64_t *",
                np.dtype(np.uint32): "uint32_t *"}[array.dtype]
        return ffi.cast(kind, array.ctypes.data + offset * array.itemsize)

    if width:
        c.percentages, c.milligrams = at(per_name), at(per_name, width * count)
    c.total_milligrams, c.flow_rate = at(floats), at(floats, count)
    c.accepted_scan_percentage = at(floats, 2 * count)
    c.accepted_scan_count, c.sample_scan_count = at(scans), at(scans, count)
    c.session, c.same_codes, c.same_folder = at(session), at(same_codes), at(same_folder)
    if lib.orvane_host_fill_columns(a._handle, c) != 0:
        raise MemoryError("orvane: out of memory")
    files = _text_column(a, 0, count)
    methods = np.empty(count, dtype=object)
    methods[:n] = _objects([x.method for x in a.sessions])[session]
    calibrations = np.empty(count, dtype=object)
    calibrations[:n] = _objects([x.calibration_file for x in a.sessions])[session]
    # The codes and their meanings: one tuple of each per set of codes.
    firsts, inverse = np.unique(same_codes, return_inverse=True)
    codes, meanings = np.empty(len(firsts) + 1, dtype=object), np.empty(len(firsts) + 1, dtype=object)
    v = ffi.new("orvane_host_measurement *")
    for j, i in enumerate(firsts.tolist()):
        lib.orvane_host_get_measurement(a._handle, i, v)
        codes[j] = tuple(v.codes[k] for k in range(v.code_count))
        meanings[j] = tuple(code_meaning(int(k)) for k in codes[j])
    codes[-1] = meanings[-1] = ()
    code_rows = np.full(count, len(firsts), dtype=np.intp)
    code_rows[:n] = inverse
    errors = np.empty(count, dtype=object)
    places = place.grouped(files[:n].tolist(), same_folder)
    if m:
        files[n:] = [f for f, _ in rejected]
        errors[n:] = [message for _, message in rejected]
        per_name[:, n:] = np.nan
        floats[:, n:] = np.nan
        scans[:, n:] = 0
        places = np.concatenate([places, np.asarray(place.many(files[n:].tolist()), np.int64)])
    columns = [files, _text_column(a, 1, count), _text_column(a, 2, count), methods, calibrations]
    columns += list(per_name)
    columns += [floats[0], floats[1], scans[0], scans[1], floats[2], codes[code_rows],
                meanings[code_rows], errors]
    # By place, the measurements before the rejected files of the same place,
    # each kind in its own order (a stable sort keeps it).
    key = places * 2
    key[n:] += 1
    if count and (key[1:] < key[:-1]).any():
        order = np.argsort(key, kind="stable")
        columns = [c[order] for c in columns]
    return count, columns


class _Places:
    """The place of a file among the paths given: the first path that is the
    file, else the first directory that holds it, else after them all."""

    def __init__(self, paths):
        self._paths = paths
        self._exact = {}
        for i, p in enumerate(paths):
            self._exact.setdefault(p, i)
        self._cwd = os.getcwd()
        self._directories = None  # looked up when a file is no path given
        self._known = {}
        self._by_prefix = {}

    def many(self, files):
        """The places of many files, each as calling this on it gives."""
        if os.path.sep != "/" or os.path.altsep:
            return [self(f) for f in files]
        # A file name that is not "", "." or ".." has the place of the part
        # of its path up to the last "/", whatever it is called.
        exact, by_prefix, out = self._exact, self._by_prefix, []
        for f in files:
            i = exact.get(f)
            if i is None:
                cut = f.rfind("/") + 1
                if f[cut:] in ("", ".", ".."):
                    i = self(f)
                else:
                    i = by_prefix.get(f[:cut])
                    if i is None:
                        i = by_prefix[f[:cut]] = self(f)
            out.append(i)
        return out

    def grouped(self, files, same_folder):
        """many(files) as an array, for files whose runs in one folder the
        host marked (orvane_host_fill_columns's same_folder): a file that is
        no path given takes its folder's place, found once per run."""
        n = len(files)
        if os.path.sep != "/" or os.path.altsep or not n:
            return np.asarray(self.many(files), dtype=np.int64).reshape(n)
        out = np.fromiter(map(self._exact.get, files, repeat(-1, n)), dtype=np.int64, count=n)
        rest = out < 0
        named = same_folder != np.uint32(0xFFFFFFFF)
        for i in np.nonzero(rest & ~named)[0].tolist():
            out[i] = self(files[i])
        rows = np.nonzero(rest & named)[0]
        if len(rows):
            folder = same_folder[rows]
            starts = np.nonzero(np.concatenate([[True], folder[1:] != folder[:-1]]))[0].tolist()
            for s, e in zip(starts, starts[1:] + [len(rows)]):
                out[rows[s:e]] = self(files[rows[s]])
        return out

    def _absolute(self, path):
        # os.path.abspath without asking for the working directory each time.
        return os.path.normpath(os.path.join(self._cwd, path))

    def __call__(self, file):
        i = self._exact.get(file)
        if i is not None:
            return i
        # A plain file name adds one part to its directory's absolute path,
        # so the files of one directory share their place (the files of an
        # archive are named by the thousand).
        head, tail = os.path.split(file)
        plain = tail not in ("", os.curdir, os.pardir)
        key = (True, head) if plain else (False, file)
        i = self._known.get(key)
        if i is None:
            absolute = self._absolute(key[1])
            if plain and not absolute.endswith(os.sep):
                absolute += os.sep
            if self._directories is None:
                self._directories = [(k, self._absolute(p) + os.sep)
                                     for k, p in enumerate(self._paths) if os.path.isdir(p)]
            i = next((k for k, d in self._directories if absolute.startswith(d)), len(self._paths))
            self._known[key] = i
        return i
