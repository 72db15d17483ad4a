#!/usr/bin/python3
"""Writes the hand-made seed inputs of the fuzz corpora (tests/fuzz/corpus/).

Run:  /usr/bin/python3 tests/fuzz/make_seeds.py

The rest of each corpus comes from libFuzzer runs, merged so that every file
adds coverage (see tests/fuzz/README.md). The seeds here are inputs that
coverage alone would not keep in the corpus, but that the regression replay
should always run:

cli_records   the valid base files of the command-line host's corpus (and a
              session using the optional parts of the formats), as the
              harness reads them: the file given to the
              command, then (after a NUL byte) the session it names, then the
              calibration that session names.
pixel_repair  the repair cases of the pixel check: one NaN at pixel 10 of 64,
              NaNs two apart and three apart, three and four isolated marks,
              an infinity at the last pixel, marks past pixel 60, and short
              spectra where the repair range ends at n - 3.
host_api      the host library's interface on the base files as the harness
              writes them (a byte of choices, a byte of sizes, then the
              session, its calibration, three samples and an extra file,
              NUL between them): every choice of inputs, second analysis,
              replacing calibration and composition, the commands and the
              file checks, a small file size limit, with sbc and gpr
              calibrations.
lanes         each family of lane kernels at the sizes that reach every
              block and tail of the widest lanes (column sums of 140 columns,
              64 rows of 67 distances, every covariance form and kernel,
              smoothing at the edges of each lane count, ...); the bytes
              after the sizes are fixed pseudo-random ones.

The encoder below mirrors the decoding order of fuzz_input.h and of the
harness; a change there changes what these bytes mean (the seeds stay valid
inputs, they only test something else).
"""
import hashlib
import json
import os
import struct

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CORPUS = os.path.join(ROOT, "tests", "fuzz", "corpus")
CLI_CORPUS = os.path.join(ROOT, "tests", "cli", "corpus")


def write(harness, name, data):
    folder = os.path.join(CORPUS, harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def compact(path):
    """A JSON file with the same content and no layout whitespace."""
    with open(path) as f:
        return json.dumps(json.load(f), separators=(",", ":")).encode()


def load(name):
    with open(os.path.join(CLI_CORPUS, name)) as f:
        return json.load(f)


def dump(document):
    return json.dumps(document, separators=(",", ":")).encode()


def screened_session():
    """The base session with the Mahalanobis screening on and a sample in
    blockage mode with stored spectra, host milligrams and per-scan results:
    the optional parts of the formats that the base files leave out."""
    session = load("base_session.json")
    instrument = session["instrument"]
    n = instrument["pixel_count"]
    points = (instrument["window_pixel_count"] - 1) // 2 + 1
    limits = session["limits"]
    limits["mahalanobis_screening"] = 1
    limits["mahalanobis_limit"] = 5.0
    limits["mahalanobis_mean"] = [0.5] * points
    limits["mahalanobis_inverse_covariance"] = [
        [1.0 if i == j else 0.0 for j in range(points)] for i in range(points)]
    sample = dict(load("base_sample.json"))
    for key in ("format", "format_version", "session"):
        sample.pop(key)
    sample["scan_results_enabled"] = 1
    sample["blockage_mode"] = 1
    sample["blockage_history"] = {
        "stored_count": 2, "current_spectrum": [5000.0 + p for p in range(n)],
        "stored_spectra": [[5000.0 + p for p in range(n)], [5100.0 + p for p in range(n)]]}
    sample["dft_milligrams"] = {"enabled": 1, "milligrams": [10.0, 5.0, 20.0, 5.0]}
    session["samples"] = [sample]
    return session


def cli_seeds():
    base = lambda name: compact(os.path.join(CLI_CORPUS, name))
    write("cli_records", "session_screened", dump(screened_session()) + b"\0" +
          base("base_calibration_sbc.json"))
    write("cli_records", "session_screened_gpr", dump(screened_session()) + b"\0" +
          base("base_calibration_gpr.json"))
    session = base("base_session.json")
    sbc = base("base_calibration_sbc.json")
    gpr = base("base_calibration_gpr.json")
    write("cli_records", "session_sbc", session + b"\0" + sbc)
    write("cli_records", "session_gpr", session + b"\0" + gpr)
    write("cli_records", "sample", base("base_sample.json") + b"\0" + session + b"\0" + sbc)
    write("cli_records", "calibration_override", gpr + b"\0" + session + b"\0" + sbc)
    write("cli_records", "benchtop", base("base_benchtop.json") + b"\0" + session + b"\0" + sbc)
    write("cli_records", "diagnostics", base("base_diagnostics.json"))


class Encoder:
    """Bytes that the decoder of fuzz_input.h reads as the given values."""

    def __init__(self):
        self.out = bytearray()

    def byte(self, b):
        self.out.append(b & 0xFF)

    def count(self, value, lo, hi):
        # input::in(lo, hi) for ranges of at most 256 values: one byte.
        assert hi - lo + 1 <= 256 and lo <= value <= hi
        self.byte(value - lo)

    def small(self, v):
        # input::value() tag 2: a multiple of 1/16 in -2048 .. 2048.
        raw = int(round(v * 16))
        assert -32768 <= raw < 32768 and raw / 16 == v
        self.byte(2)
        self.out += struct.pack("<h", raw)

    def evenly_spaced_axis(self, start_quarters, step_sixteenths):
        # input::axis() mode 0: start (u16 / 4) and a positive step (in(1, 256) / 16).
        self.byte(0)
        self.out += struct.pack("<h", start_quarters)
        self.count(step_sixteenths, 1, 256)

    def quadratic(self, a, b, c64):
        # input::fill() mode 2: a + b i + (c64 / 64) i^2.
        self.byte(2)
        self.small(a)
        self.small(b)
        self.byte(c64)

    def bytes(self):
        return bytes(self.out)


NAN, NEG_NAN, INF, NEG_INF = 0, 1, 2, 3


def repair_seed(n, marks, existing_codes=0):
    e = Encoder()
    e.count(n, 0, 100)
    e.evenly_spaced_axis(4000, 32)  # 1000 nm, 2 nm apart
    e.quadratic(100.0, 0.5, 1)
    e.count(len(marks), 0, 6)
    for pixel, kind in marks:
        e.count(pixel, 0, n - 1)
        e.count(kind, 0, 3)
    e.count(existing_codes, 0, 40)
    for _ in range(existing_codes):
        e.byte(1)  # not the raw code path: 10000 + 10 k
        e.out += struct.pack("<H", 3000)
    for _ in range(6):
        e.byte(0)  # flag bytes 0
    return e.bytes()


def repair_seeds():
    write("pixel_repair", "nan_at_10_of_64", repair_seed(64, [(10, NAN)]))
    write("pixel_repair", "nans_two_apart", repair_seed(64, [(10, NAN), (12, NAN)]))
    write("pixel_repair", "nans_three_apart", repair_seed(64, [(10, NAN), (13, INF)]))
    write("pixel_repair", "three_isolated", repair_seed(64, [(5, NAN), (20, NEG_INF), (40, NEG_NAN)]))
    write("pixel_repair", "four_isolated", repair_seed(64, [(5, NAN), (20, NAN), (40, NAN), (55, INF)]))
    write("pixel_repair", "infinity_at_last_pixel", repair_seed(64, [(63, INF)]))
    write("pixel_repair", "marks_past_60", repair_seed(80, [(61, NAN), (70, NAN)]))
    write("pixel_repair", "mark_at_pixel_1", repair_seed(64, [(1, NAN)]))
    write("pixel_repair", "short_spectrum", repair_seed(8, [(4, NAN)]))
    write("pixel_repair", "short_spectrum_edge", repair_seed(6, [(3, NAN)]))
    write("pixel_repair", "three_pixels", repair_seed(3, [(1, NAN)]))
    write("pixel_repair", "two_pixels", repair_seed(2, [(1, NAN)]))
    write("pixel_repair", "full_list", repair_seed(64, [(10, NAN)], existing_codes=40))


def lanes_seed(name, head):
    """The family and size bytes of head, then 600 bytes fixed by the name."""
    tail = b""
    while len(tail) < 600:
        tail += hashlib.sha256((name + str(len(tail))).encode()).digest()
    write("lanes", name, bytes(head) + tail[:600])


def lanes_seeds():
    # Family bytes: the order of the harness's table of families.
    (COLUMN_SUMS, MAHALANOBIS, ROW_DISTANCES, COVARIANCES, KERNEL_ROWS, EXP, KERNEL_SUMS,
     SMOOTHING, VENDRAL, EXTREMES, SCREENING, DOTS, SCAN_SUMS, PRODUCT_SUMS) = range(14)
    lanes_seed("column_sums_140_of_8", [COLUMN_SUMS, 0, 139, 3, 130, 8])
    lanes_seed("column_sums_one", [COLUMN_SUMS, 1, 36, 0, 36, 0])
    lanes_seed("mahalanobis_8_of_48", [MAHALANOBIS, 7, 47])
    lanes_seed("ard_row_distances_67", [ROW_DISTANCES, 0, 0, 66, 3, 8])
    lanes_seed("row_distances_9", [ROW_DISTANCES, 1, 1, 8, 2, 0])
    for form in range(10):
        lanes_seed("covariances_%d" % form, [COVARIANCES, form, 4, 3])
        lanes_seed("kernel_rows_%d" % form, [KERNEL_ROWS, form, 1, 8, 4])
        lanes_seed("kernel_sums_%d" % form, [KERNEL_SUMS, form, 1, 8, 0, 200, 0, 7])
    lanes_seed("exp_256", [EXP, 15])
    for mode, size in [(0, 16), (0, 17), (1, 12), (1, 13), (2, 14), (2, 15), (3, 13)]:
        lanes_seed("smoothing_%d_%d" % (mode, size), [SMOOTHING, mode, size])
    lanes_seed("vendral_257", [VENDRAL, 0, 1, 1])
    lanes_seed("extremes_zeros", [EXTREMES, 1, 33, 1])
    lanes_seed("extremes_any", [EXTREMES, 1, 40, 0])
    lanes_seed("screening_17", [SCREENING, 1, 17])
    for lanes in (8, 4, 2, 3):
        lanes_seed("dots_%d_lanes" % lanes, [DOTS, lanes - 1, 1, 37, 5])
    lanes_seed("scan_sums_33", [SCAN_SUMS, 1, 33, 9])
    lanes_seed("product_sums_8", [PRODUCT_SUMS, 8, 1, 37])
    lanes_seed("product_sums_13", [PRODUCT_SUMS, 13, 1, 20])


def host_api_seeds():
    """The documents in the harness's order; the files name each other by
    the names the harness writes them under."""
    session = load("base_session.json")
    session["calibration"] = "calibration.json"
    sample = load("base_sample.json")
    sample["session"] = "session.json"
    samples = []
    for i, name in enumerate(("grain", "grain-2", "grain/3")):
        s = dict(sample, name=name)
        s["sample_scans"] = [[v + 50.0 * i for v in scan] for scan in sample["sample_scans"]]
        samples.append(dump(s))
    benchtop = load("base_benchtop.json")
    benchtop["session"] = "session.json"
    calibration = load("base_calibration_sbc.json")
    names = [c["name"] for c in calibration["sbc_constituents"]]
    composition = {"format": "orvane/composition", "format_version": 1, "description": "known",
                   "samples": [dict({"name": "grain", "grain": "wheat",
                                     "milligrams_in_beam": 40.0},
                                    **{n: 10.0 + k for k, n in enumerate(names)})]}
    sbc = dump(calibration)
    gpr = compact(os.path.join(CLI_CORPUS, "base_calibration_gpr.json"))
    screened = screened_session()
    screened["calibration"] = "calibration.json"

    def seed(name, choices, sizes, documents):
        write("host_api", name, bytes([choices, sizes]) + b"\0".join(documents))

    files = [dump(session), sbc] + samples
    # choices: bits 0-1 inputs, 4 replacing calibration, bits 3-4 second
    # analysis, 0x20 composition, 0x40 commands, 0x80 file checks.
    seed("files_sbc", 0x00, 1, files)
    seed("files_gpr_results", 0x08, 2, [dump(session), gpr] + samples)
    seed("folder_calibrated", 0x15, 0, files)
    seed("missing_and_twice", 0x1B, 3, [dump(session), gpr] + samples)
    seed("samples_first_benchtop", 0x46, 5, files + [dump(benchtop)])
    seed("commands_diagnostics", 0xC0, 40,
         files + [compact(os.path.join(CLI_CORPUS, "base_diagnostics.json"))])
    seed("composition_checks", 0xA0, 24, files + [dump(composition)])
    seed("screened", 0x00, 1, [dump(screened), sbc])
    seed("screened_gpr_jobs", 0x18, 1, [dump(screened), gpr])
    # sizes 0x80: a file size limit (here 1025 bytes: the samples pass, the
    # session and calibration do not).
    seed("file_size_limit", 0x80, 0x90, files)


if __name__ == "__main__":
    host_api_seeds()
    cli_seeds()
    repair_seeds()
    lanes_seeds()
