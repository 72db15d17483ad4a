"""The program's commands run by the host's own code (liborvane_host), so
that ``python3 -m orvane COMMAND`` gives the messages, results and exit
status of ``orvane COMMAND`` byte for byte.

    run = orvane.commands.run("benchtop", ["examples/data/benchtop.json"])
    run.status            # 0, 1 or 2, as the program exits
    run.errors            # the lines the program prints on standard error
    run.render("csv")     # what it prints with --csv; None when it prints nothing
"""
import os

from . import _checks as ck
from ._library import host as _host

COMMANDS = ("analyse", "reference", "benchtop", "diagnostics", "codes", "version")
FORMATS = {"table": 0, "json": 1, "csv": 2}
# The program's --max-file-size: 1 MiB to 1 TiB, 64 MiB unless set.
MAX_FILE_MIB = 1 << 20
DEFAULT_FILE_MIB = 64


def _decode(raw):
    # Bytes the program would print as they are (a file name need not be UTF-8).
    return raw.decode("utf-8", "surrogateescape")


def _name(what, value):
    value = os.fspath(value)
    if "\0" in value:
        ck.fail(what, "contains a NUL byte (expected a file name)")
    return value


class CommandRun:
    """One command as ``orvane COMMAND ARGUMENTS... [--calibration C]
    [--composition K] [--jobs N]`` runs it."""

    def __init__(self, command, arguments=(), calibration=None, composition=None, jobs=1):
        if command not in COMMANDS and command != "analyze":
            raise ValueError("command: unknown command (expected one of %s, found %r)"
                             % (", ".join(COMMANDS), command))
        if isinstance(arguments, (str, os.PathLike)):
            arguments = [arguments]
        arguments = [_name("arguments[%d]" % i, a) for i, a in enumerate(arguments)]
        jobs = ck.count("jobs", jobs, 1, 256)
        self.command = command
        self._ffi, self._lib = _host()
        ffi = self._ffi

        def text(what, value):
            return ffi.NULL if value is None else ffi.new("char[]", os.fsencode(_name(what, value)))

        keep = [ffi.new("char[]", os.fsencode(a)) for a in arguments]
        array = ffi.new("char *[]", keep or [ffi.NULL])
        cal, comp = text("calibration", calibration), text("composition", composition)
        handle = self._lib.orvane_host_run(command.encode(), array, len(arguments), cal, comp, jobs)
        if handle == ffi.NULL:
            raise MemoryError("orvane: out of memory")
        self._handle = ffi.gc(handle, self._lib.orvane_host_free)
        self.status = int(self._lib.orvane_host_status(handle))
        self.errors = _decode(ffi.string(self._lib.orvane_host_errors(handle)))

    def render(self, format="table"):
        """The results as the program prints them ("table", "json" or "csv");
        None when it prints none (its input was refused)."""
        if format not in FORMATS:
            raise ValueError('format: unknown format (expected "table", "json" or "csv", found %r)'
                             % (format,))
        ptr = self._lib.orvane_host_render(self._handle, FORMATS[format])
        return None if ptr == self._ffi.NULL else _decode(self._ffi.string(ptr))


def run(command, arguments=(), calibration=None, composition=None, jobs=1):
    return CommandRun(command, arguments, calibration, composition, jobs)


def set_max_file_size(mib):
    """The largest file (and standard input) the host reads from now on, in
    MiB, for the whole process, as the program's --max-file-size sets it."""
    mib = ck.count("max_file_size", mib, 1, MAX_FILE_MIB)
    _host()[1].orvane_host_set_file_size_limit(mib << 20)
