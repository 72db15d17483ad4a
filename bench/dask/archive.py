"""Generated archives of sample files for the cluster tests and benchmark.

    /usr/bin/python3 bench/dask/archive.py DIR COUNT [--seed S]

writes DIR/session.json (the example session, without its samples), its
calibrations and DIR/archive/m-000000.json ... one sample file per
measurement, each naming "../session.json". The samples are the example
session's and archive's, their scans scaled by a small deterministic factor
per measurement, so every measurement is evaluated and most differ.
"""
import argparse
import json
import os
import random
import shutil

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(REPO, "examples", "data")


def _templates():
    with open(os.path.join(EXAMPLES, "session.json"), encoding="utf-8") as f:
        session = json.load(f)
    templates = [dict(s) for s in session.pop("samples")]
    folder = os.path.join(EXAMPLES, "archive")
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            doc = json.load(f)
        for k in ("format", "format_version", "description", "session"):
            doc.pop(k, None)
        templates.append(doc)
    return session, templates


def generate(directory, count, seed=1):
    """Writes the archive; returns the list of sample files in input order."""
    session, templates = _templates()
    os.makedirs(os.path.join(directory, "archive"), exist_ok=True)
    for name in ("calibration_sbc.json", "calibration_gpr.json"):
        shutil.copy(os.path.join(EXAMPLES, name), os.path.join(directory, name))
    with open(os.path.join(directory, "session.json"), "w", encoding="utf-8") as f:
        json.dump(session, f)
    rng = random.Random(seed)
    files = []
    for i in range(count):
        doc = {"format": "orvane/sample", "format_version": 1, "session": "../session.json"}
        doc.update(json.loads(json.dumps(templates[i % len(templates)])))
        doc["name"] = "m-%06d" % i
        factor = 1.0 + rng.uniform(-0.004, 0.004)
        doc["sample_scans"] = [[round(v * factor, 2) for v in row] for row in doc["sample_scans"]]
        path = os.path.join(directory, "archive", "m-%06d.json" % i)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        files.append(path)
    return files


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("directory")
    parser.add_argument("count", type=int)
    parser.add_argument("--seed", type=int, default=1)
    a = parser.parse_args()
    generate(a.directory, a.count, a.seed)
