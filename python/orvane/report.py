"""A self-contained HTML report of evaluated sessions for people to look at.

One file: the figures are PNG images embedded as data: URIs (matplotlib's
Agg backend, no display needed), the styles inline, no script and nothing
fetched from anywhere.
"""
import base64
import html
import io
import math
import os

import numpy as np

from .core import Hardware, Instrument, ReferenceResult, to_calibration_axis, vendral, version
from ._output import write_atomically
from .host import Analysis, OrvaneFileError


def _matplotlib():
    import matplotlib
    matplotlib.use("Agg", force=True)
    import matplotlib.pyplot as plt
    return plt


def _png(fig):
    buffer = io.BytesIO()
    fig.savefig(buffer, format="png", dpi=90, bbox_inches="tight")
    _matplotlib().close(fig)
    data = base64.b64encode(buffer.getvalue()).decode("ascii")
    return '<img alt="figure" src="data:image/png;base64,%s">' % data


def _e(text):
    return html.escape(str(text), quote=True)


def _fmt(value, decimals=2):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "NaN"
    return "%.*f" % (decimals, value)


def _known_composition(path):
    """{sample name: {constituent: value}} of a composition file, as the
    package's reader (the host's checks) gives it; values not known ("NaN")
    left out. A file the host refuses gives nothing here: the validation
    section says why."""
    from .calibration.composition import read_composition
    try:
        composition = read_composition(path)
    except OrvaneFileError:
        return {}
    return {name: {k: v for k, v in s.values.items() if not math.isnan(v)}
            for name, s in composition.samples.items()}


def _reference_of(session):
    instrument = Instrument(session.pixel_axis, session.first_pixel, session.last_pixel,
                            session.smoothing_lambda)
    hardware = Hardware(session.reference_hardware[:6], session.reference_hardware[6:])
    return ReferenceResult(session.dark_spectrum, session.reference_spectrum,
                           session.reference_codes, hardware, instrument,
                           session.dark_scans.shape[0])


def _spectra_figure(session, spectra, names):
    plt = _matplotlib()
    fig, ax = plt.subplots(figsize=(9, 3.8))
    x = session.pixel_axis
    ax.plot(x, session.dark_spectrum, color="black", lw=1.5, label="dark")
    ax.plot(x, session.reference_spectrum, color="tab:blue", lw=1.5, label="reference")
    for i, s in enumerate(spectra):
        ax.plot(x, s, color="tab:orange", lw=0.7, alpha=0.6, label="samples" if i == 0 else None)
    ax.axvspan(x[session.first_pixel - 1], x[session.last_pixel - 1], color="0.9", zorder=0,
               label="window (pixels %d to %d)" % (session.first_pixel, session.last_pixel))
    ax.set_xlabel("pixel axis")
    ax.set_ylabel("counts")
    ax.set_title("Dark, reference and sample spectra")
    ax.legend(loc="best", fontsize=8)
    return _png(fig)


def _vendral_figure(session, vendrals, names):
    plt = _matplotlib()
    fig, ax = plt.subplots(figsize=(9, 3.8))
    x = session.calibration_axis
    for v, name in zip(vendrals, names):
        ax.plot(x, v, lw=0.8, label=name if len(names) <= 10 else None)
    ax.axvspan(x[session.first_pixel - 1], x[session.last_pixel - 1], color="0.9", zorder=0,
               label="window of the vendral checks")
    ax.set_xlabel("calibration axis")
    ax.set_ylabel("vendral")
    ax.set_title("Vendral spectra on the calibration axis")
    ax.legend(loc="best", fontsize=7)
    return _png(fig)


def _scans_figure(measurements):
    plt = _matplotlib()
    fig, ax = plt.subplots(figsize=(9, 2.8))
    names = [m.name for m in measurements]
    accepted = [m.accepted_scan_count for m in measurements]
    rejected = [m.sample_scan_count - m.accepted_scan_count for m in measurements]
    pos = np.arange(len(names))
    ax.bar(pos, accepted, color="tab:green", label="accepted")
    ax.bar(pos, rejected, bottom=accepted, color="tab:red", label="rejected")
    ax.set_xticks(pos)
    ax.set_xticklabels(names, rotation=60, fontsize=7)
    ax.set_ylabel("scans")
    ax.set_title("Scans accepted and rejected by the screening")
    ax.legend(fontsize=8)
    return _png(fig)


def _composition_figure(measurements, known):
    plt = _matplotlib()
    names = []
    for m in measurements:
        for n in m.names:
            if n not in names:
                names.append(n)
    names = [n for n in names if any(n in known.get(m.name, {}) for m in measurements)]
    if not names:
        return None
    fig, axes = plt.subplots(1, len(names), figsize=(3 * len(names), 3.2), squeeze=False)
    for ax, n in zip(axes[0], names):
        pairs = [(known[m.name][n], m.percentages[list(m.names).index(n)], bool(m.codes))
                 for m in measurements if n in known.get(m.name, {}) and n in m.names]
        ref = np.array([p[0] for p in pairs])
        pred = np.array([p[1] for p in pairs])
        flagged = np.array([p[2] for p in pairs])
        ax.scatter(ref[~flagged], pred[~flagged], s=14, color="tab:blue", label="no codes")
        if flagged.any():
            ax.scatter(ref[flagged], pred[flagged], s=18, color="tab:red", marker="x", label="codes")
        finite = np.concatenate([ref, pred[np.isfinite(pred)]])
        lo, hi = float(finite.min()), float(finite.max())
        ax.plot([lo, hi], [lo, hi], color="0.5", lw=0.8)
        ax.set_title(n, fontsize=9)
        ax.set_xlabel("known %", fontsize=8)
        ax.set_ylabel("predicted %", fontsize=8)
        ax.tick_params(labelsize=7)
    axes[0][0].legend(fontsize=7)
    fig.suptitle("Predicted against known composition", fontsize=10)
    return _png(fig)


_STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; font-size: 0.85em; margin: 0.5em 0 1em; }
th, td { border: 1px solid #bbb; padding: 2px 6px; text-align: right; }
th:first-child, td:first-child, .text { text-align: left; }
td:first-child { white-space: nowrap; }
.codes { color: #a00; }
img { max-width: 100%; display: block; margin: 0.5em 0; }
section { margin-bottom: 2em; }
"""


def render_report(analysis, composition=None):
    """The HTML text of a report over an Analysis."""
    known = _known_composition(composition) if composition else {}
    parts = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
             "<title>orvane report</title><style>%s</style></head><body>" % _STYLE,
             "<h1>orvane report</h1>",
             "<p>library %s; %d sessions, %d measurements</p>"
             % (_e(version()), len(analysis.sessions), len(analysis.measurements))]
    if analysis.rejected:
        parts.append("<h2>Files that could not be read</h2><ul>")
        parts += ["<li>%s</li>" % _e(message) for _, message in analysis.rejected]
        parts.append("</ul>")
    seen = {}
    for s_index, session in enumerate(analysis.sessions):
        indices = [i for i, m in enumerate(analysis.measurements) if m.session == s_index]
        measurements = [analysis.measurements[i] for i in indices]
        reference = _reference_of(session)
        spectra = [analysis.sample_spectrum(i) for i in indices]
        vendrals = [to_calibration_axis(reference.instrument, session.calibration_axis,
                                        vendral(reference, s)) for s in spectra]
        names = [m.name for m in measurements]
        parts.append("<section><h2>Session %s</h2>" % _e(session.file))
        if session.description:
            parts.append("<p>%s</p>" % _e(session.description))
        parts.append("<p>calibration %s (%s, %d constituents); reference: %d dark and reference "
                     "scans, dark %s to %s, reference peak %s; codes: %s</p>"
                     % (_e(session.calibration_file), _e(session.method), len(session.names),
                        session.dark_scans.shape[0], _fmt(session.dark_min, 1),
                        _fmt(session.dark_max, 1), _fmt(session.reference_max, 1),
                        _e(", ".join(str(c.code) for c in session.reference_codes) or "none")))
        for c in session.reference_codes:
            seen[c.code] = c.meaning
        parts.append(_spectra_figure(session, spectra, names))
        if measurements:
            parts.append(_vendral_figure(session, vendrals, names))
            parts.append("<table><tr><th>sample</th>%s<th>total mg</th><th>flow rate</th>"
                         "<th>scans accepted</th><th class=\"text\">codes</th></tr>"
                         % "".join("<th>%s %%</th>" % _e(n) for n in session.names))
            for m in measurements:
                cells = "".join("<td>%s</td>" % _fmt(p) for p in m.percentages)
                words = "; ".join("%d %s" % (c.code, c.meaning) for c in m.codes) or "-"
                for c in m.codes:
                    seen[c.code] = c.meaning
                parts.append('<tr><td>%s</td>%s<td>%s</td><td>%s</td><td>%d/%d</td>'
                             '<td class="text%s">%s</td></tr>'
                             % (_e(m.name), cells, _fmt(m.total_milligrams), _fmt(m.flow_rate, 3),
                                m.accepted_scan_count, m.sample_scan_count,
                                " codes" if m.codes else "", _e(words)))
            parts.append("</table>")
            parts.append(_scans_figure(measurements))
            if known:
                figure = _composition_figure(measurements, known)
                if figure:
                    parts.append(figure)
        parts.append("</section>")
    if composition:
        from .calibration.report import validation_section
        parts.append(validation_section(analysis, composition, _png, _matplotlib(), _e))
    parts.append("<section><h2>Codes</h2>")
    if seen:
        parts.append("<table><tr><th>code</th><th class=\"text\">meaning</th></tr>")
        parts += ['<tr><td>%d</td><td class="text">%s</td></tr>' % (c, _e(t))
                  for c, t in sorted(seen.items())]
        parts.append("</table>")
    else:
        parts.append("<p>No measurement raised a code.</p>")
    parts.append("</section></body></html>\n")
    return "\n".join(parts)


def write_report(paths, output, calibration=None, composition=None, jobs=1):
    """Evaluates the files and writes the report to output, replaced in one
    step; returns the exit status `orvane analyse` gives for them."""
    import sys
    analysis = Analysis(paths, calibration, jobs)
    sys.stderr.write(analysis.errors)
    if not analysis.sessions:
        return 2
    if composition is None:
        for s in analysis.sessions:
            candidate = os.path.join(os.path.dirname(s.file), "composition.json")
            if os.path.isfile(candidate):
                composition = candidate
                break
    text = render_report(analysis, composition)
    try:
        write_atomically(output, text)
    except OSError as e:
        sys.stderr.write("orvane: cannot write %s (%s)\n" % (output, e.strerror or e))
        return 2
    return analysis.status
