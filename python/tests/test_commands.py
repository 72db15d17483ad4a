"""The program's commands from Python: reference, benchtop, diagnostics,
codes and version run by the host's own code, with the program's messages,
results and exit statuses (the golden outputs are in test_files.py)."""
import os
import subprocess
import sys

import pytest

from conftest import CORPUS, GOLDEN, REPO
from orvane import commands

PROGRAM = os.path.join(REPO, "build", "release", "cli", "orvane")
needs_program = pytest.mark.skipif(not os.path.exists(PROGRAM), reason="the orvane program is not built")
ENV = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"))


def _corpus(kinds):
    with open(os.path.join(CORPUS, "expected.tsv"), encoding="utf-8") as f:
        rows = [tuple(line.rstrip("\n").split("\t", 2)) for line in f if line.strip()]
    return [r for r in rows if r[1] in kinds]


def python_m_orvane(args, **kw):
    return subprocess.run([sys.executable, "-m", "orvane"] + args, capture_output=True, env=ENV,
                          timeout=120, **kw)


def program(args, **kw):
    return subprocess.run([PROGRAM] + args, capture_output=True, timeout=120, **kw)


def test_bad_benchtop_diagnostics_and_calibration_files_give_the_programs_line(monkeypatch):
    monkeypatch.chdir(CORPUS)
    cases = _corpus(("benchtop", "diagnostics", "calibration"))
    assert len(cases) >= 30
    for file, kind, expected in cases:
        if kind == "calibration":  # in place of the benchtop session's own
            run = commands.run("benchtop", ["base_benchtop.json"], calibration=file)
        else:
            run = commands.run(kind, [file])
        assert (run.status, run.errors) == (2, expected + "\n"), file
        assert [run.render(f) for f in ("table", "json", "csv")] == [None] * 3, file
    for kind, base in (("benchtop", "base_benchtop.json"), ("diagnostics", "base_diagnostics.json"),
                       ("reference", "base_session.json")):
        run = commands.run(kind, [base])
        assert run.errors == "" and run.status in (0, 1) and run.render("json").startswith("{")


@needs_program
def test_every_file_of_the_corpus_gives_the_programs_output_and_status(monkeypatch):
    """Each command over every file of the corpus, good and bad, and a
    missing one: the same standard error, status and results in every format."""
    monkeypatch.chdir(CORPUS)
    files = sorted(f for f in os.listdir(".") if f.endswith(".json")) + ["no_such_file.json"]
    for command in ("reference", "benchtop", "diagnostics"):
        for file in files:
            run = commands.run(command, [file])
            for flag, format in (([], "table"), (["--json"], "json"), (["--csv"], "csv")):
                p = program([command, file] + flag)
                assert (run.errors, run.status) == (p.stderr.decode(), p.returncode), (command, file)
                assert (run.render(format) or "").encode() == p.stdout, (command, file, format)


@needs_program
@pytest.mark.parametrize("args", [
    ["benchtop", "examples/data/benchtop.json", "--calibration", "examples/data/calibration_gpr.json"],
    ["benchtop", "examples/data/benchtop.json", "--calibration", "examples/data/session.json"],
    ["benchtop", "examples/data/session.json", "--json"],
    ["analyse", "examples/data/session.json", "--composition", "examples/data/composition.json"],
    ["analyse", "examples/data/session.json", "--composition", "examples/data/composition.json",
     "--csv", "--jobs", "3"],
    ["analyse", "examples/data/session.json", "--composition", "examples/data/benchtop.json"],
    ["reference", "examples/data/session.json"],
    ["diagnostics", "examples/data/diagnostics.json", "--json"],
    ["diagnostics", "examples/data"],
    ["codes", "--csv"],
    ["codes", "10610", "30100", "--json"],
    ["codes", "10610", "1"],
    ["codes", "0x10"],
    ["version"],
    ["version", "--json"],
    [],  # the bundled example session
    # Checked before any file is read, so the bad input is never reported.
    ["benchtop", "tests/cli/corpus/benchtop_empty.json", "--out", "no/such/dir/out.txt"],
    ["diagnostics", "examples/data/diagnostics.json", "--out", "examples"],
    ["reference", "examples/data/session.json", "--out", "README.md/out.txt"],
], ids=lambda a: " ".join(a) or "(no command)")
def test_the_command_line_equals_the_programs(in_repo, args):
    mine, theirs = python_m_orvane(args), program(args)
    assert (mine.stdout, mine.stderr, mine.returncode) == (
        theirs.stdout, theirs.stderr, theirs.returncode)


@needs_program
def test_standard_input_output_file_and_size_limit(in_repo, tmp_path):
    with open("examples/data/diagnostics.json", "rb") as f:
        document = f.read()
    args = ["diagnostics", "-", "--csv", "--out", "-"]
    mine, theirs = python_m_orvane(args, input=document), program(args, input=document)
    assert (mine.stdout, mine.stderr, mine.returncode) == (theirs.stdout, theirs.stderr, 0)
    # A bad document on standard input is named as the program names it.
    mine, theirs = python_m_orvane(["benchtop", "-"], input=b"{"), program(["benchtop", "-"], input=b"{")
    assert (mine.stderr, mine.returncode) == (theirs.stderr, 2) and mine.stdout == b""
    assert mine.stderr.startswith(b"(standard input): ")
    # --out: the whole result in the file, nothing on standard output; a
    # refused input leaves an existing file as it was.
    out = tmp_path / "benchtop.csv"
    result = python_m_orvane(["benchtop", "examples/data/benchtop.json", "--csv", "--out", str(out)])
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    with open(os.path.join(GOLDEN, "benchtop.csv"), "rb") as f:
        assert out.read_bytes() == f.read()
    result = python_m_orvane(["benchtop", "tests/cli/corpus/benchtop_empty.json", "--out", str(out)])
    assert result.returncode == 2 and out.read_bytes().startswith(b"measurement,")
    assert sorted(os.listdir(tmp_path)) == ["benchtop.csv"]
    # --max-file-size: the program's limit and message.
    big = tmp_path / "big.json"
    big.write_bytes(document[:-2] + b" " * (1 << 20) + document[-2:])
    for limit, status in ((["--max-file-size", "1"], 2), (["--max-file-size", "2"], 0), ([], 0)):
        args = ["diagnostics", str(big)] + limit
        mine, theirs = python_m_orvane(args), program(args)
        assert (mine.stdout, mine.stderr, mine.returncode) == (
            theirs.stdout, theirs.stderr, status), limit
    assert b"is too large" in python_m_orvane(["diagnostics", str(big), "--max-file-size", "1"]).stderr


@pytest.mark.parametrize("args", [
    ["benchtop"], ["diagnostics", "a.json", "b.json"], ["reference", "x", "--calibration", "c"],
    ["codes", "--json", "--csv"], ["analyse", "x", "--jobs", "0"], ["benchtop", "x",
                                                                   "--max-file-size", "0"],
    ["version", "extra"], ["frobnicate"]])
def test_usage_errors_exit_2_without_output(in_repo, args):
    result = python_m_orvane(args)
    assert result.returncode == 2 and result.stdout == b"" and result.stderr


def test_the_host_entry_refuses_what_the_command_line_cannot_say():
    """The C entry on its own: an unknown command, a wrong number of files
    or arguments is status 2 with one line and no results."""
    from orvane._library import host
    ffi, lib = host()
    for command, arguments, line in (
            ("reference", [], "orvane: reference: expected one FILE, found 0"),
            ("benchtop", ["a", "b"], "orvane: benchtop: expected one FILE, found 2"),
            ("version", ["x"], "orvane: version: expected no arguments, found 1"),
            ("tests", [], 'orvane: unknown command "tests"')):
        keep = [ffi.new("char[]", a.encode()) for a in arguments]
        handle = ffi.gc(lib.orvane_host_run(command.encode(), ffi.new("char *[]", keep or [ffi.NULL]),
                                            len(keep), ffi.NULL, ffi.NULL, 1), lib.orvane_host_free)
        assert lib.orvane_host_status(handle) == 2
        assert ffi.string(lib.orvane_host_errors(handle)).decode() == line + "\n"
        assert lib.orvane_host_render(handle, 1) == ffi.NULL
        assert lib.orvane_host_session_count(handle) == 0 == lib.orvane_host_measurement_count(handle)
    with pytest.raises(ValueError, match="command: unknown command"):
        commands.run("tests")


def test_the_size_limit_is_set_and_restored(in_repo, tmp_path):
    """set_max_file_size is the process's limit; 0 in the C entry restores the default."""
    from orvane._library import host
    small = tmp_path / "d.json"
    with open("examples/data/diagnostics.json", "rb") as f:
        small.write_bytes(f.read() + b" " * (1 << 20))
    try:
        commands.set_max_file_size(1)
        assert "is too large" in commands.run("diagnostics", [str(small)]).errors
    finally:
        host()[1].orvane_host_set_file_size_limit(0)
    assert commands.run("diagnostics", [str(small)]).status == 0
    with pytest.raises(ValueError, match="max_file_size: out of range"):
        commands.set_max_file_size(0)


def _threads(pid, only=None):
    """Each thread's system call, wait and signal masks, from /proc."""
    lines = []
    for task in sorted(os.listdir("/proc/%d/task" % pid)):
        if only == "self" and int(task) != pid:
            continue
        base = "/proc/%d/task/%s/" % (pid, task)
        try:
            with open(base + "syscall") as f:
                call = f.read().split()[:2]
            with open(base + "wchan") as f:
                wait = f.read()
            with open(base + "status") as f:
                masks = [line.replace("\t", " ") for line in f.read().splitlines()
                         if line.startswith(("State", "SigPnd", "ShdPnd", "SigBlk", "SigIgn", "SigCgt"))]
        except OSError as e:
            lines.append("%s: %s" % (task, e))
            continue
        lines.append("%s: syscall %s, wait %s, %s" % (task, " ".join(call), wait, "; ".join(masks)))
    return "\n".join(lines)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_an_interrupt_stops_the_command_at_once_with_130(in_repo, tmp_path):
    """Interrupted while the host waits for standard input (which never
    ends): status 130 at once and nothing written, as the program."""
    import signal
    import time
    out = tmp_path / "out.json"
    # Started as from a terminal: a shell that starts a job in the
    # background without job control has it ignore interrupts, and the
    # test's own process may have been started so.
    command = [sys.executable, "-m", "orvane", "diagnostics", "-", "--out", str(out)]
    as_from_a_terminal = ("import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); "
                          "os.execv(sys.executable, sys.argv[1:])")
    p = subprocess.Popen([sys.executable, "-c", as_from_a_terminal] + command,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=ENV)

    def reading_standard_input():
        # Some thread of the process is in read(0, ...) (syscall 0 on x86-64).
        for task in os.listdir("/proc/%d/task" % p.pid):
            try:
                with open("/proc/%d/task/%s/syscall" % (p.pid, task)) as f:
                    if f.read().split()[:2] == ["0", "0x0"]:
                        return True
            except OSError:
                pass
        return False

    try:
        deadline = time.monotonic() + 60
        while not reading_standard_input():
            assert p.poll() is None and time.monotonic() < deadline
            time.sleep(0.05)
        p.send_signal(signal.SIGINT)
        # Standard input stays open: closing it (as communicate does) would
        # end the read, and a loaded machine may let the end of input win
        # over the signal.
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pytest.fail("no exit 30 s after the interrupt; the threads:\n" + _threads(p.pid)
                        + "\nthis process: " + _threads(os.getpid(), "self"))
        stdout, stderr = p.stdout.read(), p.stderr.read()
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        for f in (p.stdin, p.stdout, p.stderr):
            f.close()
    assert (p.returncode, stdout, stderr) == (130, b"", b"")
    assert os.listdir(tmp_path) == []
