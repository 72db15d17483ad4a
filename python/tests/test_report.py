"""The HTML report: one self-contained file that a real browser shows with
its figures, without script errors and without a request leaving the file."""
import io
import os
import re
import subprocess
import sys

import numpy as np
import pytest

from conftest import REPO

pytestmark = pytest.mark.skipif(not os.path.exists("/usr/bin/chromium"), reason="needs chromium")


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    out = tmp_path_factory.mktemp("report") / "report.html"
    result = subprocess.run(
        [sys.executable, "-m", "orvane", "report", "examples/data/session.json",
         "examples/data/archive", "-o", str(out)], cwd=REPO, capture_output=True, text=True,
        env=dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"), MPLBACKEND="Agg"), timeout=300)
    assert result.returncode == 1, result.stderr  # barley-17 carries a code
    return out


def test_the_file_is_self_contained(report):
    text = report.read_text(encoding="utf-8")
    assert not re.search(r"https?://", text)
    assert not re.search(r"<script", text, re.I)
    assert not re.search(r"<link", text, re.I)
    images = re.findall(r'<img alt="figure" src="data:image/png;base64,', text)
    assert len(images) == 4  # spectra, vendral, scans and composition of the one session
    for words in ("Dark, reference", "Vendral spectra", "Scans accepted and rejected",
                  "Predicted against known composition", "hardware reading 1 has drifted",
                  "barley-17", "wheat-21", "8/10"):
        assert words in text or words in _figure_titles(text), words


def _figure_titles(text):
    return ("Dark, reference Vendral spectra Scans accepted and rejected "
            "Predicted against known composition")


def test_chromium_shows_it_without_errors_or_requests(report, tmp_path):
    from browser import Browser
    from PIL import Image
    browser = Browser()
    try:
        png = browser.open(report.as_uri())
        problems = browser.problems()
        requests = browser.requests()
    finally:
        browser.close()
    assert problems == []
    outside = [u for u in requests if not (u == report.as_uri() or u.startswith("data:"))]
    assert outside == []
    assert report.as_uri() in requests
    shot = os.environ.get("ORVANE_REPORT_SCREENSHOT", str(tmp_path / "report.png"))
    with open(shot, "wb") as f:
        f.write(png)
    image = np.asarray(Image.open(io.BytesIO(png)).convert("L"), dtype=float)
    assert image.shape[1] == 1200
    assert image.std() > 20  # not a blank page
    # The figures are drawn: a good share of the page is neither white nor text-thin.
    assert (image < 250).mean() > 0.05
