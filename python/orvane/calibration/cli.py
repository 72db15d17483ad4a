"""The `validate` and `fit` subcommands of python3 -m orvane."""
import sys

from ..host import OrvaneFileError


def _validate(args):
    from .validation import validate
    try:
        v = validate(args.files, args.composition, calibration=args.calibration, jobs=args.jobs)
    except OrvaneFileError as e:
        sys.stderr.write("%s\n" % e)
        return 2
    text = v.to_json() if args.json else v.to_csv() if args.csv else v.to_table()
    if args.out:
        from .._output import write_atomically
        try:
            write_atomically(args.out, text)
        except OSError as e:
            sys.stderr.write("orvane: cannot write %s (%s)\n" % (args.out, e.strerror or e))
            return 2
    else:
        sys.stdout.write(text)
    return 0


def add_validate_parser(sub):
    p = sub.add_parser("validate", help="compare a calibration's results with known composition")
    p.add_argument("files", nargs="+", metavar="SESSION")
    p.add_argument("--composition", required=True)
    p.add_argument("--calibration", help="in place of each session's own calibration")
    p.add_argument("--jobs", "-j", type=int, default=1)
    p.add_argument("--out", help="write the output to FILE, replaced in one step")
    group = p.add_mutually_exclusive_group()
    group.add_argument("--json", action="store_true")
    group.add_argument("--csv", action="store_true")
    p.set_defaults(run=_validate)
    return p


def _fit(args):
    from .fitting import FitError, fit_command
    try:
        return fit_command(args)
    except (FitError, OrvaneFileError) as e:
        sys.stderr.write("%s\n" % e)
        return 2


def add_fit_parser(sub):
    from .fitting import add_arguments
    p = sub.add_parser("fit", help="fit a calibration on training sessions of known composition")
    add_arguments(p)
    p.set_defaults(run=_fit)
    return p
