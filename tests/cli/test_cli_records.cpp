// The records built over parsed files: every pointer the library follows
// leads to the value the file holds, sized as the library reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>

#include "records.h"

using namespace orvane_cli;

namespace {

// File names here are relative, so the test program has to run in the directory that holds the
// base_*.json files. A missing or broken file shows up as an exception out of the test that asked
// for it.
json read(const std::string &file) { return read_json_file(file); }

// The loader is a local and ends with this call, and one test passes a temporary document. The
// SessionData returned must therefore stand on its own, because the tests go on building records
// over it after both are gone.
SessionData session_from(const json &document, const std::string &name = "session.json") {
    PlainCalibrationLoader calibrations;
    return parse_session(Node(document, name), calibrations);
}

// The base session with its calibration written inline, so that tests can
// change both in one document.
json inline_session() {
    // In the file, "calibration" is the name of another file. Here that name is replaced by the
    // calibration object itself, without the two format fields that head a calibration file, so a
    // test can reach both through one document and parsing opens no second file.
    json document = read("base_session.json");
    json calibration = read("base_calibration_sbc.json");
    calibration.erase("format");
    calibration.erase("format_version");
    document["calibration"] = calibration;
    return document;
}

TEST(Records, MeasurementRecordPointsIntoTheSession) {
    json document = inline_session();
    // In a braced list, pairs that begin with a string become the fields of a JSON object, and the
    // list of plain numbers becomes an array. The values differ from the defaults of 0, so the
    // checks at the end can tell a value that was read from one that was filled in.
    document["samples"][0]["dft_milligrams"] = {{"enabled", 1},
                                                {"milligrams", {1.5, 2.5, 3.5, 4.5}}};
    const SessionData session = session_from(document);
    const SampleData &sample = session.samples.at(0);
    // One value per pixel, for 8 pixels. The values end in .5 and occur in none of the scan checks
    // below, so a spectrum pointer wired to the scans would show.
    const std::vector<double> dark(8, 1000.5), reference(8, 40000.5);
    MeasurementRecord record(session, &sample, &dark, &reference);
    const sample_input &r = *record.get();

    EXPECT_STREQ(r.method, "sbc");
    EXPECT_EQ(*r.pixel_count, 8u);
    EXPECT_EQ(*r.sample_scan_count, 2u);
    EXPECT_EQ(*r.reference_scan_count, 2u);
    // The window includes both its ends: pixels 2 to 7 give 7 - 2 + 1 = 6 pixels, which is the
    // window count checked below.
    EXPECT_EQ(*r.first_pixel, 2u);
    EXPECT_EQ(*r.last_pixel, 7u);
    EXPECT_EQ(*r.window_pixel_count, 6u);
    EXPECT_EQ(*r.history_row_count, 0u);
    EXPECT_EQ(*r.scan_results_enabled, 0u);
    EXPECT_EQ(r.pixel_axis[7], 970.0);
    EXPECT_EQ(r.calibration_axis[1], 910.0);
    EXPECT_EQ(*r.smoothing_lambda, 1.0);
    ASSERT_NE(r.flow_factor, nullptr);
    EXPECT_EQ(*r.flow_factor, 0.03);
    // Scan k starts at element k * n.
    EXPECT_EQ(r.sample_scans[8], 9100.0);
    // Scan 1, element 3, in one flat array of 2 scans by 8 pixels. Index 15 in the next check is 1
    // * 8 + 7, the last element of the last reference scan.
    EXPECT_EQ(r.dark_scans[8 + 3], 1004.0);
    EXPECT_EQ(r.reference_scans[15], 40017.0);
    // The spectra are the record's own copies.
    EXPECT_EQ(r.dark_spectrum[4], 1000.5);
    EXPECT_EQ(r.reference_spectrum[4], 40000.5);
    // The address must differ from that of the caller's vector, since the record may not depend on
    // how long that vector lives. The sample spectrum is instead a buffer of the record, already 8
    // values long when the record is built.
    EXPECT_NE(r.dark_spectrum, dark.data());
    EXPECT_EQ(r.sample_spectrum, record.sample_spectrum.data());
    EXPECT_EQ(record.sample_spectrum.size(), 8u);

    EXPECT_EQ(*r.constituent_count, 4u);
    ASSERT_NE(r.sbc_constituents, nullptr);
    EXPECT_STREQ(r.sbc_constituents[3].name, "oil");
    EXPECT_EQ(r.sbc_constituents[3].coefficients[7], 10.0);
    // A value that is missing is a NaN behind a valid pointer, not a null pointer. The check needs
    // isnan, because NaN compares unequal even to itself.
    EXPECT_TRUE(std::isnan(*r.sbc_constituents[0].milligram_slope));
    EXPECT_STREQ(r.sbc_constituents[1].moisture_basis, "wet");
    // The calibration kind decides which pointer is set: an sbc session leaves the gpr pointer
    // null, and a gpr calibration gives no sbc records.
    EXPECT_EQ(r.gpr_calibration, nullptr);

    EXPECT_EQ(*r.reference_hardware->hw_reading_2, 42.0);
    EXPECT_EQ(r.sample_hardware->kernel_temperatures[16], 18.5);
    EXPECT_EQ(r.sample_hardware->kernel_temperatures[0], 21.0);
    EXPECT_EQ(*r.blockage_mode, 0u);
    // With mode 0 the history is a null pointer, so the mode has to be looked at before the
    // history is followed.
    EXPECT_EQ(r.blockage_history, nullptr);
    EXPECT_EQ(*r.dft_milligrams->enabled, 1u);
    EXPECT_EQ(r.dft_milligrams->milligrams[3], 4.5);
}

// Two kinds of default are held apart here. A missing flow_factor becomes a null pointer, which a
// reader must test for. A missing dft_milligrams still gives a full record, with enabled 0 and
// four zeros, which can be followed without a test.
TEST(Records, OptionalSampleFieldsTakeTheirDefaults) {
    json document = inline_session();
    document["samples"][0].erase("flow_factor");
    const SessionData session = session_from(document);
    MeasurementRecord record(session, &session.samples.at(0));
    const sample_input &r = *record.get();
    EXPECT_EQ(r.flow_factor, nullptr);
    EXPECT_EQ(*r.dft_milligrams->enabled, 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.dft_milligrams->milligrams[i], 0.0);
    EXPECT_EQ(session.samples[0].name, "grain");

    // Without a name a sample is called by its place in the file.
    document["samples"][0].erase("name");
    EXPECT_EQ(session_from(document).samples.at(0).name, "samples[0]");
}

TEST(Records, ReferenceRoleLeavesNoSampleDataBehind) {
    const SessionData session = session_from(inline_session());
    // A null sample stands for a reference measurement. The scan count is then 0, but the
    // dft_milligrams record is still there to be read. The spectra are sized from the session's 8
    // pixels and start at zero, though no spectrum was passed.
    MeasurementRecord record(session, nullptr);
    const sample_input &r = *record.get();
    EXPECT_EQ(*r.sample_scan_count, 0u);
    EXPECT_EQ(r.flow_factor, nullptr);
    EXPECT_EQ(*r.dft_milligrams->enabled, 0u);
    EXPECT_EQ(r.dark_spectrum[0], 0.0);
    EXPECT_EQ(record.dark_spectrum.size(), 8u);
    EXPECT_EQ(record.reference_spectrum.size(), 8u);
}

TEST(Records, BlockageHistoryIsWired) {
    json document = inline_session();
    json &sample = document["samples"][0];
    sample["blockage_mode"] = 1;
    // The number lists are spelled with json::array so that they stay arrays whatever they hold,
    // while the outer pairs form an object. The only 9 sits at the very end of the second
    // spectrum, to catch a wrong row length.
    sample["blockage_history"] = {
        {"stored_count", 2},
        {"current_spectrum", json::array({1, 2, 3, 4, 5, 6, 7, 8})},
        {"stored_spectra", json::array({json::array({1, 1, 1, 1, 1, 1, 1, 1}),
                                        json::array({2, 2, 2, 2, 2, 2, 2, 9})})}};
    const SessionData session = session_from(document);
    MeasurementRecord record(session, &session.samples.at(0));
    const sample_input &r = *record.get();
    EXPECT_EQ(*r.blockage_mode, 1u);
    ASSERT_NE(r.blockage_history, nullptr);
    EXPECT_EQ(*r.blockage_history->stored_count, 2u);
    EXPECT_EQ(r.blockage_history->current_spectrum[7], 8.0);
    // Spectrum 1, pixel 7: 1 * 8 + 7 = 15. The stored spectra lie one after another in a single
    // array, like the scans.
    EXPECT_EQ(r.blockage_history->stored_spectra[15], 9.0);
}

TEST(Records, LimitsRecordWiresEveryLimit) {
    // The member is a pointer to a field that is itself a pointer to double. Applying it to a
    // record gives that inner pointer, which must be followed once more to reach the limit's
    // value.
    struct Field {
        const char *name;
        const double *check_limits::*member;
    };
    // Written out here rather than taken from the host, so that a limit
    // wired to the wrong field shows.
    const Field fields[] = {
        {"mahalanobis_limit", &check_limits::mahalanobis_limit},
        {"dark_min_limit", &check_limits::dark_min_limit},
        {"dark_max_limit", &check_limits::dark_max_limit},
        {"reference_peak_min_limit", &check_limits::reference_peak_min_limit},
        {"reference_peak_max_limit", &check_limits::reference_peak_max_limit},
        {"reference_scan_spread_limit", &check_limits::reference_scan_spread_limit},
        {"spike_ratio_min", &check_limits::spike_ratio_min},
        {"spike_ratio_max", &check_limits::spike_ratio_max},
        {"vendral_peak_min_limit", &check_limits::vendral_peak_min_limit},
        {"vendral_peak_max_limit", &check_limits::vendral_peak_max_limit},
        {"vendral_noise_limit", &check_limits::vendral_noise_limit},
        {"milligrams_min_limit", &check_limits::milligrams_min_limit},
        {"milligrams_max_limit", &check_limits::milligrams_max_limit},
        {"running_average_z_limit", &check_limits::running_average_z_limit},
        {"hw_reading_0_min", &check_limits::hw_reading_0_min},
        {"hw_reading_0_max", &check_limits::hw_reading_0_max},
        {"hw_reading_0_drift", &check_limits::hw_reading_0_drift},
        {"hw_reading_1_min", &check_limits::hw_reading_1_min},
        {"hw_reading_1_max", &check_limits::hw_reading_1_max},
        {"hw_reading_1_drift", &check_limits::hw_reading_1_drift},
        {"hw_reading_2_min", &check_limits::hw_reading_2_min},
        {"hw_reading_2_warning", &check_limits::hw_reading_2_warning},
        {"hw_reading_2_max", &check_limits::hw_reading_2_max},
        {"hw_reading_2_drift", &check_limits::hw_reading_2_drift},
        {"hw_reading_3_min", &check_limits::hw_reading_3_min},
        {"hw_reading_3_max", &check_limits::hw_reading_3_max},
        {"hw_reading_3_drift", &check_limits::hw_reading_3_drift},
        {"hw_reading_4_5_min", &check_limits::hw_reading_4_5_min},
        {"hw_reading_4_5_max", &check_limits::hw_reading_4_5_max},
        {"kernel_temperature_min", &check_limits::kernel_temperature_min},
        {"kernel_temperature_max", &check_limits::kernel_temperature_max},
        {"kernel_temperature_difference_limit", &check_limits::kernel_temperature_difference_limit},
        {"blockage_distance_limit", &check_limits::blockage_distance_limit},
        {"blockage_history_distance_limit", &check_limits::blockage_history_distance_limit},
        {"blockage_similarity_spread_limit", &check_limits::blockage_similarity_spread_limit},
        {"blockage_history_similarity_spread_limit",
         &check_limits::blockage_history_similarity_spread_limit},
        {"blockage_milligrams_limit", &check_limits::blockage_milligrams_limit},
        {"accepted_scans_min_percentage", &check_limits::accepted_scans_min_percentage},
        {"autostop_stability_limit", &check_limits::autostop_stability_limit},
        {"autostop_empty_limit", &check_limits::autostop_empty_limit},
    };
    // A limit added to the host but not to this table stops the test here, so the table has to
    // grow with the host's list. The check is fatal because the loops below would otherwise leave
    // the new limit untested.
    ASSERT_EQ(std::size(fields), double_limit_count);
    json document = inline_session();
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        // Each limit gets a value of its own, such as 0.25 for the first and 5.25 for
        // reference_scan_spread_limit at index 5. Two swapped fields then give wrong numbers.
        // Quarters are exact in binary, so the values can be compared for equality.
        document["limits"][fields[i].name] = static_cast<double>(i) + 0.25;
    }
    document["limits"]["mahalanobis_screening"] = 1;
    document["limits"]["mahalanobis_mean"] = {0.1, 0.2, 0.3};
    // Nine different numbers show the order of storage. Row by row, element 5 is row 1, column 2,
    // which is 6; stored by columns it would be 8.
    document["limits"]["mahalanobis_inverse_covariance"] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    // JSON has no number for infinity, so an open limit is written as the text "Infinity" and must
    // arrive as the double infinity. Entry 3 is left alone and must still read 100, which shows
    // that the change stays within entry 2.
    document["limits"]["percentage_limits"][2] = {{"min", 55.5}, {"max", "Infinity"}};
    const SessionData session = session_from(document);
    LimitsRecord limits(session.limits);
    const check_limits &r = *limits.get();
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        SCOPED_TRACE(fields[i].name);
        // Fatal, because the next line follows this pointer.
        ASSERT_NE(r.*(fields[i].member), nullptr);
        EXPECT_EQ(*(r.*(fields[i].member)), static_cast<double>(i) + 0.25);
    }
    EXPECT_EQ(*r.mahalanobis_screening, 1u);
    EXPECT_EQ(r.mahalanobis_mean[2], 0.3);
    EXPECT_EQ(r.mahalanobis_inverse_covariance[5], 6.0);
    EXPECT_EQ(*r.percentage_limits[2].min, 55.5);
    EXPECT_EQ(*r.percentage_limits[2].max, std::numeric_limits<double>::infinity());
    EXPECT_EQ(*r.percentage_limits[3].max, 100.0);
}

TEST(Records, GprCalibrationFormsTheTree) {
    // The tree below is reached through raw pointers that start at this calibration, so the shared
    // pointer is held to the end of the test.
    const std::shared_ptr<const Calibration> calibration =
        read_calibration_file("base_calibration_gpr.json");
    // The names are checked in order as well as in content. The target "total" of the total model,
    // checked near the end, is not one of the results.
    EXPECT_EQ(calibration->data().result_names(),
              (std::vector<std::string>{"protein", "moisture", "carbohydrate", "oil"}));
    const gpr_calibration *g = calibration->gpr_record();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(calibration->sbc_records(), nullptr);
    EXPECT_EQ(*g->max_feature_count, 2u);
    EXPECT_STREQ(g->domain, "percentage");
    EXPECT_EQ(*g->default_oil, 2.0);
    EXPECT_EQ(*g->total_model_count, 1u);
    EXPECT_EQ(*g->constituent_model_count, 1u);

    const gpr_model &m = g->constituent_models[0];
    EXPECT_EQ(*m.input_count, 8u);
    EXPECT_EQ(*m.training_count, 2u);
    EXPECT_EQ(*m.feature_count, 2u);
    EXPECT_EQ(m.training_inputs[3], 0.4);
    EXPECT_STREQ(m.basis_function, "constant");
    EXPECT_EQ(*m.basis_count, 1u);
    EXPECT_STREQ(m.kernel, "squaredexponential");
    EXPECT_EQ(*m.target_count, 2u);
    EXPECT_STREQ(m.targets[1].name, "moisture");
    EXPECT_EQ(m.targets[1].alpha[1], -0.5);
    EXPECT_EQ(m.targets[1].beta[0], 12.0);
    EXPECT_EQ(m.targets[1].kernel_parameters[0], 2.0);
    EXPECT_EQ(*m.targets[1].percentage_slope, 1.0);

    const gpr_preprocessing &p = *m.preprocessing;
    EXPECT_EQ(*p.standardisation, 1u);
    EXPECT_EQ(*p.derivative, 0u);  // switches left out are 0
    EXPECT_EQ(*p.projection, 1u);
    EXPECT_EQ(*p.window_start, 2u);
    EXPECT_EQ(*p.window_end, 7u);
    // The projection takes the pixels of the window, not all 8 inputs: 7 - 2 + 1 = 6. With 2
    // features the loadings are 6 rows of 2, and element 5 * 2 + 1 = 11 is the last of them.
    EXPECT_EQ(*p.projection_input_count, 6u);
    EXPECT_EQ(p.projection_loadings[11], 0.2);  // row 5, column 1
    EXPECT_EQ(p.projection_center[5], 0.0);

    EXPECT_STREQ(g->total_models[0].targets[0].name, "total");
    EXPECT_STREQ(g->constituents[3].moisture_basis, "wet");
    EXPECT_EQ(*g->constituents[2].bias_slope, 1.0);
    EXPECT_EQ(*g->constituents[2].fixed_moisture, 0.0);
}

TEST(Records, OutputStorageSizesAndCodes) {
    // Room for 8 pixels, 4 constituents and 3 scans. Results for each scan and constituent share
    // one array, hence 4 * 3 = 12 scan percentages.
    OutputStorage out(8, 4, 3);
    analysis_output &r = *out.get();
    EXPECT_EQ(out.milligrams.size(), 4u);
    EXPECT_EQ(out.scan_percentages.size(), 12u);
    EXPECT_EQ(out.sample_spectrum.size(), 8u);
    // The output struct points into the storage's own arrays, so what is written through the
    // struct can be read back from the storage without a copy.
    EXPECT_EQ(r.errors, out.errors.data());
    EXPECT_EQ(r.error_flags, out.error_flags.data());
    // Unwritten results read as missing values.
    EXPECT_TRUE(std::isnan(*r.flow_rate));
    EXPECT_TRUE(std::isnan(r.running_averages[0]));
    // The whole list is filled with different codes, although the count set next is 3. The result
    // of codes() thus shows that the count decides where the list ends, not the contents of the
    // slots behind it.
    for (std::uint32_t i = 0; i < ORVANE_ERROR_CAPACITY; ++i) r.errors[i] = 10000 + i;
    *r.error_count = 3;
    EXPECT_EQ(out.codes(), (std::vector<std::uint32_t>{10000, 10001, 10002}));
    // A count beyond the capacity never reads past the list.
    *r.error_count = 45;
    EXPECT_EQ(out.codes().size(), static_cast<std::size_t>(ORVANE_ERROR_CAPACITY));
}

TEST(Records, DiagnosticsRecordWiresEveryField) {
    json document = read("base_diagnostics.json");
    document["noise_limit"] = 123.0;
    document["temperature_2_max"] = 41.5;
    document["level"] = 0.97;
    // Two groups of two scans make 4 scans, so this is the last pixel of the last one. In the flat
    // array it is element 3 * 8 + 7 = 31 of 32, where a wrong row length or order would show.
    document["scans"][3][7] = 777.0;
    const std::string file = "diagnostics.json";
    const DiagnosticsData data = parse_diagnostics(Node(document, file));
    DiagnosticsRecord record(data);
    const diagnostics_input &in = *record.input();
    EXPECT_EQ(*in.pixel_count, 8u);
    EXPECT_EQ(*in.first_pixel, 1u);
    EXPECT_EQ(*in.last_pixel, 8u);
    EXPECT_EQ(*in.scans_per_group, 2u);
    EXPECT_EQ(*in.group_count, 2u);
    EXPECT_EQ(*in.noise_scale_code, 1280u);
    EXPECT_EQ(*in.noise_average_count, 2u);
    EXPECT_EQ(*in.temperature_0_min, 15.0);
    EXPECT_EQ(*in.temperature_2_max, 41.5);
    EXPECT_EQ(*in.noise_limit, 123.0);
    EXPECT_EQ(*in.deviation_limit, 100.0);
    EXPECT_EQ(in.scans[3 * 8 + 7], 777.0);
    EXPECT_EQ(in.reference_spectrum[7], 40007.0);
    EXPECT_EQ(*in.temperature_1, 42.0);
    EXPECT_EQ(*in.level, 0.97);
    diagnostics_output &out = *record.output();
    *out.noise = 5.0;
    *out.noise_ok = 1;
    // The noise value and its flag use the same slot, 5, in two separate arrays. Both pointers are
    // written through the output struct and must land at matching places.
    EXPECT_EQ(record.values[5], 5.0);
    EXPECT_EQ(record.flags[5], 1u);
}

TEST(Records, BenchtopRunReadsItsSettings) {
    const std::string file = "base_benchtop.json";
    const json document = read(file);
    const Node node(document, file);
    // A run is read in two steps: its file first gives the session's name, then parse_benchtop
    // needs that session already parsed.
    EXPECT_EQ(benchtop_session_path(node), "base_session.json");
    PlainCalibrationLoader calibrations;
    const SessionData session = read_session_file("base_session.json", calibrations);
    const BenchtopData run = parse_benchtop(node, session);
    EXPECT_EQ(run.outlier_method, 3u);
    EXPECT_EQ(run.outlier_window, 3);
    EXPECT_EQ(run.autostop_lookback, 2);
    // Fatal, because following an empty optional is undefined.
    ASSERT_TRUE(run.hectolitre_weight.has_value());
    EXPECT_EQ(run.hectolitre_weight->grain, "wheat");
    EXPECT_TRUE(run.hectolitre_weight->grain_specific);
    EXPECT_EQ(run.measurements.size(), 2u);
    EXPECT_EQ(run.measurements[1].path, "measurements[1]");
}

TEST(Records, RelativePathsAreTakenFromTheNamingFile) {
    // The last part of the naming file's path is dropped and the rest put in front of the other
    // name. A step up is folded away, so "data/run" with "../session.json" gives
    // "data/session.json". An absolute name is kept as it is.
    EXPECT_EQ(resolve_relative("data/run/session.json", "calibration.json"),
              "data/run/calibration.json");
    EXPECT_EQ(resolve_relative("data/run/sample.json", "../session.json"), "data/session.json");
    EXPECT_EQ(resolve_relative("session.json", "calibration.json"), "calibration.json");
    EXPECT_EQ(resolve_relative("data/session.json", "/abs/calibration.json"),
              "/abs/calibration.json");
}

TEST(Records, MessagesStayOnOneLine) {
    // A control character becomes \x and exactly two hex digits: the first escape in the expected
    // text is \x0a, and the b after it is the letter from the input.
    EXPECT_EQ(printable("a\nb\tc\x7f"), "a\\x0ab\\x09c\\x7f");
    // The limit counts the characters kept, and the dots come on top: a limit of 10 gives 13
    // characters.
    EXPECT_EQ(printable(std::string(60, 'x'), 10), "xxxxxxxxxx...");
    // A misspelt field with a line break in its name.
    json document = inline_session();
    document["bad\nname"] = 1;
    try {
        PlainCalibrationLoader calibrations;
        const std::string file = "odd.json";
        parse_session(Node(document, file), calibrations);
        FAIL() << "accepted";
    } catch (const InputError &e) {
        EXPECT_STREQ(e.what(), "odd.json: bad\\x0aname: unknown field");
    }
    // A file name with control characters in it, as a session or calibration
    // named inside another file can carry.
    try {
        // The empty text is refused at once, so the message shows the file name. The escape byte
        // becomes \x1b while the printable "[2J" after it stays, and the two bytes of the UTF-8
        // letter are written out one by one.
        parse_json_text("", "a\nb\x1b[2J\xc3\xbc.json");
        FAIL() << "accepted";
    } catch (const InputError &e) {
        EXPECT_STREQ(e.what(), "a\\x0ab\\x1b[2J\\xc3\\xbc.json: line 1, column 1: not valid JSON "
                               "(expected '[', '{', or a literal, found end of input)");
    }
}

TEST(Records, DuplicateFieldsAreNamedByTheirPath) {
    // Fields are joined by dots and array places, counted from 0, stand in brackets. In the last
    // case the path must have shrunk back from s.t to the top by the time the second "s" arrives.
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {R"({"a": [{"b": 1, "b": 2}]})",
         "dup.json: a[0].b: duplicate field (expected each field once)"},
        {R"({"x": [[1], [2, {"k": 1, "k": 2}]]})",
         "dup.json: x[1][1].k: duplicate field (expected each field once)"},
        {R"({"s": {"t": [1, 2, 3]}, "s": 1})",
         "dup.json: s: duplicate field (expected each field once)"},
    };
    for (const auto &c : cases) {
        try {
            parse_json_text(c.text, "dup.json");
            ADD_FAILURE() << c.text << " accepted";
        } catch (const InputError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The same key in different objects is fine.
    EXPECT_NO_THROW(parse_json_text(R"({"a": {"k": 1}, "b": {"k": 1}, "c": [{"k": 1}, {"k": 2}]})",
                                    "dup.json"));
}

}  // namespace

namespace {

TEST(Records, ASessionKeepsItsGoodSamples) {
    // Samples 0 and 2 are good, sample 1 has a short scan.
    const std::string file = "partial_session.json";
    const json document = read(file);
    PlainCalibrationLoader calibrations;
    const SessionData session = parse_session(Node(document, file), calibrations, nullptr,
                                              BadSamples::keep_good_samples);
    ASSERT_EQ(session.samples.size(), 2u);
    EXPECT_EQ(session.samples[0].path, "samples[0]");
    // The path keeps the sample's place in the file, not its place in the vector. The second
    // sample kept is therefore still called samples[2], and messages about it lead to the right
    // entry.
    EXPECT_EQ(session.samples[1].path, "samples[2]");
    ASSERT_EQ(session.rejected_samples.size(), 1u);
    EXPECT_EQ(session.rejected_samples[0].field(), "samples[1].sample_scans[1]");
    // The same session refused as a whole, as the other commands read it.
    try {
        // Without the last argument one bad sample refuses the session. The text must equal that
        // of the error stored for the rejected sample, so a user sees the same message either way.
        parse_session(Node(document, file), calibrations);
        ADD_FAILURE() << "accepted";
    } catch (const InputError &e) {
        EXPECT_STREQ(e.what(), session.rejected_samples[0].what());
    }
}

TEST(Records, FilesBeyondTheSizeLimitAreNotRead) {
    EXPECT_EQ(file_size_limit(), default_file_size_limit);
    EXPECT_EQ(default_file_size_limit, 64u << 20);
    const std::uintmax_t size = std::filesystem::file_size("base_session.json");
    // The limit is shared by the whole process. The destructor puts the default back even when the
    // test leaves early through an exception, so later tests do not inherit a tiny limit.
    struct Restore {
        ~Restore() { set_file_size_limit(default_file_size_limit); }
    } restore;
    // The limit itself is still allowed: a file of exactly this size is read, and with the limit
    // one byte lower it is refused.
    set_file_size_limit(size);
    EXPECT_NO_THROW(read("base_session.json"));
    set_file_size_limit(size - 1);
    try {
        read("base_session.json");
        ADD_FAILURE() << "read";
    } catch (const InputError &e) {
        EXPECT_EQ(e.field(), "(file)");
        EXPECT_EQ(e.problem(), "is too large (expected at most " + std::to_string(size - 1) +
                                   " bytes, found " + std::to_string(size) + ")");
    }
    // A stream (standard input) is held to the limit while it is read.
    {
        // The spaces are valid white space before a valid document, so only the limit can refuse
        // this text. It has size + 2 bytes against a limit of size - 1. The message says "more
        // than", as a stream does not tell its full length beforehand.
        std::istringstream in(std::string(size, ' ') + "{}");
        try {
            read_json_stream(in, "-");
            ADD_FAILURE() << "read";
        } catch (const InputError &e) {
            EXPECT_EQ(e.what(), "-: (file): is too large (expected at most " +
                                    std::to_string(size - 1) + " bytes, found more than " +
                                    std::to_string(size - 1) + ")");
        }
        std::istringstream small("{\"a\": 1}");
        EXPECT_EQ(read_json_stream(small, "-").at("a"), 1);
    }
    // A calibration named by a session is the session's problem.
    set_file_size_limit(default_file_size_limit);
    // The session is read before the limit is lowered, so that only the calibration can exceed it.
    // That file is opened later, inside parse_session.
    const json document = read("base_session.json");
    set_file_size_limit(std::filesystem::file_size("base_calibration_sbc.json") - 1);
    try {
        PlainCalibrationLoader calibrations;
        const std::string name = "base_session.json";
        parse_session(Node(document, name), calibrations);
        ADD_FAILURE() << "read";
    } catch (const InputError &e) {
        EXPECT_EQ(e.field(), "calibration");
        // A search backwards from position 0 can match only at the very start, so this checks how
        // the message begins and leaves its ending open.
        EXPECT_EQ(
            e.problem().rfind("calibration file \"base_calibration_sbc.json\" is too large", 0),
            0u);
    }
}

TEST(Records, MisspeltFieldsNameTheClosestKnownOne) {
    const std::vector<std::string> known = {"instrument", "hw_reading_1_drift", "hw_reading_1_max",
                                            "flow_factor", "name"};
    const struct {
        const char *name;
        const char *closest;  // nullptr: none close enough
    } cases[] = {
        {"instrumnet", "instrument"},          // two neighbours swapped
        {"hw_reading_1_drfit", "hw_reading_1_drift"},
        {"hw_reading_1_dirft", "hw_reading_1_drift"},
        {"flowfactor", "flow_factor"},         // one left out
        {"Name", "name"},                      // case counts as an edit
        {"nmae", "name"},
        {"operator", nullptr},
        {"x", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const std::string *found = closest_name(c.name, known);
        if (c.closest == nullptr) {
            // The text after << is evaluated only when the check fails, and then found is not
            // null, so it can be followed here.
            EXPECT_EQ(found, nullptr) << c.name << " -> " << *found;
        } else {
            ASSERT_NE(found, nullptr) << c.name;
            EXPECT_EQ(*found, c.closest) << c.name;
        }
    }
}

}  // namespace

namespace {

TEST(Records, TinyValuesCannotBlowUpMemory) {
    // Parsed, [] costs about 64 bytes of memory for its 3 bytes of text,
    // beyond the 16 per byte a document may take; numbers stay within it.
    auto repeated = [](const std::string &item, std::size_t n) {
        // The list has n + 1 items, as the last one is added without a comma. That is why the
        // sizes below are 100001 and 1001.
        std::string text = "[";
        for (std::size_t i = 0; i < n; ++i) text += item + ",";
        return text + item + "]";
    };
    try {
        // The text is 300004 bytes long, which allows about 4.8 million bytes of memory. At about
        // 64 bytes each, the 100001 empty arrays would need about 6.4 million.
        parse_json_text(repeated("[]", 100000), "tiny.json");
        ADD_FAILURE() << "accepted";
    } catch (const InputError &e) {
        // The error names the element at which the budget ran out. Only the bracket is checked,
        // since the exact index depends on how the memory is counted.
        EXPECT_EQ(e.field().front(), '[');
        EXPECT_EQ(e.problem(), "too many tiny values (expected a document that needs at most 16 "
                               "times the size of its file in memory)");
    }
    // Each zero takes 2 bytes with its comma, which allows it 32 bytes of memory. The same number
    // of items as before must therefore pass.
    EXPECT_EQ(parse_json_text(repeated("0", 100000), "zeros.json").size(), 100001u);
    // A short document made of empty objects must still be accepted, so the budget may not refuse
    // small files for their shape alone.
    EXPECT_EQ(parse_json_text(repeated("{}", 1000), "small.json").size(), 1001u);
}

}  // namespace
