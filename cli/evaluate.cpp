/*
 * Runs sessions, samples, benchtop runs and diagnostics through the library's calls and copies
 * what they write into plain result structs. Record objects supply the input and storage objects
 * receive the output, and both live only as long as one evaluation. The reference of a session has
 * to be evaluated first, because its dark and reference spectra are handed to every sample
 * evaluated against that session. A benchtop run repeats the sample step for each measurement,
 * then passes the whole run to the statistics, temperature and weight calls before the results are
 * collected.
 */
#include "evaluate.h"

#include <limits>

#include "orvane.h"

namespace orvane_cli {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Turns a pixel number counted from 1 into an index counted from 0: pixel 8 becomes index 7.
std::int32_t window_index(std::uint32_t pixel) { return static_cast<std::int32_t>(pixel) - 1; }

// Call this only once the library has finished with out: it copies the values and codes as they
// stand at that moment, and later changes do not reach the result.
MeasurementResult collect(const SampleData &sample, const Calibration &calibration,
                          const OutputStorage &out) {
    MeasurementResult r;
    r.file = sample.file;
    r.path = sample.path;
    r.name = sample.name;
    r.method = calibration.data().method;
    r.names = calibration.data().result_names();
    r.milligrams = out.milligrams;
    r.percentages = out.percentages;
    r.total_milligrams = out.total_milligrams;
    r.flow_rate = out.flow_rate;
    r.sample_scan_count = sample.sample_scan_count;
    r.accepted_scan_count = out.accepted_scan_count;
    r.accepted_scan_percentage = out.accepted_scan_percentage;
    r.codes = out.codes();
    r.scan_results = sample.scan_results_enabled != 0 && sample.sample_scan_count > 0;
    if (r.scan_results) {
        // The kept scans, or every scan when none was kept.
        r.scan_rows = out.accepted_scan_count > 0 ? out.accepted_scan_count
                                                  : sample.sample_scan_count;
        // Rows lie one after another with one value per constituent, so the wanted part is the
        // front of the array: 7 accepted scans of 3 constituents copy 21 values.
        const std::size_t c = r.names.size();
        r.scan_percentages.assign(out.scan_percentages.begin(),
                                  out.scan_percentages.begin() +
                                      static_cast<std::ptrdiff_t>(r.scan_rows * c));
    }
    return r;
}

}  // namespace

std::string library_version() {
    // The library writes into this buffer, so the version must fit in 31 characters and a
    // terminator. Starting empty gives an empty string if nothing is written.
    char text[32] = "";
    get_version(text);
    return text;
}

ReferenceResult evaluate_reference(const SessionData &session) {
    const std::uint32_t n = session.instrument.pixel_count;
    const std::uint32_t c = session.calibration->data().constituent_count;
    // A reference run has no sample, hence the nullptr here and the zero scan rows in the storage
    // below.
    MeasurementRecord record(session, nullptr);
    OutputStorage out(n, c, 0);
    LimitsRecord limits(session.limits);
    run_test_reference(record.get(), out.get(), limits.get());

    ReferenceResult r;
    r.reference_scan_count = session.reference.reference_scan_count;
    r.codes = out.codes();
    // The pipeline leaves the spectra in the record, which is destroyed on return, so they are
    // copied out. The window extremes below are taken from these copies.
    r.dark_spectrum = record.dark_spectrum;
    r.reference_spectrum = record.reference_spectrum;
    const std::int32_t first = window_index(session.instrument.first_pixel);
    const std::int32_t last = window_index(session.instrument.last_pixel);
    get_min_max(first, last, r.dark_spectrum.data(), &r.dark_min, &r.dark_max);
    get_max(first, last, r.reference_spectrum.data(), &r.reference_max);
    return r;
}

MeasurementResult evaluate_sample(const EvaluatedSession &evaluated, const SampleData &sample) {
    const SessionData &session = *evaluated.session;
    const std::uint32_t n = session.instrument.pixel_count;
    const std::uint32_t c = session.calibration->data().constituent_count;
    MeasurementRecord record(session, &sample, &evaluated.reference.dark_spectrum,
                             &evaluated.reference.reference_spectrum);
    // Scan rows are requested only when the sample has scan results enabled; otherwise the count
    // is 0.
    OutputStorage out(n, c, sample.scan_results_enabled != 0 ? sample.sample_scan_count : 0);
    LimitsRecord limits(session.limits);
    run_calculate(record.get(), out.get(), limits.get());
    return collect(sample, *session.calibration, out);
}

BenchtopResult evaluate_benchtop(const EvaluatedSession &evaluated, const BenchtopData &run) {
    const SessionData &session = *evaluated.session;
    const std::uint32_t n = session.instrument.pixel_count;
    const std::uint32_t c = session.calibration->data().constituent_count;
    const std::size_t count = run.measurements.size();
    LimitsRecord limits(session.limits);

    // Separate allocations keep each record and storage at a fixed address while the vectors grow.
    std::vector<std::unique_ptr<MeasurementRecord>> records;
    std::vector<std::unique_ptr<OutputStorage>> storage;
    // The side entries walk arrays of records lying one after another.
    std::vector<sample_input> inputs;
    std::vector<analysis_output> outputs;
    BenchtopResult result;
    result.session = evaluated;
    const bool autostop = n >= autostop_min_pixels;
    for (std::size_t i = 0; i < count; ++i) {
        const SampleData &sample = run.measurements[i];
        records.push_back(std::make_unique<MeasurementRecord>(
            session, &sample, &evaluated.reference.dark_spectrum,
            &evaluated.reference.reference_spectrum));
        storage.push_back(std::make_unique<OutputStorage>(
            n, c, sample.scan_results_enabled != 0 ? sample.sample_scan_count : 0));
        run_calculate(records[i]->get(), storage[i]->get(), limits.get());
        inputs.push_back(*records[i]->get());
        if (autostop) {
            // The decision after measurement i covers i + 1 inputs, so the third call gets 3.
            // inputs.data() is taken afresh each time because push_back may have moved the array.
            const std::int32_t so_far = static_cast<std::int32_t>(i + 1);
            result.autostop.push_back(run_benchtop_autostop(&so_far, &run.autostop_lookback,
                                                            inputs.data(), limits.get()));
        }
    }
    for (const auto &s : storage) outputs.push_back(*s->get());

    // Filled with NaN beforehand, so that a figure the library leaves unwritten does not read as a
    // real zero.
    result.means.assign(c, NaN);
    result.medians.assign(c, NaN);
    result.minima.assign(c, NaN);
    result.maxima.assign(c, NaN);
    result.standard_deviations.assign(c, NaN);
    result.kernel_temperature = NaN;
    double hectolitre = NaN;
    // Holds pointers into result and to hectolitre, so the five vectors must not be resized until
    // the last library call has returned.
    benchtop_result statistics{result.means.data(),  result.medians.data(),
                               result.minima.data(), result.maxima.data(),
                               result.standard_deviations.data(), &result.kernel_temperature,
                               &hectolitre};
    const std::int32_t total = static_cast<std::int32_t>(count);
    run_benchtop_output(&total, &run.outlier_method, &run.outlier_window, inputs.data(),
                        outputs.data(), &statistics);
    run_benchtop_kernel_temperature_test(&total, inputs.data(), outputs.data(), &statistics,
                                         limits.get());
    if (run.hectolitre_weight) {
        const HectolitreData &h = *run.hectolitre_weight;
        // The library gets the address of this copy, so volume_used reports the value as it stands
        // after the call, and the run's own data stays unchanged.
        result.volume_used = h.volume;
        const char grain_switch = h.grain_specific ? '1' : '\0';
        calculate_hectolitre_weight(&h.mass, &result.volume_used, h.grain.c_str(), &grain_switch,
                                    h.unit.c_str(), &statistics);
        result.hectolitre_weight = hectolitre;
    }
    // Collected last, and from storage rather than from the copies in outputs, so that outlier
    // flags and codes set by the calls over the whole run are included.
    for (std::size_t i = 0; i < count; ++i) {
        result.measurements.push_back(
            collect(run.measurements[i], *session.calibration, *storage[i]));
        result.outlier_flags.push_back(storage[i]->outlier_flag);
    }
    return result;
}

DiagnosticsResult evaluate_diagnostics(const DiagnosticsData &data) {
    // One record serves all three calls; its flags and values are copied after the last, since an
    // earlier copy would miss the later tests.
    DiagnosticsRecord record(data);
    run_calculate_diagnostics_temperature(record.input(), record.output());
    run_calculate_diagnostics_spectrum_level(record.input(), record.output());
    run_calculate_diagnostics_noise_level(record.input(), record.output());
    DiagnosticsResult r;
    r.flags = record.flags;
    r.values = record.values;
    return r;
}

}  // namespace orvane_cli
