"""Writing generated files that are committed to the repository.

Every tools/gen_*.py script starts its main() with arguments(__doc__) and
ends with emit(path, text):
  gen_x.py            writes the file at its committed path (unless the
                      committed file matches within its tolerance)
  gen_x.py --check    writes nothing; exits 1 when the committed file differs
                      from what the script produces now (a test runs this)
  gen_x.py --help     prints the usage and writes nothing; an unknown
                      argument is an error (status 2) and writes nothing

Where the text holds results of floating-point work that the processor can
change (numpy picks its exp, log and sin kernels by processor; a fit or a
matrix inverse amplifies a last-bit difference), emit() is given a
Tolerance: --check then takes the committed file as fresh when its text
outside the numbers is the same and every number is within
abs + rel * max(|committed|, |now|) of the one produced now. A generator
states the tolerance of each file next to the emit() call and why.
"""
import argparse
import math
import pathlib
import re
import sys
from dataclasses import dataclass

ROOT = pathlib.Path(__file__).resolve().parent.parent

_checking = None


@dataclass(frozen=True)
class Tolerance:
    rel: float = 0.0
    abs: float = 0.0

    def allows(self, a, b):
        if a == b or (math.isnan(a) and math.isnan(b)):
            return True
        return abs(a - b) <= self.abs + self.rel * max(abs(a), abs(b))


def arguments(doc, add_arguments=None, argv=None):
    """Parses the command line of a generator; add_arguments(parser) adds
    the generator's own options. Exits (status 0 for --help, 2 for a bad
    argument) before anything is written."""
    global _checking
    summary, _, details = (doc or "").strip().partition("\n\n")
    parser = argparse.ArgumentParser(
        prog=pathlib.Path(sys.argv[0]).name, description=summary, epilog=details or None,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true",
                        help="write nothing; exit 1 when a committed file is not what this "
                             "script produces now (within the tolerance stated for the file)")
    if add_arguments:
        add_arguments(parser)
    args = parser.parse_args(argv)
    _checking = args.check
    return args


def checking():
    """True under --check (then nothing is written)."""
    if _checking is None:
        raise RuntimeError("call generated.arguments() before emit()")
    return _checking


# A decimal or hexadecimal floating-point literal that is not part of a
# name (m4_alpha, uint32_t) or of a longer literal.
_NUMBER = re.compile(
    r"(?<![\w.])[-+]?(?:0[xX][0-9a-fA-F]+(?:\.[0-9a-fA-F]*)?[pP][-+]?\d+"
    r"|(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)(?![\w.])")


def _value(token):
    return float.fromhex(token) if "x" in token.lower() else float(token)


def _line_of(text, numbers_before):
    """Line number (1-based) of the numbers_before-th number of text."""
    for i, m in enumerate(_NUMBER.finditer(text)):
        if i == numbers_before:
            return text.count("\n", 0, m.start()) + 1
    return text.count("\n") + 1


def difference(committed, produced, tolerance):
    """None when produced matches committed within tolerance, else a
    sentence saying where and how they differ."""
    if committed == produced:
        return None
    if committed is None:
        return "the file is missing"
    if tolerance is None:
        for n, (a, b) in enumerate(zip(committed.split("\n"), produced.split("\n")), start=1):
            if a != b:
                return f"line {n} differs (the file is compared exactly)"
        return "the number of lines differs (the file is compared exactly)"
    a_text, b_text = _NUMBER.split(committed), _NUMBER.split(produced)
    if len(a_text) != len(b_text):
        return "the number of numbers differs"
    for i, (a, b) in enumerate(zip(a_text, b_text)):
        if a != b:
            return f"the text near line {_line_of(committed, i)} differs"
    worst = None
    for i, (a, b) in enumerate(zip(_NUMBER.findall(committed), _NUMBER.findall(produced))):
        x, y = _value(a), _value(b)
        if not tolerance.allows(x, y):
            excess = abs(x - y) / (tolerance.abs + tolerance.rel * max(abs(x), abs(y)) or 1e-300)
            if worst is None or excess > worst[0]:
                worst = (excess, i, a, b)
    if worst is None:
        return None
    _, i, a, b = worst
    return (f"line {_line_of(committed, i)}: committed {a}, produced {b} (allowed: "
            f"rel {tolerance.rel:g}, abs {tolerance.abs:g})")


def emit(relative_path, text, tolerance=None):
    """Writes text to relative_path, or under --check compares it with the
    committed file: exactly, or within tolerance (a Tolerance). A file
    that matches within its tolerance is not rewritten, so regenerating on
    another processor does not move the committed numbers (nor the golden
    outputs computed from them)."""
    path = ROOT / relative_path
    current = path.read_text() if path.exists() else None
    problem = difference(current, text, tolerance)
    if checking():
        if problem:
            print(f"{relative_path} is stale ({problem}): re-run "
                  f"{pathlib.Path(sys.argv[0]).name}", file=sys.stderr)
            sys.exit(1)
        return
    if problem:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def _self_test():
    """The comparison of --check on small texts (run by the generator test)."""
    tol = Tolerance(rel=1e-6, abs=1e-12)
    base = "x[3] = {0x1.8p+1, -2.5e-3, 7};  // m4_alpha 1e4\n"
    cases = [
        ("same text", base, None, True),
        ("within the tolerance", base.replace("-2.5e-3", "-2.500001e-3"), tol, True),
        ("hexadecimal within", base.replace("0x1.8p+1", "0x1.8000000000001p+1"), tol, True),
        ("beyond the tolerance", base.replace("-2.5e-3", "-2.50001e-3"), tol, False),
        ("hexadecimal beyond", base.replace("0x1.8p+1", "0x1.8001p+1"), tol, False),
        ("an integer", base.replace(", 7}", ", 8}"), tol, False),
        ("a name", base.replace("m4_alpha", "m5_alpha"), tol, False),
        ("text between numbers", base.replace("x[3]", "y[3]"), tol, False),
        ("one number more", base.replace(", 7}", ", 7, 7}"), tol, False),
        ("exact comparison", base.replace("-2.5e-3", "-2.500001e-3"), None, False),
        ("a missing file", None, tol, False),
    ]
    failed = 0
    for name, committed, tolerance, fresh in cases:
        problem = difference(committed, base, tolerance)
        if (problem is None) != fresh:
            print(f"self-test '{name}': expected {'fresh' if fresh else 'stale'}, got {problem}")
            failed += 1
    return failed


if __name__ == "__main__":
    sys.exit(1 if _self_test() else 0)
