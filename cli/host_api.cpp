// The C interface of liborvane_host (host_api.h): a thin layer over the
// host's reading, evaluation and rendering, so that other front ends give
// exactly the program's messages and results. The analysis below follows
// the `analyse` command step by step; keep the two in step.
#include "host_api.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codes_text.h"
#include "composition.h"
#include "evaluate.h"
#include "pool.h"
#include "records.h"
#include "report.h"

using namespace orvane_cli;

struct orvane_host_analysis {
    AnalysisReport report;
    std::vector<EvaluatedSession> evaluated;
    std::vector<const SampleData *> samples;  // per measurement
    std::vector<std::optional<SampleData>> sample_files;
    std::vector<std::vector<const char *>> names;  // per session
    std::vector<std::array<double, 6 + ORVANE_KERNEL_TEMPERATURE_COUNT>> hardware;
    std::string errors;
    int status = 2;
    bool evaluated_any = false;
    std::map<int, std::string> rendered;
};

namespace {

// Reads the calibration a path names once for the whole analysis.
class OnceCalibrations : public CalibrationLoader {
public:
    std::shared_ptr<const Calibration> load(const std::string &path) override {
        auto it = cache_.find(path);
        if (it != cache_.end()) return it->second;
        auto calibration = read_calibration_file(path);
        cache_.emplace(path, calibration);
        return calibration;
    }

private:
    std::map<std::string, std::shared_ptr<const Calibration>> cache_;
};

struct Input {
    std::string path;
    bool from_directory = false;
    std::size_t argument = 0;
};

std::vector<Input> expand_inputs(const std::vector<std::string> &arguments,
                                 std::vector<std::string> &problems) {
    std::vector<Input> inputs;
    for (std::size_t a = 0; a < arguments.size(); ++a) {
        const std::string &argument = arguments[a];
        std::error_code ec;
        if (!std::filesystem::is_directory(argument, ec)) {
            inputs.push_back({argument, false, a});
            continue;
        }
        std::vector<std::string> found;
        std::filesystem::recursive_directory_iterator it(argument, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file(ec) && it->path().extension() == ".json") {
                found.push_back(it->path().lexically_normal().string());
            }
        }
        if (ec) {
            problems.push_back(argument + ": (directory): cannot be read (" + ec.message() + ")");
            continue;
        }
        std::sort(found.begin(), found.end());
        for (const std::string &f : found) inputs.push_back({f, true, a});
    }
    return inputs;
}

std::string peek_format(const json &document) {
    if (!document.is_object()) return "";
    auto it = document.find("format");
    return it != document.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string key_of(const std::string &path) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

void analyse(orvane_host_analysis &a, const std::vector<std::string> &arguments,
             const char *calibration, unsigned jobs) {
    std::vector<std::string> problems;
    const std::vector<Input> inputs = expand_inputs(arguments, problems);
    std::vector<Rejected> rejected;
    for (const std::string &p : problems) rejected.push_back({p.substr(0, p.find(':')), p});

    std::shared_ptr<const Calibration> override_calibration;
    if (calibration) {
        try {
            override_calibration = read_calibration_file(calibration);
        } catch (const InputError &e) {
            a.errors = std::string(e.what()) + "\n";
            a.status = 2;
            return;
        }
    }

    // Sessions by path, each read once; a failed read is kept as its error.
    OnceCalibrations calibrations;
    std::map<std::string, std::shared_ptr<const SessionData>> sessions;
    std::map<std::string, InputError> failed;
    const SessionSource load_session = [&](const std::string &path, const json *document) {
        const std::string key = key_of(path);
        if (auto it = sessions.find(key); it != sessions.end()) return it->second;
        if (auto it = failed.find(key); it != failed.end()) throw it->second;
        try {
            auto session = document ? std::make_shared<const SessionData>(parse_session(
                                          Node(*document, path), calibrations, override_calibration))
                                    : std::make_shared<const SessionData>(read_session_file(
                                          path, calibrations, override_calibration));
            sessions.emplace(key, session);
            return session;
        } catch (const InputError &e) {
            failed.emplace(key, e);
            throw;
        }
    };

    struct Parsed {
        bool skipped = false;
        std::shared_ptr<const SessionData> session;
        bool is_session = false;
        std::optional<SampleData> sample;
        std::vector<std::string> errors;
    };
    std::vector<Parsed> parsed(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Input &input = inputs[i];
        Parsed &p = parsed[i];
        try {
            const json document = read_json_file(input.path);
            const std::string format = peek_format(document);
            if (input.from_directory && format != session_format && format != sample_format) {
                p.skipped = true;
                continue;
            }
            AnalysisInput read;
            try {
                read = read_analysis_input(input.path, document, load_session);
            } catch (const InputError &e) {
                if (format != sample_format || e.file() == input.path) throw;
                p.errors.push_back(e.what());
                throw InputError(input.path, "session",
                                 "cannot be evaluated (\"" + printable(e.file()) + "\" has errors)");
            }
            p.session = read.session;
            p.is_session = !read.sample;
            p.sample = std::move(read.sample);
        } catch (const InputError &e) {
            p.errors.push_back(e.what());
            p.session = nullptr;
        }
    }

    std::set<std::string> printed;
    for (const std::string &p : problems) a.errors += p + "\n";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (const std::string &line : parsed[i].errors) {
            if (printed.insert(line).second) a.errors += line + "\n";
        }
        if (!parsed[i].errors.empty()) rejected.push_back({inputs[i].path, parsed[i].errors.back()});
    }
    for (std::size_t arg = 0; arg < arguments.size(); ++arg) {
        std::error_code ec;
        if (!std::filesystem::is_directory(arguments[arg], ec)) continue;
        bool any = false;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            any = any || (inputs[i].argument == arg && !parsed[i].skipped);
        }
        if (!any) {
            const std::string line = arguments[arg] + ": (directory): no session or sample files found";
            a.errors += line + "\n";
            rejected.push_back({arguments[arg], line});
        }
    }

    std::vector<std::shared_ptr<const SessionData>> used;
    std::map<const SessionData *, std::size_t> index;
    for (const Parsed &p : parsed) {
        if (p.session && index.emplace(p.session.get(), used.size()).second) used.push_back(p.session);
    }
    a.evaluated.resize(used.size());
    run_parallel(used.size(), jobs, [&](std::size_t s) {
        a.evaluated[s].session = used[s];
        a.evaluated[s].reference = evaluate_reference(*used[s]);
    });

    struct Work {
        std::size_t session;
        const SampleData *sample;
    };
    AnalysisReport &report = a.report;
    report.library_version = library_version();
    for (const EvaluatedSession &e : a.evaluated) report.sessions.push_back(session_block(e));
    std::vector<Work> work;
    a.sample_files.resize(parsed.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        Parsed &p = parsed[i];
        if (!p.session) continue;
        const std::size_t s = index.at(p.session.get());
        if (report.blocks.empty() || report.blocks.back().session != s) report.blocks.push_back({s, {}});
        auto add = [&](const SampleData &sample) {
            report.blocks.back().measurements.push_back(work.size());
            work.push_back({s, &sample});
        };
        if (p.is_session) {
            for (const SampleData &sample : p.session->samples) add(sample);
        } else {
            a.sample_files[i] = std::move(p.sample);
            add(*a.sample_files[i]);
        }
    }
    report.measurements.resize(work.size());
    run_parallel(work.size(), jobs, [&](std::size_t i) {
        report.measurements[i] = evaluate_sample(a.evaluated[work[i].session], *work[i].sample);
    });
    for (const Work &w : work) {
        report.measurement_session.push_back(w.session);
        a.samples.push_back(w.sample);
    }
    report.rejected = rejected;

    a.evaluated_any = !used.empty();
    int status = 0;
    for (const SessionBlock &s : report.sessions) {
        if (!s.reference.codes.empty()) status = 1;
    }
    for (const MeasurementResult &m : report.measurements) {
        if (!m.codes.empty()) status = 1;
    }
    if (!rejected.empty() || used.empty()) status = 2;
    a.status = status;

    a.names.resize(report.sessions.size());
    for (std::size_t s = 0; s < report.sessions.size(); ++s) {
        for (const std::string &n : report.sessions[s].names) a.names[s].push_back(n.c_str());
    }
    for (const SampleData *sample : a.samples) {
        std::array<double, 6 + ORVANE_KERNEL_TEMPERATURE_COUNT> h{};
        std::copy(sample->sample_hardware.readings.begin(), sample->sample_hardware.readings.end(),
                  h.begin());
        std::copy(sample->sample_hardware.kernel_temperatures.begin(),
                  sample->sample_hardware.kernel_temperatures.end(), h.begin() + 6);
        a.hardware.push_back(h);
    }
    for (const EvaluatedSession &e : a.evaluated) {
        const HardwareData &r = e.session->reference.reference_hardware;
        std::array<double, 6 + ORVANE_KERNEL_TEMPERATURE_COUNT> h{};
        std::copy(r.readings.begin(), r.readings.end(), h.begin());
        std::copy(r.kernel_temperatures.begin(), r.kernel_temperatures.end(), h.begin() + 6);
        a.hardware.push_back(h);
    }
}

std::shared_ptr<const SessionData> plain_session(const std::string &path, const json *document) {
    PlainCalibrationLoader calibrations;
    if (document) {
        return std::make_shared<const SessionData>(parse_session(Node(*document, path), calibrations));
    }
    return std::make_shared<const SessionData>(read_session_file(path, calibrations));
}

// Reads `path` as the command for `kind` does; throws the first problem.
void check_file(const std::string &kind, const std::string &path) {
    if (kind == "session" || kind == "sample") {
        const json document = read_json_file(path);
        read_analysis_input(path, document, plain_session);
    } else if (kind == "calibration") {
        read_calibration_file(path);
    } else if (kind == "benchtop") {
        const json document = read_json_file(path);
        const Node node(document, path);
        const std::string session_path = benchtop_session_path(node);
        const auto session = load_named_session(
            node, session_path, [&] { return plain_session(session_path, nullptr); });
        parse_benchtop(node, *session);
    } else if (kind == "diagnostics") {
        const json document = read_json_file(path);
        parse_diagnostics(Node(document, path));
    } else if (kind == "composition") {
        read_composition_file(path);
    } else {
        throw std::invalid_argument("unknown kind of file \"" + printable(kind) + "\"");
    }
}

int report_problem(const std::string &problem, char *message, size_t size) {
    if (size > 0) {
        const std::size_t n = std::min(problem.size(), size - 1);
        std::copy(problem.begin(), problem.begin() + static_cast<std::ptrdiff_t>(n), message);
        message[n] = '\0';
    }
    return -1;
}

}  // namespace

extern "C" {

orvane_host_analysis *orvane_host_analyse(const char *const *paths, uint32_t count,
                                          const char *calibration, uint32_t jobs) {
    orvane_host_analysis *a = new (std::nothrow) orvane_host_analysis;
    if (!a) return nullptr;
    try {
        std::vector<std::string> arguments;
        for (uint32_t i = 0; i < count; ++i) arguments.emplace_back(paths[i] ? paths[i] : "");
        // The program accepts 1 to 256 evaluation threads.
        analyse(*a, arguments, calibration, std::clamp(jobs, 1u, 256u));
    } catch (const std::exception &e) {
        a->errors += std::string("orvane: ") + e.what() + "\n";
        a->status = 2;
        a->evaluated_any = false;
    }
    return a;
}

int orvane_host_status(const orvane_host_analysis *a) { return a->status; }

const char *orvane_host_errors(const orvane_host_analysis *a) { return a->errors.c_str(); }

uint32_t orvane_host_rejected_count(const orvane_host_analysis *a) {
    return static_cast<uint32_t>(a->report.rejected.size());
}
const char *orvane_host_rejected_file(const orvane_host_analysis *a, uint32_t i) {
    return i < a->report.rejected.size() ? a->report.rejected[i].file.c_str() : nullptr;
}
const char *orvane_host_rejected_message(const orvane_host_analysis *a, uint32_t i) {
    return i < a->report.rejected.size() ? a->report.rejected[i].message.c_str() : nullptr;
}

const char *orvane_host_render(orvane_host_analysis *a, int format) {
    if (!a->evaluated_any || format < ORVANE_HOST_TABLE || format > ORVANE_HOST_CSV) return nullptr;
    auto it = a->rendered.find(format);
    if (it == a->rendered.end()) {
        try {
            const Format f = format == ORVANE_HOST_JSON  ? Format::as_json
                             : format == ORVANE_HOST_CSV ? Format::as_csv
                                                         : Format::table;
            it = a->rendered.emplace(format, render_analysis(a->report, f)).first;
        } catch (const std::exception &) {
            return nullptr;
        }
    }
    return it->second.c_str();
}

uint32_t orvane_host_session_count(const orvane_host_analysis *a) {
    return static_cast<uint32_t>(a->evaluated.size());
}

int orvane_host_get_session(const orvane_host_analysis *a, uint32_t index,
                            orvane_host_session *v) {
    if (index >= a->evaluated.size()) return -1;
    const EvaluatedSession &e = a->evaluated[index];
    const SessionData &s = *e.session;
    const SessionBlock &b = a->report.sessions[index];
    const CalibrationData &c = s.calibration->data();
    *v = orvane_host_session{};
    v->file = s.file.c_str();
    v->description = s.description.c_str();
    v->calibration_file = b.calibration_file.c_str();
    v->method = c.method.c_str();
    v->constituent_count = static_cast<uint32_t>(b.names.size());
    v->names = a->names[index].data();
    v->pixel_count = s.instrument.pixel_count;
    v->first_pixel = s.instrument.first_pixel;
    v->last_pixel = s.instrument.last_pixel;
    v->window_pixel_count = s.instrument.window_pixel_count;
    v->smoothing_lambda = s.instrument.smoothing_lambda;
    v->pixel_axis = s.instrument.pixel_axis.data();
    v->calibration_axis = c.calibration_axis.data();
    v->reference_scan_count = s.reference.reference_scan_count;
    v->dark_scans = s.reference.dark_scans.data();
    v->reference_scans = s.reference.reference_scans.data();
    v->reference_hardware = a->hardware[a->samples.size() + index].data();
    v->dark_spectrum = e.reference.dark_spectrum.data();
    v->reference_spectrum = e.reference.reference_spectrum.data();
    v->dark_min = e.reference.dark_min;
    v->dark_max = e.reference.dark_max;
    v->reference_max = e.reference.reference_max;
    v->reference_code_count = static_cast<uint32_t>(e.reference.codes.size());
    v->reference_codes = e.reference.codes.data();
    return 0;
}

uint32_t orvane_host_measurement_count(const orvane_host_analysis *a) {
    return static_cast<uint32_t>(a->report.measurements.size());
}

int orvane_host_get_measurement(const orvane_host_analysis *a, uint32_t index,
                                orvane_host_measurement *v) {
    if (index >= a->report.measurements.size()) return -1;
    const MeasurementResult &m = a->report.measurements[index];
    const SampleData &sample = *a->samples[index];
    *v = orvane_host_measurement{};
    v->file = m.file.c_str();
    v->path = m.path.c_str();
    v->name = m.name.c_str();
    v->session = static_cast<uint32_t>(a->report.measurement_session[index]);
    v->constituent_count = static_cast<uint32_t>(m.names.size());
    v->milligrams = m.milligrams.data();
    v->percentages = m.percentages.data();
    v->total_milligrams = m.total_milligrams;
    v->flow_rate = m.flow_rate;
    v->sample_scan_count = m.sample_scan_count;
    v->accepted_scan_count = m.accepted_scan_count;
    v->accepted_scan_percentage = m.accepted_scan_percentage;
    v->code_count = static_cast<uint32_t>(m.codes.size());
    v->codes = m.codes.data();
    v->scan_rows = m.scan_results ? m.scan_rows : 0;
    v->scan_percentages = m.scan_percentages.data();
    v->sample_scans = sample.sample_scans.data();
    v->sample_hardware = a->hardware[index].data();
    return 0;
}

int orvane_host_sample_spectrum(const orvane_host_analysis *a, uint32_t index, double *spectrum) {
    if (index >= a->report.measurements.size()) return -1;
    const EvaluatedSession &e = a->evaluated[a->report.measurement_session[index]];
    const SampleData &sample = *a->samples[index];
    try {
        run_parallel(1, 1, [&](std::size_t) {
            const SessionData &s = *e.session;
            MeasurementRecord record(s, &sample, &e.reference.dark_spectrum,
                                     &e.reference.reference_spectrum);
            OutputStorage out(s.instrument.pixel_count, s.calibration->data().constituent_count,
                              sample.scan_results_enabled != 0 ? sample.sample_scan_count : 0);
            LimitsRecord limits(s.limits);
            run_calculate(record.get(), out.get(), limits.get());
            std::copy(record.sample_spectrum.begin(), record.sample_spectrum.end(), spectrum);
        });
    } catch (const std::exception &) {
        return -1;
    }
    return 0;
}

void orvane_host_free(orvane_host_analysis *a) { delete a; }

int orvane_host_check_file(const char *kind, const char *path, char *message, size_t size) {
    try {
        check_file(kind ? kind : "", path ? path : "");
        return 0;
    } catch (const InputError &e) {
        return report_problem(e.what(), message, size);
    } catch (const std::exception &e) {
        return report_problem(std::string("orvane: ") + e.what(), message, size);
    }
}

int orvane_host_check_calibration(const char *path, char *message, size_t size) {
    return orvane_host_check_file("calibration", path, message, size);
}

uint32_t orvane_host_code_count(void) { return static_cast<uint32_t>(all_codes().size()); }

uint32_t orvane_host_code_at(uint32_t index) {
    const std::vector<CodeInfo> codes = all_codes();
    return index < codes.size() ? codes[index].code : 0;
}

const char *orvane_host_code_meaning(uint32_t code) { return code_info(code).meaning; }

int orvane_host_code_bit(uint32_t code) { return code_info(code).bit; }

}  // extern "C"
