"""The validation section of the HTML report (orvane.report): statistics
per constituent and grain, predicted against reference with the identity
line, and the residual of every sample."""
import math

import numpy as np

from ..host import OrvaneFileError
from .validation import ALL, validate_analysis


def _figures(v, png, plt):
    names = list(v.constituents)
    if not names or not v.comparisons:
        return ""
    fig, axes = plt.subplots(2, len(names), figsize=(3.1 * len(names), 6.2), squeeze=False)
    samples = [c.sample for c in v.comparisons]
    for k, n in enumerate(names):
        group = [c for c in v.comparisons if not math.isnan(c.reference.get(n, math.nan))]
        ref = np.array([c.reference[n] for c in group])
        pred = np.array([c.predicted[n] for c in group])
        ax = axes[0][k]
        ax.scatter(ref, pred, s=14, color="tab:blue")
        finite = np.concatenate([ref, pred[np.isfinite(pred)]])
        if finite.size:
            lo, hi = float(finite.min()), float(finite.max())
            ax.plot([lo, hi], [lo, hi], color="0.5", lw=0.8, label="identity")
        ax.set_title(n, fontsize=9)
        ax.set_xlabel("reference", fontsize=8)
        ax.set_ylabel("predicted", fontsize=8)
        ax.tick_params(labelsize=7)
        ax = axes[1][k]
        residuals = [c.residual(n) if c in group else math.nan for c in v.comparisons]
        ax.bar(np.arange(len(samples)), residuals, color="tab:orange")
        ax.axhline(0.0, color="0.5", lw=0.8)
        ax.set_xticks(np.arange(len(samples)))
        ax.set_xticklabels(samples, rotation=90, fontsize=5)
        ax.set_ylabel("predicted - reference", fontsize=8)
        ax.tick_params(axis="y", labelsize=7)
    axes[0][0].legend(fontsize=7)
    fig.suptitle("Validation: predicted against reference, and residuals per sample", fontsize=10)
    fig.tight_layout()
    return png(fig)


def validation_section(analysis, composition, png, plt, escape):
    """The HTML of the section; "" when no measurement is in the composition."""
    try:
        v = validate_analysis(analysis, composition)
    except OrvaneFileError as e:
        return "<section><h2>Validation</h2><p>%s</p></section>" % escape(str(e))
    if not v.comparisons and not v.flagged:
        return ""
    parts = ["<section><h2>Validation against %s</h2>" % escape(v.composition),
             "<p>%d samples in the statistics (residual e = predicted - reference); samples "
             "that raised codes are left out of them.</p>" % len(v.comparisons),
             "<table><tr><th>constituent</th><th>grain</th><th>n</th><th>bias</th><th>SEP</th>"
             "<th>RMSEP</th><th>R²</th><th>slope</th><th>intercept</th><th>largest error</th>"
             "<th class=\"text\">sample</th></tr>"]
    for s in v.statistics:
        cells = "".join("<td>%.4f</td>" % x for x in (s.bias, s.sep, s.rmsep, s.r2, s.slope,
                                                      s.intercept, s.largest_error))
        parts.append("<tr><td>%s</td><td class=\"text\">%s</td><td>%d</td>%s"
                     "<td class=\"text\">%s</td></tr>"
                     % (escape(s.constituent), escape(s.grain), s.n, cells,
                        escape(s.largest_error_sample)))
    parts.append("</table>")
    if v.flagged:
        parts.append("<p>Left out, raised codes: %s</p>" % escape(", ".join(
            "%s (%s)" % (c.sample, " ".join(str(x.code) for x in c.codes)) for c in v.flagged)))
    if v.unknown:
        parts.append("<p>Left out, not in the composition: %s</p>"
                     % escape(", ".join(s for _, s in v.unknown)))
    figure = _figures(v, png, plt)
    parts.append(figure.replace('alt="figure"', 'alt="validation: predicted against reference '
                                'and residuals"', 1))
    parts.append("</section>")
    return "\n".join(parts)


__all__ = ["validation_section", "ALL"]
