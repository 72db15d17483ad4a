#!/usr/bin/python3
"""Writes the simulated training set of tools/gen_example_data.py as files,
for fitting calibrations with `python3 -m orvane fit`.

Run:  /usr/bin/python3 tools/write_training_set.py OUTDIR [--count N]

(Not a gen_*.py script: it writes no committed file, only the set for a fit.)

OUTDIR/training.json     a session of the master instrument: its reference
                         measurement and the first N (default 300) training
                         samples, named train-001 ...; a placeholder linear
                         calibration inline (the calibration axis, the
                         constituents and their reporting bases); the scan
                         screening off, so every scan enters the sample
                         spectrum
OUTDIR/composition.json  their known composition, on the bases the
                         calibrations report, with the milligrams in the beam

These are the files the example calibrations are fitted on (the generator
writes them the same way), with the detector counts written to 2 decimals.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_example_data as g  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--count", type=int, default=300)
    args = parser.parse_args()
    sim = g.simulate()
    g.write_training_files(args.outdir, sim.training, sim.limits, args.count)


if __name__ == "__main__":
    main()
