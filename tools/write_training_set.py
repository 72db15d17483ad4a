#!/usr/bin/python3
"""Writes the simulated training set of tools/gen_example_data.py as files,
for fitting calibrations with `python3 -m orvane fit`.

Run:  /usr/bin/python3 tools/write_training_set.py OUTDIR [--count N]

(Not a gen_*.py script: it writes no committed file, only the set for a fit.)

OUTDIR/training.json     a session of the master instrument: its reference
                         measurement and the first N (default 300) training
                         samples, named train-001 ...; the example linear
                         calibration inline (its axis, constituents and
                         reporting bases); the scan screening off, so every
                         scan enters the sample spectrum
OUTDIR/composition.json  their known composition, on the bases the
                         calibrations report, with the milligrams in the beam

The samples are those the example calibrations were fitted on (the same seed
and order), with the detector counts written to 2 decimals.
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_example_data as g  # noqa: E402

import numpy as np  # noqa: E402


def training_samples(rng, count):
    """The training set of gen_example_data.training_set, with the scans."""
    master = g.Instrument(g.MASTER_AXIS, rng, peak_counts=40000.0)
    hardware = g.Hardware(rng)
    reference = g.reference_scans(master, hardware, rng)
    samples = []
    for i in range(count):
        grain = g.Grain("wheat" if i % 2 == 0 else "barley", rng)
        scans, _ = g.measure(master, grain, hardware, reference, rng)
        samples.append((grain, scans))
    return master, hardware, reference, samples


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--count", type=int, default=300)
    args = parser.parse_args()
    master, hardware, (dark, light), samples = training_samples(
        np.random.default_rng(g.SEED), args.count)
    here = os.path.dirname(os.path.abspath(__file__))
    examples = os.path.join(here, "..", "examples", "data")
    with open(os.path.join(examples, "session.json"), encoding="utf-8") as f:
        limits = json.load(f)["limits"]
    with open(os.path.join(examples, "calibration_sbc.json"), encoding="utf-8") as f:
        calibration = json.load(f)
    for k in ("format", "format_version", "description"):
        calibration.pop(k, None)
    limits["mahalanobis_screening"] = 0
    instrument = {"pixel_count": g.N, "pixel_axis": [g.sig(v) for v in g.MASTER_AXIS],
                  "first_pixel": g.FIRST_PIXEL, "last_pixel": g.LAST_PIXEL,
                  "window_pixel_count": g.LAST_PIXEL - g.FIRST_PIXEL + 1,
                  "smoothing_lambda": g.LAMBDA}
    names = ["train-%03d" % (i + 1) for i in range(len(samples))]
    session = {
        "instrument": instrument, "calibration": calibration, "limits": limits,
        "reference": {"reference_scan_count": len(dark), "dark_scans": [g.counts(s) for s in dark],
                      "reference_scans": [g.counts(s) for s in light],
                      "reference_hardware": hardware.to_json()},
        "samples": [g.sample_json(name, scans, hardware)
                    for name, (_, scans) in zip(names, samples)]}
    truths = [{"name": name, "grain": grain.kind, "milligrams_in_beam": round(grain.mass, 4),
               **{c: round(x, 6) for c, x in g.reported_truth(grain).items()}}
              for name, (grain, _) in zip(names, samples)]
    os.makedirs(args.outdir, exist_ok=True)
    with open(os.path.join(args.outdir, "training.json"), "w", encoding="utf-8") as f:
        f.write(g.document("orvane/session", "Training samples of the simulated master instrument",
                           session))
    with open(os.path.join(args.outdir, "composition.json"), "w", encoding="utf-8") as f:
        f.write(g.document("orvane/composition",
                           "Known composition of the training samples: protein at 12 % moisture, "
                           "moisture and carbohydrate of the whole sample, oil of the dry matter",
                           {"samples": truths}))


if __name__ == "__main__":
    main()
