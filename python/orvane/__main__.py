"""python3 -m orvane [COMMAND]: the orvane program's commands, and the package's own.

The program's commands print what `orvane COMMAND` prints, byte for byte,
with its messages and exit status (the host's own code runs them):
  analyse FILE... [--calibration C] [--composition K] [--jobs N]
  reference FILE | benchtop FILE [--calibration C] | diagnostics FILE
  codes [CODE...] | version
each with [--json|--csv] [--out FILE] (and --max-file-size N where files are
read); with no command the bundled example session is analysed.
The package's own:
  report SESSION... [--calibration C] [--composition K] -o report.html
  validate SESSION... --composition K [--calibration C] [--json|--csv]
  fit --method sbc|gpr TRAINING... --composition K [--validate SESSION...] -o C
  batch ARCHIVE... [--calibration C] [--scheduler ADDR] [--workers N] -o RESULTS/"""
import argparse
import os
import signal
import sys
import threading

from . import _library
from .calibration import cli as _calibration_cli

EXIT_STATUS = """Exit status:
  0    every measurement evaluated and none raised a code (every diagnostic passed)
  1    every file evaluated; some reference or sample raised codes (or a diagnostic failed)
  2    bad input or usage: a file could not be read or broke a rule of its format, an option \
was wrong, or the results could not be written
  130  interrupted (Ctrl-C): stopped at once, nothing written

A FILE of - is standard input; --out - is standard output."""

_REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLE_SESSION = os.path.join(_REPOSITORY, "examples", "data", "session.json")


def _stream(stream, text):
    stream.flush()
    stream.buffer.write(text.encode("utf-8", "surrogateescape"))
    stream.flush()


def _deliver(text, out, status):
    """The results where --out says (standard output without it, or for -);
    a failure to write is status 2."""
    if out and out != "-":
        from ._output import write_atomically
        try:
            write_atomically(out, text)
        except OSError as e:
            sys.stderr.write("orvane: cannot write %s (%s)\n" % (out, e.strerror or e))
            return 2
        return status
    try:
        _stream(sys.stdout, text)
    except OSError:
        sys.stderr.write("orvane: cannot write the results to standard output\n")
        return 2
    return status


def _format(args):
    return "json" if args.json else "csv" if args.csv else "table"


def _program_command(command, arguments, args, calibration=None, composition=None, jobs=1):
    """A command of the program run by the host's code, then its results
    delivered as the program delivers them."""
    from . import commands
    if getattr(args, "max_file_size", None) is not None:
        commands.set_max_file_size(args.max_file_size)
    # The host's call runs on a thread of its own, so that an interrupt stops
    # the command at once, as it stops the program, instead of when the
    # call returns.
    done = {}

    def work():
        try:
            # The interrupt is the main thread's alone (the host's threads
            # inherit this mask): taken by this thread, it would end a read
            # that is then retried while the main thread waits on.
            if hasattr(signal, "pthread_sigmask"):
                signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
            done["run"] = commands.run(command, arguments, calibration=calibration,
                                       composition=composition, jobs=jobs)
        except BaseException as e:
            done["error"] = e

    worker = threading.Thread(target=work, name="orvane-command", daemon=True)
    try:
        # (an interrupt may also come while the thread starts). The wait
        # wakes now and then: an interrupt that another thread took is run
        # by this one only when it runs Python code.
        worker.start()
        while worker.is_alive():
            worker.join(0.1)
    except KeyboardInterrupt:
        # Nothing has been written yet; the call still running is not
        # waited for (nor the process's exit handlers, which it could race).
        sys.stderr.flush()
        os._exit(130)
    if "error" in done:
        raise done["error"]
    run = done["run"]
    _stream(sys.stderr, run.errors)
    text = run.render(_format(args))
    if text is None:
        return run.status
    return _deliver(text, args.out, run.status)


def _analyse(args):
    return _program_command("analyse", args.files, args, args.calibration, args.composition,
                            args.jobs)


def _single_file(args):
    return _program_command(args.command, [args.file], args,
                            calibration=getattr(args, "calibration", None))


def _codes(args):
    return _program_command("codes", args.codes, args)


def _version(args):
    return _program_command("version", [], args)


def _example(args):
    """No command: the bundled example session, as the program's table."""
    if not os.path.isfile(EXAMPLE_SESSION):
        args.parser.print_help(sys.stderr)
        sys.stderr.write("orvane: the bundled example session is not installed: give a command\n")
        return 2
    shown = os.path.relpath(EXAMPLE_SESSION)
    if shown.startswith(os.pardir):
        shown = EXAMPLE_SESSION
    args.files, args.calibration, args.composition, args.jobs = [shown], None, None, 1
    args.json = args.csv = False
    args.out = None
    return _analyse(args)


def _report(args):
    from .report import write_report
    status = write_report(args.files, args.output, calibration=args.calibration,
                          composition=args.composition, jobs=args.jobs)
    return status


def _ranged(low, high):
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError("%r is not a whole number" % text) from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError("%d is not in %d to %d" % (value, low, high))
        return value
    return parse


def _add_output_options(p):
    group = p.add_mutually_exclusive_group()
    group.add_argument("--json", action="store_true", help="write the results as JSON")
    group.add_argument("--csv", action="store_true", help="write the results as CSV")
    p.add_argument("--out", metavar="FILE",
                   help="write the results to FILE, replaced in one step (never a partial file)")


def _add_size_option(p):
    from .commands import MAX_FILE_MIB
    p.add_argument("--max-file-size", type=_ranged(1, MAX_FILE_MIB), metavar="N",
                   help="read no file larger than N MiB (default 64)")


def _program_parser(sub, name, help, **kw):
    return sub.add_parser(name, help=help, description=help, epilog=EXIT_STATUS,
                          formatter_class=argparse.RawDescriptionHelpFormatter, **kw)


class _Version(argparse.Action):
    def __init__(self, option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS,
                 help="show the program's version"):
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        import json
        from . import commands
        version = json.loads(commands.run("version").render("json"))["orvane"]
        print("orvane %s" % version)
        parser.exit()


def _add_program_commands(sub):
    p = _program_parser(sub, "analyse", "evaluate sessions and samples: the reference, then "
                        "every sample", aliases=["analyze"])
    p.add_argument("files", nargs="+", metavar="FILE",
                   help="session files, sample files, or directories of them")
    p.add_argument("--calibration", metavar="FILE",
                   help="evaluate with this calibration file instead of the sessions' own")
    p.add_argument("--composition", metavar="FILE",
                   help="show the known composition of the samples in this file and the errors "
                   "of the results")
    p.add_argument("--jobs", "-j", type=_ranged(1, 256), default=1, metavar="N",
                   help="evaluate on N threads (default 1)")
    _add_size_option(p)
    _add_output_options(p)
    p.set_defaults(run=_analyse)
    for name, help, file_help in (
            ("reference", "evaluate the reference measurement of a session", "session file"),
            ("benchtop", "evaluate a benchtop run: results, outliers, statistics, auto-stop, "
             "kernel temperature, hectolitre weight", "benchtop file"),
            ("diagnostics", "run the temperature, spectrum level and noise level diagnostics",
             "diagnostics file")):
        p = _program_parser(sub, name, help)
        p.add_argument("file", metavar="FILE", help=file_help)
        if name == "benchtop":
            p.add_argument("--calibration", metavar="FILE",
                           help="evaluate with this calibration file instead of the session's")
        _add_size_option(p)
        _add_output_options(p)
        p.set_defaults(run=_single_file)
    p = _program_parser(sub, "codes", "list every quality code with its flag bit and meaning, "
                        "or just the codes given")
    p.add_argument("codes", nargs="*", metavar="CODE", help="the codes to describe (default: all)")
    _add_output_options(p)
    p.set_defaults(run=_codes)
    p = _program_parser(sub, "version", "show the program and library versions")
    _add_output_options(p)
    p.set_defaults(run=_version)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m orvane", epilog=EXIT_STATUS,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="orvane: evaluates recorded measurements of the grain analyser exactly as "
        "the instrument does.\nWith no command it evaluates the bundled example session.")
    parser.add_argument("--version", action=_Version)
    sub = parser.add_subparsers(dest="command", metavar="COMMAND")
    _add_program_commands(sub)
    p = sub.add_parser("report", help="write a self-contained HTML report")
    p.add_argument("files", nargs="+")
    p.add_argument("-o", "--output", required=True)
    p.add_argument("--calibration")
    p.add_argument("--composition")
    p.add_argument("--jobs", "-j", type=int, default=1)
    p.set_defaults(run=_report)
    _calibration_cli.add_validate_parser(sub)
    _calibration_cli.add_fit_parser(sub)
    from .distributed import add_batch_parser
    add_batch_parser(sub)
    args = parser.parse_args(argv)
    args.parser = parser
    run = getattr(args, "run", _example)
    try:
        out = getattr(args, "out", None)
        if out and out != "-":
            # Before any file is read: a long run does not end in a failure to write.
            from ._output import check_output_path
            try:
                check_output_path(out)
            except OSError as e:
                sys.stderr.write("orvane: cannot write %s (%s)\n" % (out, e.strerror))
                return 2
        return run(args)
    except _library.LibraryNotFound as e:
        sys.stderr.write("%s\n" % e)
        return 2
    except KeyboardInterrupt:
        # As the program: stopped at once, nothing written (a result file
        # being written is removed by write_atomically).
        return 130


if __name__ == "__main__":
    sys.exit(main())
