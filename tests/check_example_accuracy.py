#!/usr/bin/python3
"""Checks the accuracy that README.md states for the example session.

Reads what orvane prints for examples/data/session.json with its linear
calibration (tests/cli/golden/session.json, which the end-to-end test keeps
byte for byte equal to the program's output) and the known composition of
the simulated samples (examples/data/composition.json), computes the largest
error of each constituent over the samples, and fails unless README.md says
exactly those figures (to 2 decimals).

Run:  /usr/bin/python3 tests/check_example_accuracy.py [ROOT]
"""
import argparse
import json
import pathlib
import re
import sys

CONSTITUENTS = ["protein", "moisture", "carbohydrate", "oil"]


def largest_errors(results, composition):
    truth = {s["name"]: s for s in composition["samples"]}
    worst = {c: 0.0 for c in CONSTITUENTS}
    for m in results["measurements"]:
        for c in m["constituents"]:
            error = abs(c["percentage"] - truth[m["name"]][c["name"]])
            worst[c["name"]] = max(worst[c["name"]], error)
    return len(results["measurements"]), worst


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().split("\n\n")[0])
    parser.add_argument("root", nargs="?", default=pathlib.Path(__file__).resolve().parent.parent,
                        type=pathlib.Path, help="the source tree (default: this script's)")
    root = parser.parse_args().root
    results = json.loads((root / "tests/cli/golden/session.json").read_text())
    composition = json.loads((root / "examples/data/composition.json").read_text())
    count, worst = largest_errors(results, composition)
    e = {c: f"{worst[c]:.2f}" for c in CONSTITUENTS}
    claim = (f"over the {count} samples the linear calibration's largest errors are "
             f"{e['protein']} points of protein, {e['moisture']} of moisture, "
             f"{e['carbohydrate']} of carbohydrate and {e['oil']} of oil")
    readme = " ".join((root / "README.md").read_text().split())
    if claim not in readme:
        print(f"README.md should say: {claim}", file=sys.stderr)
        return 1
    print(claim)
    return 0


if __name__ == "__main__":
    sys.exit(main())
