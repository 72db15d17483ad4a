// Driver of the peer comparison (bench/peer/peer.py): builds the "sbc" and
// "gpr" workloads of tests/perf_workloads.h, writes their inputs and the
// library's results (final and per scan) into a directory as raw
// little-endian doubles with a JSON manifest, and times run_calculate on
// them: the median of `calls` calls after one warm-up call.
//
//   orvane_peer_driver DIR [calls]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "perf_workloads.h"

namespace {

// The writers below share these two strings. main sets directory and opens the manifest's brace
// before the first write. Each writer then appends one line ending in a comma, so keys stand in
// call order and main has to add a last entry before closing the brace. Array values go to files
// of their own, and the manifest holds only their lengths.
std::string directory;
std::string manifest;

// The file has no header, so a reader takes the element count from the manifest. The entry is
// added only after a full write; a file that cannot be opened or a short write ends the whole
// program with status 1.
void write_array(const std::string &name, const double *values, std::size_t count) {
    const std::string path = directory + "/" + name + ".f64";
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(values, sizeof(double), count, out) != count) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(out);
    manifest += "  \"" + name + "\": " + std::to_string(count) + ",\n";
}
void write_array(const std::string &name, const std::vector<double> &values) {
    write_array(name, values.data(), values.size());
}
// 17 significant digits bring every finite double back exactly when read. The counts and pixel
// numbers passed here become doubles first, which is exact for any 32-bit integer.
void write_number(const std::string &name, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    manifest += "  \"" + name + "\": " + text + ",\n";
}
void write_text(const std::string &name, const std::string &value) {
    manifest += "  \"" + name + "\": \"" + value + "\",\n";
}

// The first run is left out of the times. For an even number of calls the result is the upper of
// the two middle times: 9 calls give index 4 of the sorted times, 4 calls give index 2. main
// writes w.output only after calling this.
template <class Workload>
double median_ms(Workload &w, int calls) {
    w.run();
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        w.run();
        const auto stop = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The vendral spectrum of scan k, resampled as the screening resamples it.
std::vector<double> resampled_scan(fixtures::measurement_record &r, std::uint32_t k) {
    const std::uint32_t n = r.pixel_count;
    std::vector<double> v(n);
    const double *scan = r.scan(r.sample_scans, k);
    for (std::uint32_t p = 0; p < n; ++p) {
        // Dark is taken from both spectra before the ratio: reference 1100, dark 100 and scan 600
        // give 1000 / 500 - 1 = 1. A scan equal to the reference gives 0.
        v[p] = (r.reference_spectrum[p] - r.dark_spectrum[p]) / (scan[p] - r.dark_spectrum[p]) - 1.0;
    }
    // Works in place: v goes in on the pixel axis, and the same buffer is returned to the caller.
    calculate_to_new_x_axis(r.get(), v.data(), 1);
    return v;
}

// The prefix becomes part of file names and manifest keys alike, which keeps the two workloads
// apart in one directory.
void write_measurement(const std::string &prefix, fixtures::measurement_record &r) {
    write_array(prefix + "pixel_axis", r.pixel_axis);
    write_array(prefix + "calibration_axis", r.calibration_axis);
    write_array(prefix + "dark_spectrum", r.dark_spectrum);
    write_array(prefix + "reference_spectrum", r.reference_spectrum);
    write_array(prefix + "sample_scans", r.sample_scans);
    write_number(prefix + "lambda", r.smoothing_lambda);
    write_number(prefix + "pixels", r.pixel_count);
    write_number(prefix + "scans", r.sample_scan_count);
    write_number(prefix + "first_pixel", r.first_pixel);
    write_number(prefix + "last_pixel", r.last_pixel);
    write_number(prefix + "window_pixel_count", r.window_pixel_count);
}

void write_screening(const std::string &prefix, fixtures::limits_record &l) {
    write_array(prefix + "mahalanobis_mean", l.mahalanobis_mean);
    write_array(prefix + "mahalanobis_inverse_covariance", l.mahalanobis_inverse_covariance);
}

}  // namespace

// Returns 2 for a missing argument and 1 when the manifest cannot be opened. The manifest is
// written last, so a run that stops in write_array has not written one.
int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: orvane_peer_driver DIR [calls]\n");
        return 2;
    }
    directory = argv[1];
    const int calls = argc > 2 ? std::atoi(argv[2]) : 9;
    manifest = "{\n";

    // "sbc"
    {
        perf_workloads::sbc_workload w;
        fixtures::measurement_record &r = *w.sample;
        write_measurement("sbc_", r);
        write_screening("sbc_", w.limits);
        std::vector<double> coefficients;
        // The coefficients are laid end to end in constituent order, with no separator between one
        // constituent and the next.
        for (const auto &c : r.constituents) {
            coefficients.insert(coefficients.end(), c.coefficients.begin(), c.coefficients.end());
        }
        write_array("sbc_coefficients", coefficients);
        write_number("sbc_ms", median_ms(w, calls));
        // Per scan: the resampled spectrum, the total of the linear model
        // and the screening distance, each by the exported functions.
        std::vector<double> resampled, totals, distances;
        const std::uint32_t n = r.pixel_count;
        // Half the window, rounded down, so that steps of two pixels stay inside it: a window of
        // 101 pixels gives h = 50 and 51 values.
        const std::uint32_t h = (r.window_pixel_count - 1) / 2;
        for (std::uint32_t k = 0; k < r.sample_scan_count; ++k) {
            std::vector<double> v = resampled_scan(r, k);
            resampled.insert(resampled.end(), v.begin(), v.end());
            // A fresh record for each scan, so no total carries over from the scan before.
            fixtures::output_record o(n, 4);
            calculate_milligrams_sbc(r.get(), v.data(), o.get());
            totals.push_back(o.total_milligrams);
            std::vector<double> s(h + 1);
            // Takes every second pixel of the window. first_pixel counts from 1, hence the - 1:
            // with first_pixel 11 and h = 50 the indices are 10, 12, ... 110.
            for (std::uint32_t j = 0; j <= h; ++j) s[j] = v[r.first_pixel - 1 + 2 * j];
            const double lo = *std::min_element(s.begin(), s.end());
            const double hi = *std::max_element(s.begin(), s.end());
            // Scales the window to 0..1 by its own extremes, so offset and height drop out before
            // the distance is taken: 0.2, 0.6 and 1.0 become 0, 0.5 and 1. lo and hi are found
            // beforehand because the loop overwrites s.
            for (double &x : s) x = (x - lo) / (hi - lo);
            distances.push_back(mahalanobis_distance(
                static_cast<std::int32_t>(h + 1), 0, static_cast<std::int32_t>(h), s.data(),
                w.limits.mahalanobis_mean.data(), w.limits.mahalanobis_inverse_covariance.data()));
        }
        write_array("sbc_scan_resampled", resampled);
        write_array("sbc_scan_totals", totals);
        write_array("sbc_scan_distances", distances);
        write_array("sbc_sample_spectrum", w.output.sample_spectrum);
        write_array("sbc_milligrams", w.output.milligrams);
        write_number("sbc_total_milligrams", w.output.total_milligrams);
        write_number("sbc_accepted", w.output.accepted_scan_count);
    }

    // "gpr"
    {
        perf_workloads::gpr_workload w;
        fixtures::measurement_record &r = *w.sample;
        write_measurement("gpr_", r);
        write_screening("gpr_", w.limits);
        auto &cal = w.calibration;
        // Keys are built in levels, such as gpr_total0_target1_alpha, so models and targets are
        // told apart by their index, and a target's own name is stored as a value.
        const auto write_model = [&](const std::string &name, gpr_fixtures::model_values &m) {
            write_text(name + "_kernel", m.kernel);
            write_number(name + "_window_start", m.preprocessing.window_start);
            write_number(name + "_window_end", m.preprocessing.window_end);
            write_array(name + "_training_inputs", m.training_inputs);
            for (std::size_t t = 0; t < m.targets.size(); ++t) {
                const std::string target = name + "_target" + std::to_string(t);
                write_text(target + "_name", m.targets[t].name);
                write_array(target + "_alpha", m.targets[t].alpha);
                write_array(target + "_theta", m.targets[t].kernel_parameters);
            }
        };
        for (std::size_t i = 0; i < cal.total_models.size(); ++i) {
            write_model("gpr_total" + std::to_string(i), cal.total_models[i]);
        }
        for (std::size_t i = 0; i < cal.constituent_models.size(); ++i) {
            write_model("gpr_constituent" + std::to_string(i), cal.constituent_models[i]);
        }
        write_number("gpr_ms", median_ms(w, calls));
        gpr_calibration *record = cal.get();
        std::vector<double> totals;
        for (std::uint32_t k = 0; k < r.sample_scan_count; ++k) {
            std::vector<double> v = resampled_scan(r, k);
            fixtures::output_record o(r.pixel_count, 4);
            calculate_total_milligrams_gpr(record, v.data(), o.get());
            totals.push_back(o.total_milligrams);
        }
        write_array("gpr_scan_totals", totals);
        // The first target's prediction of each constituent model at the
        // final spectrum: each model alone as a total model (slope 1,
        // intercept 0), so its total is its prediction.
        std::vector<double> final_v(r.pixel_count);
        // Starts from the whole record instead of one scan, then takes the same resampling step as
        // resampled_scan.
        calculate_vendral(r.get(), final_v.data());
        calculate_to_new_x_axis(r.get(), final_v.data(), 1);
        std::vector<double> predictions;
        for (std::uint32_t i = 0; i < *record->constituent_model_count; ++i) {
            // A shallow copy: only the two total-model fields are redirected, and everything else
            // still points into the calibration, which stays unchanged.
            gpr_calibration one = *record;
            // The record holds a pointer to its count, so this variable has to live until the call
            // below has returned.
            std::uint32_t count = 1;
            one.total_model_count = &count;
            // With a count of 1, the offset alone picks the model: i = 2 evaluates just the third
            // one.
            one.total_models = record->constituent_models + i;
            fixtures::output_record o(r.pixel_count, 4);
            calculate_total_milligrams_gpr(&one, final_v.data(), o.get());
            predictions.push_back(o.total_milligrams);
        }
        write_array("gpr_final_constituent_predictions", predictions);
        write_array("gpr_sample_spectrum", w.output.sample_spectrum);
        write_number("gpr_total_milligrams", w.output.total_milligrams);
        write_number("gpr_accepted", w.output.accepted_scan_count);
    }

    // Batch evaluation in the library alone: `batch` "sbc" measurements on
    // one thread and on eight (each thread with records of its own), and at
    // the same time, round by round, the machine's own scaling: the same
    // threads running a compute loop that touches no memory (a unit of it
    // as long as one measurement), so that the load of other programs on a
    // shared machine shows apart from the library's. Medians of the rounds.
    {
        constexpr int batch = 2000, threads = 8, rounds = 5;
        std::vector<std::unique_ptr<perf_workloads::sbc_workload>> w;
        for (int t = 0; t < threads; ++t) w.push_back(std::make_unique<perf_workloads::sbc_workload>());
        // The time includes starting and joining the threads. Thread t takes items t, t + count,
        // and so on: with 8 threads each gets 250 of the 2000, with one thread it gets them all.
        const auto time_s = [&](int count, const auto &unit) {
            const auto start = std::chrono::steady_clock::now();
            std::vector<std::thread> pool;
            for (int t = 0; t < count; ++t) {
                // t is captured by value because the loop goes on changing it while the threads
                // start.
                pool.emplace_back([&, t] {
                    for (int i = t; i < batch; i += count) unit(t);
                });
            }
            for (std::thread &th : pool) th.join();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        const auto measurement = [&](int t) { w[t]->run(); };
        // compute reads this by reference, so a new length takes effect in the next time_s call.
        // It changes only between calls, when all threads have been joined.
        long loop_length = 1000;
        // Volatile, so that the compiler has to keep the loop whose result ends up here.
        volatile double sink = 0.0;
        const auto compute = [&](int) {
            // Eight independent chains of multiplications and additions.
            double x[8] = {1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7};
            for (long k = 0; k < loop_length; ++k) {
                // The step has its fixed point at 1, so the values drift from at most 1.7 towards
                // 1 and neither overflow nor fade to tiny numbers, however long the loop.
                for (double &v : x) v = v * 0.9999999 + 1e-7;
            }
            sink = sink + x[0] + x[7];
        };
        // A warm-up over all eight workloads; its time is thrown away.
        time_s(threads, measurement);
        // The compute unit as long as a measurement on one thread.
        const double unit_s = time_s(1, measurement) / batch;
        // Doubles until a compute unit takes at least as long as a measurement. The limit of 20
        // doublings keeps the length at or below 1000 * 2^20, about 1.05e9, which fits a 32-bit
        // long.
        for (int grow = 0; grow < 20 && time_s(1, compute) / batch < unit_s; ++grow) {
            loop_length *= 2;
        }
        std::vector<double> one, eight, one_compute, eight_compute;
        for (int r = 0; r < rounds; ++r) {
            one.push_back(time_s(1, measurement));
            one_compute.push_back(time_s(1, compute));
            eight.push_back(time_s(threads, measurement));
            eight_compute.push_back(time_s(threads, compute));
        }
        // Takes its vector by value, so sorting leaves the caller's rounds in order; of five
        // rounds it returns the third smallest.
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        write_number("batch_count", batch);
        write_number("batch_rounds", rounds);
        // These are seconds for the whole batch, not per measurement. One-thread time over
        // eight-thread time is the scaling: 0.8 s against 0.125 s is 6.4, to be held against the
        // same ratio of the compute times.
        write_number("batch_1_thread_s", median(one));
        write_number("batch_8_threads_s", median(eight));
        write_number("compute_1_thread_s", median(one_compute));
        write_number("compute_8_threads_s", median(eight_compute));
    }

    write_number("calls", calls);
    // Every entry before this ends in a comma, which JSON does not allow before a closing brace;
    // this last one has none.
    manifest += "  \"end\": 0\n}\n";
    const std::string path = directory + "/manifest.json";
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return 1;
    std::fputs(manifest.c_str(), out);
    std::fclose(out);
    return 0;
}
