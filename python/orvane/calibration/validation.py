"""Validation of a calibration on measured samples of known composition.

The sessions are evaluated by the host's reader and the library, as
`orvane analyse` evaluates them; each result is compared with the reference
value of the same sample (matched by name) in a composition file.

Statistics per constituent, for all samples and per grain kind (the
composition's "grain" field), with e = predicted - reference:
  n        samples compared
  bias     mean of e
  SEP      standard deviation of e about the bias (divisor n - 1)
  RMSEP    root mean square of e
  R2       1 - sum(e^2) / sum((reference - mean reference)^2)
  slope, intercept   least-squares line reference = slope * predicted + intercept
  largest  the e of largest magnitude, and its sample
Samples that raised codes are listed apart and left out of the statistics;
so are samples the composition does not name, and constituents whose
reference value is NaN (not known).
"""
from dataclasses import dataclass
import csv
import io
import json
import math
import os

import numpy as np

from ..host import Analysis, OrvaneFileError
from .composition import Composition, read_composition

TOTAL = "total_mg"   # total milligrams against the composition's milligrams_in_beam
ALL = "all"


@dataclass(frozen=True)
class Comparison:
    """One measurement against its reference values."""
    file: str
    sample: str
    grain: str
    codes: tuple
    predicted: dict       # constituent -> predicted value
    reference: dict       # constituent -> reference value (NaN: not known)

    def residual(self, name):
        return self.predicted[name] - self.reference[name]


@dataclass(frozen=True)
class Statistics:
    constituent: str
    grain: str
    n: int
    bias: float
    sep: float
    rmsep: float
    r2: float
    slope: float
    intercept: float
    largest_error: float
    largest_error_sample: str


def statistics(constituent, grain, predicted, reference, samples):
    """The statistics of one group; predicted and reference are arrays."""
    p = np.asarray(predicted, dtype=np.float64)
    r = np.asarray(reference, dtype=np.float64)
    n = p.shape[0]
    nan = math.nan
    if n == 0:
        return Statistics(constituent, grain, 0, nan, nan, nan, nan, nan, nan, nan, "")
    e = p - r
    bias = float(np.mean(e))
    sep = float(np.sqrt(np.sum((e - bias) ** 2) / (n - 1))) if n > 1 else nan
    rmsep = float(np.sqrt(np.mean(e * e)))
    ss = float(np.sum((r - np.mean(r)) ** 2))
    r2 = 1.0 - float(np.sum(e * e)) / ss if ss > 0 else nan
    sxx = float(np.sum((p - np.mean(p)) ** 2))
    if n > 1 and sxx > 0:
        slope = float(np.sum((p - np.mean(p)) * (r - np.mean(r)))) / sxx
        intercept = float(np.mean(r)) - slope * float(np.mean(p))
    else:
        slope = intercept = nan
    k = int(np.argmax(np.abs(e)))
    return Statistics(constituent, grain, n, bias, sep, rmsep, r2, slope, intercept, float(e[k]),
                      samples[k])


@dataclass(frozen=True)
class Validation:
    calibrations: tuple      # the calibration files of the sessions, as the host names them
    composition: str
    constituents: tuple
    comparisons: tuple       # the samples in the statistics
    flagged: tuple           # Comparisons of samples that raised codes (left out)
    unknown: tuple           # (file, sample) the composition does not name (left out)
    statistics: tuple        # Statistics, per constituent: all, then each grain

    def stat(self, constituent, grain=ALL):
        for s in self.statistics:
            if s.constituent == constituent and s.grain == grain:
                return s
        raise KeyError((constituent, grain))

    def rmsep(self, grain=ALL):
        return {s.constituent: s.rmsep for s in self.statistics if s.grain == grain}

    # ---- Output ----

    def to_dict(self):
        def number(v):
            if isinstance(v, float) and not math.isfinite(v):
                return "NaN" if math.isnan(v) else ("Infinity" if v > 0 else "-Infinity")
            return v

        def comparison(c):
            return {"file": c.file, "sample": c.sample, "grain": c.grain,
                    "codes": [x.code for x in c.codes],
                    "predicted": {k: number(v) for k, v in c.predicted.items()},
                    "reference": {k: number(v) for k, v in c.reference.items()}}
        return {
            "format": "orvane/validation-results", "format_version": 1,
            "calibrations": list(self.calibrations), "composition": self.composition,
            "constituents": list(self.constituents),
            "statistics": [{k: number(getattr(s, k)) for k in Statistics.__dataclass_fields__}
                           for s in self.statistics],
            "samples": [comparison(c) for c in self.comparisons],
            "left_out_codes": [comparison(c) for c in self.flagged],
            "left_out_not_in_composition": [{"file": f, "sample": s} for f, s in self.unknown]}

    def to_json(self):
        return json.dumps(self.to_dict(), indent=2) + "\n"

    def to_csv(self):
        out = io.StringIO()
        w = csv.writer(out, lineterminator="\n")
        fields = list(Statistics.__dataclass_fields__)
        w.writerow(fields)
        for s in self.statistics:
            w.writerow([repr(getattr(s, k)) if isinstance(getattr(s, k), float) else getattr(s, k)
                        for k in fields])
        return out.getvalue()

    def to_table(self):
        lines = ["calibration %s; composition %s" % (", ".join(self.calibrations), self.composition)]
        header = ("%-14s %-8s %4s %9s %9s %9s %8s %8s %9s %10s  %s"
                  % ("constituent", "grain", "n", "bias", "SEP", "RMSEP", "R2", "slope",
                     "intercept", "largest", "sample"))
        lines += [header, "-" * len(header)]
        for s in self.statistics:
            lines.append("%-14s %-8s %4d %9.4f %9.4f %9.4f %8.4f %8.4f %9.4f %10.4f  %s"
                         % (s.constituent, s.grain, s.n, s.bias, s.sep, s.rmsep, s.r2, s.slope,
                            s.intercept, s.largest_error, s.largest_error_sample))
        lines.append("%d samples in the statistics." % len(self.comparisons))
        if not self.comparisons and not self.flagged:
            lines.append("No sample is in the composition %s." % self.composition)
        if self.flagged:
            lines.append("Left out, raised codes: " + ", ".join(
                "%s (%s)" % (c.sample, " ".join(str(x.code) for x in c.codes)) for c in self.flagged))
        if self.unknown:
            lines.append("Left out, not in the composition: " + ", ".join(s for _, s in self.unknown))
        return "\n".join(lines) + "\n"


def _as_composition(composition):
    if isinstance(composition, Composition):
        return composition
    return read_composition(composition)


def validate_analysis(analysis, composition):
    """A Validation of the measurements of an Analysis."""
    comp = _as_composition(composition)
    constituents = []
    for s in analysis.sessions:
        for n in s.names:
            if n not in constituents and n in comp.constituents:
                constituents.append(n)
    with_mass = any(not math.isnan(s.milligrams_in_beam) for s in comp.samples.values())
    if with_mass:
        constituents.append(TOTAL)
    comparisons, flagged, unknown = [], [], []
    for m in analysis.measurements:
        known = comp.get(m.name)
        if known is None:
            unknown.append((m.file, m.name))
            continue
        predicted = {n: float(m.percentages[k]) for k, n in enumerate(m.names) if n in constituents}
        reference = {n: known.values.get(n, math.nan) for n in predicted}
        if with_mass:
            predicted[TOTAL] = float(m.total_milligrams)
            reference[TOTAL] = known.milligrams_in_beam
        c = Comparison(m.file, m.name, known.grain or "-", m.codes, predicted, reference)
        (flagged if m.codes else comparisons).append(c)
    grains = []
    for c in comparisons:
        if c.grain not in grains:
            grains.append(c.grain)
    stats = []
    for n in constituents:
        for g in [ALL] + grains:
            group = [c for c in comparisons if (g == ALL or c.grain == g) and n in c.predicted
                     and not math.isnan(c.reference[n])]
            stats.append(statistics(n, g, [c.predicted[n] for c in group],
                                    [c.reference[n] for c in group], [c.sample for c in group]))
    return Validation(tuple(dict.fromkeys(s.calibration_file for s in analysis.sessions)),
                      comp.file, tuple(constituents), tuple(comparisons), tuple(flagged),
                      tuple(unknown), tuple(stats))


def validate(sessions, composition, calibration=None, jobs=1):
    """Evaluates the session (or sample) files with the calibration (None:
    each session's own) and compares the results with the composition file.
    A file the host cannot read raises OrvaneFileError."""
    if isinstance(sessions, (str, os.PathLike)):
        sessions = [sessions]
    comp = _as_composition(composition)
    analysis = Analysis(sessions, calibration, jobs)
    if analysis.rejected or not analysis.sessions:
        raise OrvaneFileError([line for line in analysis.errors.splitlines() if line],
                              analysis.rejected)
    return validate_analysis(analysis, comp)
