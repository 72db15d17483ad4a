// Result checks: total milligrams, percentages and the blockage test.
#include "fixtures.h"

using fixtures::limits_record;
using fixtures::measurement_record;
using fixtures::NaN;
using fixtures::output_record;
using codes = std::vector<std::uint32_t>;

// ---------------------------------------------------------------------------
// Total milligrams

// Limits: 20 .. 5000 mg, blockage above 10000 mg.
TEST(MilligramsCheck, LimitsByBlockageModeTable) {
    struct row {
        const char *name;
        std::uint32_t mode;
        double total;
        codes expected;
    };
    // In mode 0 the maximum applies without an upper end, so 12000 still gives 60120. In mode 1
    // that code is confined to totals above 5000 and below 10000: 6000 raises it, while 10000 and
    // 12000 are left to the blockage check. Mode 2 keeps the minimum only. NaN gives no code
    // because both "below" and "above" are false for it.
    const row rows[] = {
        {"normal mode, inside", 0, 400, {}},
        {"normal mode, equal to the minimum", 0, 20, {}},
        {"normal mode, below", 0, 19.5, {60110}},
        {"normal mode, equal to the maximum", 0, 5000, {}},
        {"normal mode, above", 0, 6000, {60120}},
        {"normal mode, above the blockage limit too", 0, 12000, {60120}},
        {"blockage mode, above the maximum", 1, 6000, {60120}},
        {"blockage mode, at the blockage limit", 1, 10000, {}},
        {"blockage mode, above the blockage limit", 1, 12000, {}},
        {"blockage mode, below", 1, 10, {60110}},
        {"mode 2, below", 2, 10, {60110}},
        {"mode 2, above", 2, 6000, {}},
        {"a NaN total", 0, NaN, {}},
    };
    for (const row &r : rows) {
        // Records and output are built anew for each row, since codes are appended to an output
        // and would otherwise run on into the next row.
        measurement_record rec(4, 0, 0);
        rec.blockage_mode = r.mode;
        limits_record limits;
        output_record out(4, 4);
        out.total_milligrams = r.total;
        check_milligrams(rec.get(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), r.expected) << r.name;
        // Flag 25 goes with 60110 and flag 26 with 60120. Comparing the whole list works only
        // while no row expects both codes; a row listing both would make these two lines demand
        // clear flags.
        EXPECT_EQ(out.flag(25), r.expected == codes{60110}) << r.name;
        EXPECT_EQ(out.flag(26), r.expected == codes{60120}) << r.name;
    }
    // Limits in the wrong order raise both; NaN limits raise nothing.
    measurement_record rec(4, 0, 0);
    limits_record crossed, off;
    // With 300 mg both comparisons hold, 300 < 500 and 300 > 100, which also fixes the order: the
    // minimum is reported before the maximum.
    crossed.milligrams_min_limit = 500, crossed.milligrams_max_limit = 100;
    off.set_all_limits(NaN);
    output_record a(4, 4), b(4, 4);
    a.total_milligrams = b.total_milligrams = 300;
    check_milligrams(rec.get(), a.get(), crossed.get());
    check_milligrams(rec.get(), b.get(), off.get());
    // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(a.codes(), (codes{60110, 60120}));
    EXPECT_EQ(b.codes(), codes{});
}

// Only the hardware checks skip a test whose bit is set: a result check
// called twice on one output lists its codes twice.
TEST(ResultChecks, RaiseTheirCodesWhateverTheirBitsHold) {
    measurement_record rec(32, 0, 0);
    rec.blockage_mode = 1;
    limits_record limits;
    // The maximum of 100 lies under the 400 mg used below, so 60120 is raised, yet 400 stays well
    // under the blockage limit and check_blockage goes on to the spectra.
    limits.milligrams_max_limit = 100;
    limits.percentage_min.assign(4, 10.0);
    limits.percentage_max.assign(4, 80.0);
    output_record out(32, 4);
    out.total_milligrams = 400;
    // Against limits 10 and 80, 5 is low, NaN is neither, 90 is high and 50 passes, so a single
    // call gives three codes.
    out.percentages = {5, NaN, 90, 50};
    // The output is deliberately not reset between passes: the flags set in the first pass are
    // still set when the second begins.
    for (int pass = 0; pass < 2; ++pass) {
        check_milligrams(rec.get(), out.get(), limits.get());
        check_percentages(rec.get(), out.get(), limits.get());
        check_blockage(rec.get(), out.get(), limits.get());  // no stored spectra
    }
    // The order is that of the three calls: milligrams, then the percentages with NaN first, then
    // blockage. 80000 comes from spreads of 0, which lie below the spread limits.
    const codes once = {60120, 70130, 70110, 70120, 80000};
    codes twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(out.codes(), twice);

    output_record blocked(32, 4);
    // 20000 mg is above the blockage limit in mode 1, so check_milligrams stays silent even though
    // the maximum is 100, and only check_blockage adds a code per pass.
    blocked.total_milligrams = 20000;
    for (int pass = 0; pass < 2; ++pass) {
        check_milligrams(rec.get(), blocked.get(), limits.get());
        check_blockage(rec.get(), blocked.get(), limits.get());
    }
    EXPECT_EQ(blocked.codes(), (codes{80010, 80010}));
    output_record few(32, 4);
    few.total_milligrams = 1;
    for (int pass = 0; pass < 2; ++pass) check_milligrams(rec.get(), few.get(), limits.get());
    EXPECT_EQ(few.codes(), (codes{60110, 60110}));
}

// ---------------------------------------------------------------------------
// Percentages

// Four constituents, limits 10 .. 80 unless stated.
TEST(PercentagesCheck, NaNLowHighInOrderTable) {
    struct row {
        const char *name;
        const char *method;
        double total;
        std::vector<double> percentages;
        codes expected;
    };
    // The sbc exemption is a strict "total below 20": 19.9 is skipped, 20 is judged, and a NaN
    // total is judged because NaN < 20 is false. The method has to match exactly, so "SBC" and
    // "sbc " get no exemption and their zeros fall below the minimum of 10.
    const row rows[] = {
        {"inside the limits", "sbc", 400, {20, 30, 40, 50}, {}},
        {"equal to the limits", "sbc", 400, {10, 80, 10, 80}, {}},
        {"NaN, low and high, in that order", "sbc", 400, {5, NaN, 90, 50}, {70130, 70110, 70120}},
        {"each code once", "sbc", 400, {5, 1, 90, 95}, {70110, 70120}},
        {"two NaNs raise one code", "sbc", 400, {NaN, NaN, 50, 50}, {70130}},
        {"sbc below 20 mg is not judged", "sbc", 19.9, {5, NaN, 90, 50}, {}},
        {"sbc at exactly 20 mg is judged", "sbc", 20, {NaN, 50, 50, 50}, {70130}},
        {"sbc with a NaN total is judged", "sbc", NaN, {50, 50, 5, 50}, {70110}},
        {"gpr is judged whatever the total", "gpr", 0, {5, NaN, 90, 50}, {70130, 70110, 70120}},
        {"another method's zeros are judged", "none", 0, {0, 0, 0, 0}, {70110}},
        {"'sbc ' is not sbc", "sbc ", 0, {0, 0, 0, 0}, {70110}},
        {"'SBC' is not sbc", "SBC", 0, {0, 0, 0, 0}, {70110}},
    };
    for (const row &r : rows) {
        measurement_record rec(4, 0, 0);
        rec.method = r.method;
        limits_record limits;
        limits.percentage_min.assign(4, 10.0);
        limits.percentage_max.assign(4, 80.0);
        output_record out(4, 4);
        out.total_milligrams = r.total;
        out.percentages = r.percentages;
        check_percentages(rec.get(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), r.expected) << r.name;
        // Rows here can expect several codes, so the flags are derived by looking for one code in
        // the list rather than by comparing the whole list.
        const auto raised = [&](std::uint32_t code) {
            return std::find(r.expected.begin(), r.expected.end(), code) != r.expected.end();
        };
        // Flag 27 belongs to 70110 and flag 28 to 70120. In the two-NaN row both must stay clear,
        // as 70130 sets neither.
        EXPECT_EQ(out.flag(27), raised(70110)) << r.name;
        EXPECT_EQ(out.flag(28), raised(70120)) << r.name;
    }
}

TEST(PercentagesCheck, EachConstituentHasItsOwnLimits) {
    // The constituent count of 3 is given to the record, the limits and the output alike; the
    // three have to agree, as the percentages are matched to their limits by position.
    measurement_record rec(4, 0, 0, 3);
    limits_record limits(3);
    limits.percentage_min = {10, 0, 60};
    // A NaN maximum switches that side off for the third constituent: 99 and 1e9 both pass, while
    // its minimum of 60 still applies.
    limits.percentage_max = {15, 100, NaN};
    output_record out(4, 3);
    out.total_milligrams = 400;
    struct row {
        std::vector<double> percentages;
        codes expected;
    };
    // In the second row 16 exceeds the first constituent's 15, while 50 is fine for the second,
    // whose maximum is 100. In the last row 9 is below 10 and 101 is above 100, so different
    // constituents supply the two codes.
    const row rows[] = {
        {{12, 0, 99}, {}},
        {{16, 50, 70}, {70120}},
        {{12, 50, 59}, {70110}},
        {{9, 101, 1e9}, {70110, 70120}},
    };
    for (const row &r : rows) {
        // One output serves all rows, so its code list is emptied by setting the count to 0. The
        // flags are not reset, which is why only the codes are compared here.
        out.error_count = 0;
        out.percentages = r.percentages;
        check_percentages(rec.get(), out.get(), limits.get());
        EXPECT_EQ(out.codes(), r.expected) << r.percentages[0] << ", " << r.percentages[1];
    }
    // No constituents: nothing to judge.
    measurement_record none(4, 0, 0, 0);
    output_record empty(4, 0);
    // 400 mg is clear of the 20 mg exemption, so an empty list can't be put down to a low total.
    empty.total_milligrams = 400;
    check_percentages(none.get(), empty.get(), limits.get());
    EXPECT_EQ(empty.codes(), codes{});
}

// ---------------------------------------------------------------------------
// Blockage

namespace {

// Shared by blockage_sample and the setup functions of the outcomes table, which use it to work
// out positions in stored_spectra.
constexpr std::uint32_t blockage_pixels = 32;

// A record in blockage mode with a lamp-shaped current spectrum and h
// stored spectra, stored spectrum i = current times factors[i].
std::unique_ptr<measurement_record> blockage_sample(const std::vector<double> &factors) {
    auto rec = std::make_unique<measurement_record>(blockage_pixels, 0, 0);
    rec->blockage_mode = 1;
    for (std::uint32_t p = 0; p < blockage_pixels; ++p) {
        rec->current_spectrum[p] = fixtures::lamp_level(p, blockage_pixels);
    }
    // stored_count and the length of stored_spectra must agree: the vector ends up with
    // stored_count times 32 values.
    rec->stored_count = static_cast<std::uint32_t>(factors.size());
    // Emptied first so that the values appended below start at spectrum 0, pixel 0.
    rec->stored_spectra.clear();
    for (const double f : factors) {
        for (std::uint32_t p = 0; p < blockage_pixels; ++p) {
            // Spectra are stored one after another, so pixel p of spectrum i is at i * 32 + p;
            // pixel 3 of spectrum 2 is at 67.
            rec->stored_spectra.push_back(rec->current_spectrum[p] * f);
        }
    }
    return rec;
}

// The spreads of the current-to-stored and the mean-to-stored similarities
// as a straightforward implementation computes them: h normalised copies of
// the stored spectra, kept side by side.
std::pair<double, double> copied_similarity_spreads(const measurement_record &r) {
    const std::uint32_t n = r.pixel_count, h = r.stored_count;
    // first_pixel and last_pixel count from 1 and both belong to the window, hence the subtraction
    // here and the p <= l in the loops below.
    const std::uint32_t f = r.first_pixel - 1, l = r.last_pixel - 1;
    double peak;
    // One divisor, the current spectrum's maximum within the window, scales everything. Stored
    // spectra are not scaled by their own maxima, so a brighter one stays brighter.
    get_max(static_cast<std::int32_t>(f), static_cast<std::int32_t>(l), r.current_spectrum.data(),
            &peak);
    // Pixels outside the window keep these zeros. The similarities run over all n pixels, so the
    // zeros are what keeps the outside from contributing.
    std::vector<double> V(n, 0.0), A(n, 0.0), W(static_cast<std::size_t>(h) * n, 0.0);
    for (std::uint32_t p = f; p <= l; ++p) V[p] = r.current_spectrum[p] / peak;
    for (std::uint32_t i = 0; i < h; ++i) {
        for (std::uint32_t p = f; p <= l; ++p) {
            W[i * n + p] = r.stored_spectra[i * n + p] / peak;
        }
    }
    for (std::uint32_t p = f; p <= l; ++p) {
        // Added up from spectrum 0 onwards and divided once at the end. Floating-point sums depend
        // on their order, and the result is compared to the last bit, so regrouping this could
        // break the streamed-spreads test.
        double sum = 0.0;
        for (std::uint32_t i = 0; i < h; ++i) sum = sum + W[i * n + p];
        A[p] = sum / h;
    }
    // C holds the similarities to the current spectrum, F those to the mean of the stored ones.
    std::vector<double> C(h), F(h);
    for (std::uint32_t i = 0; i < h; ++i) {
        cosine_similarity(static_cast<std::int32_t>(n), V.data(), &W[i * n], &C[i]);
        cosine_similarity(static_cast<std::int32_t>(n), A.data(), &W[i * n], &F[i]);
    }
    double centre, spread_c, spread_f;
    // stdev is handed the centre, so mean has to run before it; centre is then overwritten for F.
    mean(static_cast<std::int32_t>(h), C.data(), &centre);
    stdev(static_cast<std::int32_t>(h), C.data(), &centre, &spread_c);
    mean(static_cast<std::int32_t>(h), F.data(), &centre);
    stdev(static_cast<std::int32_t>(h), F.data(), &centre, &spread_f);
    return {spread_c, spread_f};
}

// The largest distance of a stored spectrum from the current one and from
// the mean of the stored ones, from copies as above.
std::pair<double, double> copied_largest_distances(const measurement_record &r) {
    const std::uint32_t n = r.pixel_count, h = r.stored_count;
    const std::uint32_t f = r.first_pixel - 1, l = r.last_pixel - 1;
    double peak;
    get_max(static_cast<std::int32_t>(f), static_cast<std::int32_t>(l), r.current_spectrum.data(),
            &peak);
    // As in copied_similarity_spreads, the zeros blank the pixels outside the window while the
    // distances run over all n.
    std::vector<double> V(n, 0.0), A(n, 0.0), W(static_cast<std::size_t>(h) * n, 0.0);
    for (std::uint32_t p = f; p <= l; ++p) V[p] = r.current_spectrum[p] / peak;
    for (std::uint32_t i = 0; i < h; ++i) {
        for (std::uint32_t p = f; p <= l; ++p) W[i * n + p] = r.stored_spectra[i * n + p] / peak;
    }
    for (std::uint32_t p = f; p <= l; ++p) {
        double sum = 0.0;
        for (std::uint32_t i = 0; i < h; ++i) sum = sum + W[i * n + p];
        A[p] = sum / h;
    }
    // The largest distance is enough for the caller: some spectrum lies farther than a limit
    // exactly when the largest one does.
    double largest_d = 0.0, largest_e = 0.0;
    for (std::uint32_t i = 0; i < h; ++i) {
        double d, e;
        vec_distance(static_cast<std::int32_t>(n), V.data(), &W[i * n], &d);
        vec_distance(static_cast<std::int32_t>(n), A.data(), &W[i * n], &e);
        largest_d = std::fmax(largest_d, d);
        largest_e = std::fmax(largest_e, e);
    }
    return {largest_d, largest_e};
}

// The default total of 400 is below the 10000 mg limit, so callers that leave it out get past the
// milligrams test and reach the spectra.
codes blockage_codes(measurement_record &rec, limits_record &limits, double total = 400) {
    output_record out(rec.pixel_count, 4);
    out.total_milligrams = total;
    check_blockage(rec.get(), out.get(), limits.get());
    // This also covers an empty list, for which both flags must be clear. The comparison relies on
    // the check raising at most one code per call.
    EXPECT_EQ(out.flag(29), out.codes() == codes{80000});
    EXPECT_EQ(out.flag(36), out.codes() == codes{80010});
    return out.codes();
}

}  // namespace

// Distance limits 0.05; spread limits 1e-6 (identical spectra give spreads
// of about 1e-16, not exactly 0).
TEST(Blockage, OutcomesTable) {
    struct row {
        const char *name;
        std::vector<double> factors;
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // what they change arrives through the two references.
        void (*setup)(measurement_record &, limits_record &);
        double total;
        codes expected;
    };
    using M = measurement_record &;
    using L = limits_record &;
    // The check goes in steps: milligrams, then distances, then spreads. For factors 1, 0.5, 1.5,
    // 2.5 the mean is 1.375, so some stored spectra are far from the current one and some from the
    // mean; the spectra vary and no code follows, even with a spread limit of 1. For 2, 2, 2 the
    // distance to the mean is 0, so the spreads decide and raise 80000.
    const row rows[] = {
        {"stored spectra equal to the current one", {1, 1, 1, 1}, [](M, L) {}, 400, {80000}},
        {"too many milligrams stop the check", {1, 1, 1, 1}, [](M, L) {}, 10001, {80010}},
        {"milligrams equal to the limit go on", {1, 1, 1, 1}, [](M, L) {}, 10000, {80000}},
        {"too many milligrams with varied spectra", {0.5, 1, 1.5, 2}, [](M, L) {}, 20000,
         {80010}},
        {"spectra that vary end the check", {1, 0.5, 1.5, 2.5},
         [](M, L l) { l.blockage_similarity_spread_limit = 1.0; }, 400, {}},
        // Cosine similarities cannot see a factor, the distances can: all
        // stored spectra lie far from the current one but not from their
        // mean, so the spreads are judged, and they are tiny.
        {"stored spectra that only differ from the current one", {2, 2, 2}, [](M, L) {}, 400,
         {80000}},
        {"only the mean distance limit is crossed", {1, 0.5, 1.5, 2.5},
         [](M, L l) { l.blockage_distance_limit = 10.0; }, 400, {80000}},
        {"stored spectra are divided by the current maximum", {1, 2, 3, 4},
         [](M, L l) { l.blockage_similarity_spread_limit = 1.0; }, 400, {}},
        {"shapes that differ make a spread", {1, 1, 1},
         [](M r, L l) {
             for (std::uint32_t p = 0; p < blockage_pixels; ++p) {
                 // Only the second stored spectrum is tilted, by a factor running from 1 at pixel
                 // 0 to 1.31 at pixel 31. Unlike a constant factor this changes its cosine
                 // similarity.
                 r.stored_spectra[blockage_pixels + p] *= 1.0 + 0.01 * p;
             }
             // No distance exceeds NaN, so the check can't end at the distances and the missing
             // code must come from the spreads.
             l.blockage_distance_limit = NaN;
         },
         400, {}},
        {"differences outside the window do not count", {1, 1, 1},
         [](M r, L) {
             // Pixel 0 of the first stored spectrum and, below, pixel 31 of the second: both ends
             // of the spectrum lie outside the default window.
             r.stored_spectra[0] = 1e9;
             r.stored_spectra[2 * blockage_pixels - 1] = -1e9;
         },
         400, {80000}},
        {"no stored spectra: spreads 0 lie below positive limits", {}, [](M, L) {}, 400, {80000}},
        {"no stored spectra, limits 0", {},
         [](M, L l) {
             // The spread comparison is strict: 0 is not below 0, so no code is raised.
             l.blockage_similarity_spread_limit = 0.0;
             l.blockage_history_similarity_spread_limit = 0.0;
         },
         400, {}},
        {"one stored spectrum", {1.3}, [](M, L) {}, 400, {80000}},
        {"either spread limit raises it", {1, 1, 1},
         [](M, L l) { l.blockage_similarity_spread_limit = NaN; }, 400, {80000}},
        {"NaN spread limits", {1, 1, 1},
         [](M, L l) {
             l.blockage_similarity_spread_limit = NaN;
             l.blockage_history_similarity_spread_limit = NaN;
         },
         400, {}},
        {"a zero current spectrum gives NaN spreads", {1, 1, 1},
         [](M r, L) { std::fill(r.current_spectrum.begin(), r.current_spectrum.end(), 0.0); },
         400, {}},
    };
    for (const row &r : rows) {
        auto rec = blockage_sample(r.factors);
        limits_record limits;
        // Runs after the record and limits have their defaults, so a row states only what it
        // changes. Both are rebuilt per row, as a setup may overwrite spectra.
        r.setup(*rec, limits);
        EXPECT_EQ(blockage_codes(*rec, limits, r.total), r.expected) << r.name;
    }
}

TEST(Blockage, StreamedSpreadsHaveTheBitsOfCopiedSpectra) {
    // Realistic spectra with a little noise; each spread is tested at its
    // own value (no code) and just above it (80000), the other switched off.
    const std::uint32_t n = 200, h = 25;
    measurement_record rec(n, 0, 0);
    rec.blockage_mode = 1;
    rec.first_pixel = 20, rec.last_pixel = 180;
    rec.stored_count = h;
    rec.stored_spectra.assign(static_cast<std::size_t>(h) * n, 0.0);
    for (std::uint32_t p = 0; p < n; ++p) {
        rec.current_spectrum[p] = fixtures::lamp_level(p, n) + 30.0 * fixtures::noise(10, p);
        for (std::uint32_t i = 0; i < h; ++i) {
            // The factor's noise depends on i alone and scales a whole spectrum, which a cosine
            // similarity doesn't see. The added noise differs from pixel to pixel, and it is this
            // that produces the spreads.
            rec.stored_spectra[i * n + p] =
                fixtures::lamp_level(p, n) * (1.0 + 0.01 * fixtures::noise(11, i)) +
                30.0 * fixtures::noise(12, i * n + p);
        }
    }
    const auto [spread_c, spread_f] = copied_similarity_spreads(rec);
    // Spreads near 1e-16 would be mere rounding, and a comparison at their bits would say little,
    // so the test stops here unless they are well above that.
    ASSERT_GT(spread_c, 1e-9);
    ASSERT_GT(spread_f, 1e-9);
    for (const bool current : {true, false}) {
        const double spread = current ? spread_c : spread_f;
        // The two limits pin the value exactly. No code at the limit means the check's spread is
        // not below the reference; 80000 at the next double up means it is below that one. Only
        // the reference value itself satisfies both.
        for (const double limit : {spread, std::nextafter(spread, 1.0)}) {
            limits_record limits;
            // Keeps the distance step from ending the check, so that the spreads are reached.
            limits.blockage_distance_limit = NaN;
            limits.blockage_similarity_spread_limit = current ? limit : NaN;
            limits.blockage_history_similarity_spread_limit = current ? NaN : limit;
            EXPECT_EQ(blockage_codes(rec, limits), limit == spread ? codes{} : codes{80000})
                << (current ? "current" : "history") << " spread " << fixtures::hex(spread);
        }
    }
}

TEST(Blockage, DistanceLimitsAtTheBitsOfCopiedSpectra) {
    // The spectra vary only when some stored spectrum lies strictly farther
    // than its limit from the current one AND some from the mean. Each
    // distance is tested at its largest value (it does not count) and just
    // below it (it does), the other limit crossed by every spectrum; the
    // spread limits are high, so a check that goes on raises 80000. The
    // window leaves pixels out at both ends, whose values would move the
    // distances were they not set to 0.
    const std::uint32_t n = 120, h = 9;
    measurement_record rec(n, 0, 0);
    rec.blockage_mode = 1;
    rec.first_pixel = 15, rec.last_pixel = 100;
    rec.stored_count = h;
    rec.stored_spectra.assign(static_cast<std::size_t>(h) * n, 0.0);
    for (std::uint32_t p = 0; p < n; ++p) {
        rec.current_spectrum[p] = fixtures::lamp_level(p, n) + 50.0 * fixtures::noise(13, p);
        for (std::uint32_t i = 0; i < h; ++i) {
            rec.stored_spectra[i * n + p] =
                fixtures::lamp_level(p, n) * (1.0 + 0.05 * fixtures::noise(14, i)) +
                50.0 * fixtures::noise(15, i * n + p);
        }
    }
    const auto [largest_d, largest_e] = copied_largest_distances(rec);
    // The distances must be clearly positive: nextafter towards 0 then gives a smaller positive
    // limit, and the limit of 0 in the other column is certain to be crossed.
    ASSERT_GT(largest_d, 1e-3);
    ASSERT_GT(largest_e, 1e-3);
    struct row {
        const char *name;
        double distance_limit, history_distance_limit;
        codes expected;
    };
    // The other limit is 0 and not NaN because both conditions must hold before the spectra count
    // as varied; a NaN would block that in all four rows. With largest_d itself as the limit no
    // spectrum is strictly farther, so the check goes on to 80000; one double lower, the farthest
    // spectrum crosses it and the check ends without a code.
    const row rows[] = {
        {"current distance equal to its limit", largest_d, 0.0, {80000}},
        {"current distance just above its limit", std::nextafter(largest_d, 0.0), 0.0, {}},
        {"mean distance equal to its limit", 0.0, largest_e, {80000}},
        {"mean distance just above its limit", 0.0, std::nextafter(largest_e, 0.0), {}},
    };
    for (const row &r : rows) {
        limits_record limits;
        limits.blockage_distance_limit = r.distance_limit;
        limits.blockage_history_distance_limit = r.history_distance_limit;
        limits.blockage_similarity_spread_limit = 1.0;
        limits.blockage_history_similarity_spread_limit = 1.0;
        EXPECT_EQ(blockage_codes(rec, limits), r.expected) << r.name;
    }
}
