"""Composition files: the laboratory's reference values of measured samples.

The host's reader (cli/composition.cpp, through liborvane_host) checks the
file; only an accepted file is mapped here onto plain Python values.
"""
from dataclasses import dataclass, field
import json
import math
import os

from ..host import OrvaneFileError

_SPECIAL = {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}
_NOT_VALUES = ("name", "grain", "milligrams_in_beam")


def _number(v):
    return _SPECIAL[v] if isinstance(v, str) else float(v)


@dataclass(frozen=True)
class CompositionSample:
    name: str
    grain: str                       # "" when not given
    milligrams_in_beam: float        # NaN when not given
    values: dict = field(default_factory=dict)   # constituent -> value, NaN: not known
    where: str = ""                  # its place in the file, for messages


@dataclass(frozen=True)
class Composition:
    file: str
    description: str
    samples: dict                    # name -> CompositionSample, in file order
    benchtop: CompositionSample = None

    def get(self, name):
        return self.samples.get(name)

    @property
    def constituents(self):
        names = []
        for s in self.samples.values():
            for n in s.values:
                if n not in names:
                    names.append(n)
        return names


def _sample(doc, where):
    return CompositionSample(
        doc.get("name", ""), doc.get("grain", ""),
        _number(doc["milligrams_in_beam"]) if "milligrams_in_beam" in doc else math.nan,
        {k: _number(v) for k, v in doc.items() if k not in _NOT_VALUES}, where)


def read_composition(path):
    """A Composition from a composition file the host accepts; a file it
    refuses raises OrvaneFileError with the host's one-line message."""
    from ..files import check_file
    problem = check_file("composition", path)
    if problem is not None:
        raise OrvaneFileError([problem], [(os.fspath(path), problem)])
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    samples = {}
    for i, s in enumerate(doc["samples"]):
        samples[s["name"]] = _sample(s, "samples[%d]" % i)
    bench = _sample(doc["benchtop"], "benchtop") if "benchtop" in doc else None
    return Composition(os.fspath(path), doc.get("description", ""), samples, bench)
