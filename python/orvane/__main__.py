"""python3 -m orvane analyse FILE... [--calibration C] [--json|--csv] [--jobs N] [--out FILE]
python3 -m orvane report SESSION... [--calibration C] [--composition K] -o report.html
python3 -m orvane validate SESSION... --composition K [--calibration C] [--json|--csv]
python3 -m orvane fit --method sbc|gpr TRAINING... --composition K [--validate SESSION...] -o C
python3 -m orvane codes
python3 -m orvane batch ARCHIVE... [--calibration C] [--scheduler ADDR] [--workers N] -o RESULTS/"""
import argparse
import sys

from . import _library
from .calibration import cli as _calibration_cli


def _analyse(args):
    from .host import Analysis
    a = Analysis(args.files, args.calibration, args.jobs)
    sys.stderr.write(a.errors)
    text = a.render("json" if args.json else "csv" if args.csv else "table")
    if text is None:
        return a.status
    if args.out:
        from ._output import write_atomically
        try:
            write_atomically(args.out, text)
        except OSError as e:
            sys.stderr.write("orvane: cannot write %s (%s)\n" % (args.out, e.strerror or e))
            return 2
    else:
        sys.stdout.write(text)
    return a.status


def _report(args):
    from .report import write_report
    status = write_report(args.files, args.output, calibration=args.calibration,
                          composition=args.composition, jobs=args.jobs)
    return status


def _codes(args):
    from .core import all_codes, code_bit
    for code in all_codes():
        bit = code_bit(code.code)
        print("%d  %s  %s" % (code.code, "bit %2d" % bit if bit >= 0 else "      ", code.meaning))
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m orvane")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("analyse", aliases=["analyze"], help="evaluate sessions and samples")
    p.add_argument("files", nargs="+")
    p.add_argument("--calibration")
    p.add_argument("--jobs", "-j", type=int, default=1)
    p.add_argument("--out", help="write the results to FILE, replaced in one step")
    group = p.add_mutually_exclusive_group()
    group.add_argument("--json", action="store_true")
    group.add_argument("--csv", action="store_true")
    p.set_defaults(run=_analyse)
    p = sub.add_parser("report", help="write a self-contained HTML report")
    p.add_argument("files", nargs="+")
    p.add_argument("-o", "--output", required=True)
    p.add_argument("--calibration")
    p.add_argument("--composition")
    p.add_argument("--jobs", "-j", type=int, default=1)
    p.set_defaults(run=_report)
    _calibration_cli.add_validate_parser(sub)
    _calibration_cli.add_fit_parser(sub)
    p = sub.add_parser("codes", help="list the quality codes")
    p.set_defaults(run=_codes)
    from .distributed import add_batch_parser
    add_batch_parser(sub)
    args = parser.parse_args(argv)
    try:
        return args.run(args)
    except _library.LibraryNotFound as e:
        sys.stderr.write("%s\n" % e)
        return 2


if __name__ == "__main__":
    sys.exit(main())
