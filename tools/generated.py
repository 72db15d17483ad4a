"""Writing generated files that are committed to the repository.

Every tools/gen_*.py script ends with emit(path, text):
  gen_x.py            writes the file at its committed path
  gen_x.py --check    writes nothing; exits 1 when the committed file differs
                      from what the script produces now (a test runs this)
"""
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def emit(relative_path, text):
    path = ROOT / relative_path
    if "--check" in sys.argv[1:]:
        current = path.read_text() if path.exists() else None
        if current != text:
            print(f"{relative_path} is stale: re-run {pathlib.Path(sys.argv[0]).name}",
                  file=sys.stderr)
            sys.exit(1)
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
