// The entries on 16 threads at once: run_calculate with both methods,
// run_test_reference and the side entries, each call on records of its own
// (one set of limits and one GPR calibration shared by all, as a host shares
// them), thousands of calls in all. Every result must carry the bits of a
// serial run of the same call. Under ThreadSanitizer a write to anything
// shared, or any other race, is reported as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "gpr_fixtures.h"
#include "orvane.h"
#include "side_fixtures.h"

namespace {

using fixtures::bits_of;
using fixtures::limits_record;
using fixtures::measurement_record;
using fixtures::output_record;

using digest = std::vector<std::uint64_t>;

// Doubles go in as their bits, so comparing two digests is an exact integer comparison in which
// equal NaNs match and 0.0 differs from -0.0.
void add(digest &d, double v) { d.push_back(bits_of(v)); }
// The length is not recorded: digests are compared between runs of one job, which append the same
// fields in the same order.
void add(digest &d, const std::vector<double> &v) {
    for (double x : v) add(d, x);
}

// Codes, flags and counts are widened to 64 bits and share one list with the doubles. A result
// field not added here is not compared at all.
void add(digest &d, const output_record &o) {
    for (std::uint32_t code : o.codes()) d.push_back(code);
    for (unsigned char f : o.error_flags) d.push_back(f);
    d.push_back(o.accepted_scan_count);
    d.push_back(o.outlier_flag);
    for (double v : {o.total_milligrams, o.flow_rate, o.accepted_scan_percentage}) add(d, v);
    // The list holds pointers so that the vectors are not copied.
    for (const auto *v : {&o.milligrams, &o.percentages, &o.scan_percentages,
                          &o.running_averages, &o.dark_spectrum, &o.reference_spectrum,
                          &o.sample_spectrum}) {
        add(d, *v);
    }
}

void add(digest &d, const side_fixtures::benchtop_record &b) {
    for (const auto *v : {&b.means, &b.medians, &b.minima, &b.maxima, &b.standard_deviations}) {
        add(d, *v);
    }
    add(d, b.kernel_temperature);
    add(d, b.hectolitre_weight);
}

constexpr std::uint32_t pixels = 96;

// Inputs every call shares: the limits and a small GPR calibration (two
// total and three constituent models of 16 features, 20 training vectors).
struct shared_inputs {
    // l and gpr point into these two members, so the object has to stay in place and outlive the
    // jobs, which keep a reference to it.
    limits_record limits;
    gpr_fixtures::calibration_record calibration;
    const check_limits *l = nullptr;
    gpr_calibration *gpr = nullptr;

    shared_inputs() {
        for (std::uint64_t i = 0; i < 2; ++i) {
            calibration.total_models.push_back(
                gpr_fixtures::random_model(pixels, 10, 25, 20, "matern32", {"total"}, 100 + i));
        }
        for (std::uint64_t i = 0; i < 3; ++i) {
            auto model = gpr_fixtures::random_model(
                pixels, 10, 25, 20, "ardsquaredexponential",
                {"protein", "moisture", "carbohydrate", "oil"}, 200 + i);
            // The constituent models also go through the derivative step of the preprocessing
            // settings, which the total models above leave at their initial values.
            model.preprocessing.derivative = 1;
            model.preprocessing.derivative_order = 1;
            calibration.constituent_models.push_back(std::move(model));
        }
        // Features 10 to 25, both included, are 16.
        calibration.max_feature_count = 16;
        limits.milligrams_min_limit = fixtures::NaN;  // GPR totals of random models
        // get() is called here once, after the last change and before any thread exists; the jobs
        // use the pointers and do not call it on the shared records.
        l = limits.get();
        gpr = calibration.get();
    }
};

// One job: records of its own and the calls it makes on them, giving the
// bits of every result. Outputs are fresh for each run, so a run gives the
// same bits however often it is repeated.
struct job {
    // The closures own their records through shared_ptr: std::function needs a copyable callable,
    // and the records must live as long as the job.
    std::function<digest()> run;
};

job sample_job(const shared_inputs &shared, std::uint64_t seed, bool gpr) {
    auto rec = std::shared_ptr<measurement_record>(fixtures::sample_measurement(pixels, 8, seed));
    rec->scan_results_enabled = 1;
    rec->blockage_mode = 1;
    // Two stored spectra lie one after the other, 2 * 96 = 192 values in all.
    rec->stored_count = 2;
    rec->stored_spectra.assign(2 * pixels, 0.0);
    for (std::uint32_t p = 0; p < 2 * pixels; ++p) {
        rec->stored_spectra[p] = 1000.0 + fixtures::noise(seed, p);
    }
    rec->current_spectrum.assign(pixels, 1000.0);
    if (gpr) {
        rec->method = "gpr";
        // The GPR jobs all point at the one shared calibration; the rest of the record belongs to
        // this job.
        rec->gpr = shared.gpr;
    }
    // Called for its effect on the record, after the last field is set. The closure then passes
    // &rec->record, so repeated runs do not prepare it again.
    rec->get();
    return {[rec, &shared] {
        output_record out(pixels, 4, 8);
        run_calculate(&rec->record, out.get(), shared.l);
        digest d;
        add(d, out);
        return d;
    }};
}

job reference_job(const shared_inputs &shared, std::uint64_t seed) {
    auto rec = std::shared_ptr<measurement_record>(fixtures::reference_measurement(pixels, 5, seed));
    return {[rec, &shared] {
        output_record out(pixels, 4);
        run_test_reference(&rec->record, out.get(), shared.l);
        // The hardware test gets an output of its own, so that it cannot overwrite the results of
        // the reference test before they are added to the digest.
        output_record hardware(pixels, 4);
        hardware.error_count = 0;
        run_test_hardware(&rec->record, hardware.get(), shared.l);
        digest d;
        add(d, out);
        add(d, hardware);
        return d;
    }};
}

job diagnostics_job(std::uint64_t seed) {
    auto rec = std::make_shared<side_fixtures::diagnostics_record>(40);
    rec->scans_per_group = 3;
    rec->group_count = 4;
    rec->first_pixel = 3;
    rec->last_pixel = 30;
    // Four groups of three scans make 12. The noise index k * 40 + p differs for each pixel of
    // each scan.
    for (std::uint32_t k = 0; k < 12; ++k) {
        double *scan = rec->scan(k);
        for (std::uint32_t p = 0; p < 40; ++p) scan[p] = 100.0 + p + fixtures::noise(seed, k * 40 + p);
    }
    for (std::uint32_t p = 0; p < 40; ++p) rec->reference_spectrum[p] = 100.0 + p;
    return {[rec] {
        digest d;
        for (auto entry : {run_calculate_diagnostics_temperature,
                           run_calculate_diagnostics_spectrum_level,
                           run_calculate_diagnostics_noise_level}) {
            // The record is reused from run to run, so it is reset before each entry. Otherwise
            // fields that an entry does not write would still hold results of an earlier call, and
            // the first run would differ from later ones.
            rec->ok.fill(7);
            rec->values.fill(-1.0);
            entry(rec->in(), rec->out());
            for (std::uint32_t v : rec->ok) d.push_back(v);
            for (double v : rec->values) add(d, v);
        }
        return d;
    }};
}

// A series of 30 results: running average, outlier screening by each
// method, benchtop statistics.
job series_job(const shared_inputs &shared, std::uint64_t seed) {
    // Keeps the inputs together under one shared_ptr, since the closure needs them after this
    // function returns.
    struct data {
        std::vector<double> history;
        measurement_record sample{0, 0, 0, 4};
        std::vector<double> percentages;
    };
    auto in = std::make_shared<data>();
    in->history.resize(30 * 4);
    for (std::size_t i = 0; i < in->history.size(); ++i) {
        in->history[i] = 12.0 + fixtures::noise(seed, i);
    }
    // One value far from the others near 12. Index 17 = 4 * 4 + 1 is row 4, constituent 1.
    in->history[17] = 40.0;
    in->sample.history_row_count = 30;
    in->sample.get();
    return {[in, &shared, seed] {
        digest d;
        output_record averaged(0, 4);
        run_average(in->history.data(), &in->sample.record, averaged.get(), shared.l);
        add(d, averaged.running_averages);
        // Each method gets a new batch, because run_find_outliers marks the batch it is given and
        // the flags of one method must not reach the next.
        for (const std::uint32_t method : {1u, 2u, 3u}) {
            side_fixtures::output_batch batch(30, 4);
            for (std::size_t i = 0; i < 30; ++i) {
                for (std::size_t c = 0; c < 4; ++c) {
                    batch[i].percentages[c] = in->history[i * 4 + c];
                }
            }
            // One result in the series carries an error, so the screening and the statistics run
            // on a mixed batch.
            batch[3].error_count = 1;
            const std::int32_t count = batch.count();
            const std::int32_t window = 5;
            run_find_outliers(&count, &method, &window, batch.get());
            for (unsigned char f : batch.outlier_flags()) d.push_back(f);
            side_fixtures::benchtop_record statistics(4);
            // Works on the batch as run_find_outliers left it, so these two calls have to stay in
            // this order.
            run_benchtop_output(&count, &method, &window, &in->sample.record, batch.get(),
                                statistics.get());
            add(d, statistics);
        }
        (void)seed;
        return d;
    }};
}

// Auto-stop and the kernel temperatures of a batch of 64-pixel
// measurements, the hectolitre weight and combining two analyses.
job batch_job(const shared_inputs &shared, std::uint64_t seed) {
    struct data {
        side_fixtures::measurement_batch measurements{12, 64};
        side_fixtures::intercept_source first{{1.0, 2.0, 3.0, 4.0}};
        side_fixtures::intercept_source second{{0.5, 0.25, 0.125, 0.0625}};
        std::unique_ptr<measurement_record> target = std::make_unique<measurement_record>(8, 0, 0);
        double mass = 0.0;
    };
    auto in = std::make_shared<data>();
    for (std::size_t i = 0; i < 12; ++i) {
        auto &m = in->measurements[i];
        for (std::uint32_t p = 0; p < 64; ++p) {
            m.dark_spectrum[p] = 400.0;
            m.reference_spectrum[p] = 20000.0;
            m.sample_spectrum[p] = 15000.0 + 50.0 * fixtures::noise(seed, i * 64 + p);
        }
        // The seed changes with the measurement, so each has its own set of temperatures.
        for (std::size_t t = 0; t < m.sample_hardware.kernel_temperatures.size(); ++t) {
            m.sample_hardware.kernel_temperatures[t] = 20.0 + 10.0 * fixtures::noise(seed + i, t);
        }
    }
    in->mass = 70.0 + fixtures::noise(seed, 999);
    return {[in, &shared] {
        digest d;
        const std::int32_t count = in->measurements.count();
        const std::int32_t lookback = 4;
        d.push_back(run_benchtop_autostop(&count, &lookback, in->measurements.get(), shared.l));
        side_fixtures::output_batch outputs(12, 4);
        // One result record serves the temperature test and the hectolitre weight, and is added to
        // the digest after both calls.
        side_fixtures::benchtop_record result(4);
        run_benchtop_kernel_temperature_test(&count, in->measurements.get(), outputs.get(),
                                             result.get(), shared.l);
        for (std::size_t i = 0; i < 12; ++i) add(d, outputs[i]);
        // Passed by address and added to the digest after the call, so it is set anew in every
        // run.
        double volume = 0.0;
        calculate_hectolitre_weight(&in->mass, &volume, "wheat", "on", "kg_hl", result.get());
        add(d, result);
        add(d, volume);
        // The target outlives the run. Starting it from 3.0 each time keeps a run from passing
        // merely because an earlier one left the right values behind.
        for (auto &c : in->target->constituents) {
            c.bias_slope = 3.0;
            c.bias_intercept = 3.0;
        }
        combine_iba(in->first.get(), in->second.get(), in->target->get());
        for (const auto &c : in->target->constituents) {
            add(d, c.bias_slope);
            add(d, c.bias_intercept);
        }
        return d;
    }};
}

}  // namespace

// Runs each job once on this thread for the expected digests, then has 16 threads repeat their own
// jobs 200 times each and count the runs that differ.
TEST(ConcurrentStress, SixteenThreadsGiveTheBitsOfASerialRun) {
    constexpr unsigned threads = 16;
    constexpr unsigned kinds = 6;
    constexpr unsigned rounds = 200;
    shared_inputs shared;

    // Six jobs per thread, one of each kind, on records of their own.
    std::vector<job> jobs;
    for (unsigned j = 0; j < threads * kinds; ++j) {
        // Job j belongs to thread j / 6 and has kind j % 6. The 96 seeds run from 1000 to 1095, so
        // no two jobs share one.
        const std::uint64_t seed = 1000 + j;
        switch (j % kinds) {
            case 0: jobs.push_back(sample_job(shared, seed, false)); break;
            case 1: jobs.push_back(sample_job(shared, seed, true)); break;
            case 2: jobs.push_back(reference_job(shared, seed)); break;
            case 3: jobs.push_back(diagnostics_job(seed)); break;
            case 4: jobs.push_back(series_job(shared, seed)); break;
            default: jobs.push_back(batch_job(shared, seed)); break;
        }
    }
    std::vector<digest> serial;
    for (job &j : jobs) serial.push_back(j.run());
    // The records differ, so do their results.
    EXPECT_NE(serial[0], serial[kinds]);
    EXPECT_NE(serial[1], serial[1 + kinds]);

    // Threads spin on this until all have been created, so that their calls overlap from the
    // start.
    std::atomic<bool> go{false};
    // One slot per thread, allocated beforehand. Threads write different elements, so the counters
    // need no lock.
    std::vector<unsigned> mismatches(threads, 0), calls(threads, 0);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        // t is copied because the loop goes on changing it; everything else is taken by reference
        // and lives until the joins below.
        pool.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (unsigned r = 0; r < rounds; ++r) {
                // Each thread starts at another job kind every round.
                for (unsigned k = 0; k < kinds; ++k) {
                    // Stays within the six jobs of thread t, so no two threads run the same job;
                    // that matters because some jobs write to their own records. Thread 2 in round
                    // 1 takes jobs 15, 16, 17, 12, 13, 14.
                    const unsigned j = t * kinds + (k + r + t) % kinds;
                    if (jobs[j].run() != serial[j]) ++mismatches[t];
                    ++calls[t];
                }
            }
        });
    }
    go.store(true);
    // The counters may be read only after the joins, which order the writes of the threads before
    // the reads below.
    for (std::thread &t : pool) t.join();

    unsigned total = 0;
    for (unsigned t = 0; t < threads; ++t) {
        EXPECT_EQ(mismatches[t], 0u) << "thread " << t;
        total += calls[t];
    }
    // 16 * 6 * 200 = 19200 runs: zero mismatches means something only if every thread finished its
    // rounds.
    EXPECT_EQ(total, threads * kinds * rounds);
}
