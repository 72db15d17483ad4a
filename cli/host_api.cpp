// The C interface of liborvane_host (host_api.h): a thin layer over the
// host's reading, evaluation and rendering, so that other front ends give
// exactly the program's messages and results: an analysis is the
// `analyse` command's own run_analysis (analysis.h).
#include "host_api.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis.h"
#include "codes_text.h"
#include "composition.h"
#include "evaluate.h"
#include "pool.h"
#include "records.h"
#include "report.h"
#include "run_command.h"

using namespace orvane_cli;

// Each run produces one handle that owns the results and all the arrays its views point into.
// run_files creates and fills it, turning whatever the commands throw into error text and a
// status, so the getters afterwards only look up by index and hand out pointers. Rendered texts
// and text columns are the exception: they are made on first request and kept in the handle, which
// is why those calls take it non-const. Pointers given to a caller last until orvane_host_free. A
// calibration parsed beforehand has a handle of its own and is shared with the analyses that use
// it.
struct orvane_host_analysis {
    Analysis run;
    // These point into the strings of run.report.sessions, so the report must not be altered once
    // they are filled.
    std::vector<std::vector<const char *>> names;  // per session
    // Entries for run.samples come first, in their order, then one for each evaluated session's
    // reference. In an entry, 0 to 5 are the readings and the kernel temperatures start at 6.
    std::vector<std::array<double, 6 + ORVANE_KERNEL_TEMPERATURE_COUNT>> hardware;
    std::string errors;
    // The files the reports list as rejected, then each sample left out of
    // its session (file: the session's input).
    std::vector<Rejected> rejected;
    // Keyed by the ORVANE_HOST_ format number. A map's nodes do not move, so a text already handed
    // out stays where it is when another format is added.
    std::map<int, std::string> rendered;
    bool samples_kept = true;  // false: orvane_host_analyse_results
    unsigned jobs = 1;  // the analysis's threads, which also free it
    // orvane_host_text_column, each made on first use.
    std::array<std::unique_ptr<std::string>, 3> text_columns;
    // The results of a command other than analyse (empty: none, or analyse).
    std::function<std::string(Format)> command_render;
};

namespace {

// The analysis as `orvane analyse` runs it, with the lines it prints on
// standard error collected; then the views' arrays.
void analyse(orvane_host_analysis &a, const std::vector<std::string> &arguments,
             const char *calibration, const char *composition, unsigned jobs,
             std::shared_ptr<const Calibration> parsed_calibration = nullptr) {
    AnalysisRequest request;
    request.inputs = arguments;
    request.calibration = calibration ? calibration : "";
    request.parsed_calibration = std::move(parsed_calibration);
    request.composition = composition ? composition : "";
    request.jobs = jobs;
    request.progress = false;
    // run_files sets samples_kept before calling here; set later, it would have no effect on what
    // run_analysis keeps.
    request.keep_sample_data = a.samples_kept;
    run_analysis(request, a.run, [&](const std::string &line) { a.errors += line + "\n"; });

    const AnalysisReport &report = a.run.report;
    a.rejected = report.rejected;
    std::set<std::string> left_out;  // each once, as standard error has it
    for (std::size_t i = 0; i < a.run.batch.files.size(); ++i) {
        for (const std::string &line : a.run.batch.files[i]->left_out) {
            // insert().second is true only for a text not seen before, so when two inputs give the
            // same line it is listed once, under the path of the first of them.
            if (left_out.insert(line).second)
                a.rejected.push_back({a.run.batch.inputs[i].path, line});
        }
    }
    a.names.resize(report.sessions.size());
    for (std::size_t s = 0; s < report.sessions.size(); ++s) {
        for (const std::string &n : report.sessions[s].names) a.names[s].push_back(n.c_str());
    }
    // The array starts as zeros, so places that the copies do not reach read as 0. Kernel
    // temperature k lands at index 6 + k.
    auto hardware_of = [](const HardwareData &hardware) {
        std::array<double, 6 + ORVANE_KERNEL_TEMPERATURE_COUNT> h{};
        std::copy(hardware.readings.begin(), hardware.readings.end(), h.begin());
        std::copy(hardware.kernel_temperatures.begin(), hardware.kernel_temperatures.end(),
                  h.begin() + 6);
        return h;
    };
    for (const SampleData *sample : a.run.samples) {
        a.hardware.push_back(hardware_of(sample->sample_hardware));
    }
    // References must follow the samples, because orvane_host_get_session looks them up at
    // samples.size() + index. With 3 samples, the reference of session 1 is entry 4.
    for (const EvaluatedSession &e : a.run.evaluated) {
        a.hardware.push_back(hardware_of(e.session->reference.reference_hardware));
    }
}

// A document that the caller has already parsed is used as it is, with path only naming it;
// without one the file is read from path. The calibration loader lives for this call only.
std::shared_ptr<const SessionData> plain_session(const std::string &path, const json *document) {
    PlainCalibrationLoader calibrations;
    if (document) {
        return std::make_shared<const SessionData>(
            parse_session(Node(*document, path), calibrations));
    }
    return std::make_shared<const SessionData>(read_session_file(path, calibrations));
}

// Reads `path` as the command for `kind` does; throws the first problem.
void check_file(const std::string &kind, const std::string &path) {
    if (kind == "session" || kind == "sample") {
        const json document = read_json_file(path);
        // Both kinds take the same route, with plain_session supplying the session. The result is
        // dropped: what counts is whether reading it throws.
        read_analysis_input(path, document, plain_session);
    } else if (kind == "calibration") {
        read_calibration_file(path);
    } else if (kind == "benchtop") {
        const json document = read_json_file(path);
        const Node node(document, path);
        const std::string session_path = benchtop_session_path(node);
        // The session has to be loaded before parse_benchtop, which checks the node against it.
        // The callback passes no document, so the session is read from its own file.
        const auto session = load_named_session(
            node, session_path, [&] { return plain_session(session_path, nullptr); });
        parse_benchtop(node, *session);
    } else if (kind == "diagnostics") {
        const json document = read_json_file(path);
        parse_diagnostics(Node(document, path));
    } else if (kind == "composition") {
        read_composition_file(path);
    } else {
        // This lands in the std::exception handler of orvane_host_check_file, so the caller sees
        // the text with "orvane: " in front.
        throw std::invalid_argument("unknown kind of file \"" + printable(kind) + "\"");
    }
}

// Returns -1 in every case, so that a caller can return the result directly. One byte is held back
// for the NUL: with size 8 and a problem of 20 bytes, 7 are copied and message[7] ends the text.
// With size 0 message is not touched and may be NULL.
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

namespace {

// Common body of the calls that start a run. The two spellings of analyse go to the analysis,
// every other name to run_command. Problems end up in errors and status inside the handle, so a
// caller has to check the status even when a handle comes back.
orvane_host_analysis *run_files(const char *command, const char *const *arguments, uint32_t count,
                                const char *calibration, const char *composition, uint32_t jobs,
                                bool keep_samples,
                                std::shared_ptr<const Calibration> parsed_calibration = nullptr) {
    orvane_host_analysis *a = new (std::nothrow) orvane_host_analysis;
    if (!a) return nullptr;
    a->samples_kept = keep_samples;
    try {
        const std::string name = command ? command : "";
        std::vector<std::string> args;
        // A NULL argument becomes "", since a std::string cannot be built from a null pointer.
        for (uint32_t i = 0; i < count; ++i) args.emplace_back(arguments[i] ? arguments[i] : "");
        const ErrorSink error = [&](const std::string &line) { a->errors += line + "\n"; };
        if (name == "analyse" || name == "analyze") {
            // The program accepts 1 to 256 evaluation threads.
            a->jobs = std::clamp(jobs, 1u, 256u);
            analyse(*a, args, calibration, composition, a->jobs, std::move(parsed_calibration));
        } else {
            CommandRequest request;
            request.command = name;
            request.arguments = args;
            if (name == "benchtop" && calibration) request.calibration = calibration;
            CommandResult result = run_command(request, error);
            a->run.status = result.status;
            // Only the function that renders is kept; no text is made until orvane_host_render
            // asks for a format.
            a->command_render = std::move(result.render);
        }
    } catch (const InputError &e) {  // as the program reports what escapes a command
        a->errors += std::string(e.what()) + "\n";
        a->run.status = 2;
        // The run may have been partly filled when the exception came. Clearing this flag and the
        // renderer makes orvane_host_render return NULL instead of showing half a result.
        a->run.evaluated_any = false;
        a->command_render = nullptr;
    } catch (const std::exception &e) {
        a->errors += std::string("orvane: ") + e.what() + "\n";
        a->run.status = 2;
        a->run.evaluated_any = false;
        a->command_render = nullptr;
    }
    return a;
}

}  // namespace

orvane_host_analysis *orvane_host_run(const char *command, const char *const *arguments,
                                      uint32_t count, const char *calibration,
                                      const char *composition, uint32_t jobs) {
    return run_files(command, arguments, count, calibration, composition, jobs, true);
}

orvane_host_analysis *orvane_host_analyse(const char *const *paths, uint32_t count,
                                          const char *calibration, uint32_t jobs) {
    return orvane_host_run("analyse", paths, count, calibration, nullptr, jobs);
}

orvane_host_analysis *orvane_host_analyse_results(const char *const *paths, uint32_t count,
                                                  const char *calibration, uint32_t jobs) {
    return run_files("analyse", paths, count, calibration, nullptr, jobs, false);
}

void orvane_host_set_file_size_limit(uint64_t bytes) {
    set_file_size_limit(bytes == 0 ? default_file_size_limit : bytes);
}

int orvane_host_status(const orvane_host_analysis *a) { return a->run.status; }

const char *orvane_host_errors(const orvane_host_analysis *a) { return a->errors.c_str(); }

uint32_t orvane_host_rejected_count(const orvane_host_analysis *a) {
    return static_cast<uint32_t>(a->rejected.size());
}
const char *orvane_host_rejected_file(const orvane_host_analysis *a, uint32_t i) {
    return i < a->rejected.size() ? a->rejected[i].file.c_str() : nullptr;
}
const char *orvane_host_rejected_message(const orvane_host_analysis *a, uint32_t i) {
    return i < a->rejected.size() ? a->rejected[i].message.c_str() : nullptr;
}

const char *orvane_host_render(orvane_host_analysis *a, int format) {
    // An analysis has no command_render and counts as soon as something was evaluated; any other
    // command counts when it left a renderer behind.
    const bool any = a->run.evaluated_any || a->command_render;
    if (!any || format < ORVANE_HOST_TABLE || format > ORVANE_HOST_CSV) {
        return nullptr;
    }
    auto it = a->rendered.find(format);
    if (it == a->rendered.end()) {
        try {
            const Format f = format == ORVANE_HOST_JSON  ? Format::as_json
                             : format == ORVANE_HOST_CSV ? Format::as_csv
                                                         : Format::table;
            // The text is rendered before anything is inserted, so when rendering throws, no entry
            // is left for this format and a later call tries again.
            it = a->rendered
                     .emplace(format, a->command_render ? a->command_render(f)
                                                        : render_analysis(a->run.report, f))
                     .first;
        } catch (const std::exception &) {
            return nullptr;
        }
    }
    return it->second.c_str();
}


}  // extern "C"

namespace {

// The part of a file name up to and including its last "/", when the rest
// is a name (neither "", "." nor ".."); nullopt otherwise.
std::optional<std::string_view> folder_of(const std::string &file) {
    // When there is no "/", rfind gives npos, and adding 1 wraps it to 0. For "a/b/s.json" cut is
    // 4 and the result is "a/b/"; for "s.json" it is the empty text, which is still a folder; for
    // "a/.." it is nullopt. The view points into file, so that string must outlive it.
    const std::size_t cut = file.rfind('/') + 1;  // 0 when there is none
    const std::string_view tail = std::string_view(file).substr(cut);
    if (tail.empty() || tail == "." || tail == "..") return std::nullopt;
    return std::string_view(file).substr(0, cut);
}

// Hashes the list pointed to, not the pointer, and depends on the order of the codes. The list {5}
// starts from its length 1 and gives 1 * 1000003 ^ 5 = 1000006. Different lists may share a value,
// so a match still needs a comparison of the lists.
struct CodesHash {
    std::size_t operator()(const std::vector<uint32_t> *codes) const {
        std::size_t h = codes->size();
        for (uint32_t c : *codes) h = h * 1000003u ^ c;
        return h;
    }
};
// Runs fill(begin, end) over [0, count) in blocks, on the analysis's threads
// when the batch is large enough to be worth starting them.
void in_blocks(std::size_t count, unsigned jobs,
               const std::function<void(std::size_t, std::size_t)> &fill) {
    // One block per thread, and none so small that starting it costs more.
    const std::size_t block = std::max<std::size_t>(1024, (count + jobs - 1) / std::max(jobs, 1u));
    // Rounded up, so a remainder gets a block of its own. 10000 rows on 4 threads make 4 blocks of
    // 2500. 3000 rows on 4 threads would be 750 each, are raised to 1024 and make 3 blocks, the
    // last one covering 2048 to 2999. A count of 0 gives no blocks and fill is not called.
    const std::size_t blocks = (count + block - 1) / block;
    const auto run = [&](std::size_t b) { fill(b * block, std::min(count, (b + 1) * block)); };
    if (jobs > 1 && blocks > 1) {
        try {
            // If this throws a runtime_error, the loop below runs every block from the start,
            // including any that had finished. fill must therefore give the same result when
            // repeated, which holds for code that only writes values computed from the row index
            // into that row.
            run_parallel(blocks, jobs, run);
            return;
        } catch (const std::runtime_error &) {
            // No thread could be started: on this one.
        }
    }
    for (std::size_t b = 0; b < blocks; ++b) run(b);
}

}  // namespace

extern "C" {

// Works in two steps. The blocks first write the values of their own rows and note a folder state
// and a hash of the codes for each row; then one pass in row order turns those notes into the
// links to earlier rows, which need the rows before them to be finished.
int orvane_host_fill_columns(const orvane_host_analysis *a, const orvane_host_columns *c) {
    const AnalysisReport &report = a->run.report;
    const std::vector<MeasurementResult> &ms = report.measurements;
    const std::size_t n = ms.size();
    // This and the column check come before the first write, so a refusal here leaves the caller's
    // arrays as they were.
    if (c->rows < n) return -1;
    const std::size_t rows = static_cast<std::size_t>(c->rows);
    // Every column a result can go to must be in range.
    for (std::size_t s = 0; s < report.sessions.size(); ++s) {
        // A session without result names uses no columns. When no session has names, column_start
        // and column_of may both be NULL.
        if (report.sessions[s].names.empty()) continue;
        if (!c->column_start || !c->column_of) return -1;
        for (std::size_t k = 0; k < report.sessions[s].names.size(); ++k) {
            if (c->column_of[c->column_start[s] + k] >= c->column_count) return -1;
        }
    }
    try {
        const double nan = std::nan("");
        const std::size_t columns = c->column_count;
        // What the runs of files in one folder and the sets of codes need
        // from each measurement is found on the threads too (the results
        // lie in the memory of the threads that made them); only the links
        // are followed here.
        enum : unsigned char { new_folder, same_as_before, no_name };
        // Left empty when the caller did not ask for the column; each later use is behind the same
        // test.
        std::vector<unsigned char> folder(c->same_folder ? n : 0);
        std::vector<std::size_t> codes_hash(c->same_codes ? n : 0);
        in_blocks(n, a->jobs, [&](std::size_t begin, std::size_t end) {
            // Each block clears only its own rows, so no two blocks write to the same place and
            // rows from n on stay untouched. It must come before the results of these rows are
            // written, or it would wipe them.
            for (std::size_t col = 0; col < columns; ++col) {
                if (c->percentages) std::fill(c->percentages + col * rows + begin,
                                              c->percentages + col * rows + end, nan);
                if (c->milligrams) std::fill(c->milligrams + col * rows + begin,
                                             c->milligrams + col * rows + end, nan);
            }
            std::optional<std::string_view> before;
            // The first row of a block looks back at the last row of the block before, so the
            // outcome does not depend on where the blocks are cut. Only the measurement is read
            // there, not the other block's notes.
            if (c->same_folder && begin > 0) before = folder_of(ms[begin - 1].file);
            for (std::size_t i = begin; i < end; ++i) {
                const MeasurementResult &m = ms[i];
                const std::size_t s = report.measurement_session[i];
                // A measurement may hold fewer values than its session has names; the columns
                // beyond them keep the NaN written above.
                const std::size_t named =
                    std::min(report.sessions[s].names.size(), m.milligrams.size());
                for (std::size_t k = 0; k < named; ++k) {
                    // Values of one column lie together. With 100 rows per column, column 2 and
                    // row 5 give index 2 * 100 + 5 = 205. When two results map to one column, the
                    // higher k is written last and stays.
                    const std::size_t at = c->column_of[c->column_start[s] + k] * rows + i;
                    if (c->percentages) {
                        c->percentages[at] = k < m.percentages.size() ? m.percentages[k] : nan;
                    }
                    if (c->milligrams) c->milligrams[at] = m.milligrams[k];
                }
                if (c->total_milligrams) c->total_milligrams[i] = m.total_milligrams;
                if (c->flow_rate) c->flow_rate[i] = m.flow_rate;
                if (c->accepted_scan_percentage) {
                    c->accepted_scan_percentage[i] = m.accepted_scan_percentage;
                }
                if (c->accepted_scan_count) c->accepted_scan_count[i] = m.accepted_scan_count;
                if (c->sample_scan_count) c->sample_scan_count[i] = m.sample_scan_count;
                if (c->session) c->session[i] = static_cast<uint32_t>(s);
                // 0 for none, and never for some.
                if (c->same_codes) codes_hash[i] = m.codes.empty() ? 0 : CodesHash()(&m.codes) | 1;
                if (c->same_folder) {
                    const std::optional<std::string_view> own = folder_of(m.file);
                    folder[i] = !own                         ? no_name
                                : before && *before == *own ? same_as_before
                                                            : new_folder;
                    // Stored even when own is empty, so a file without a usable name ends the run
                    // of its folder. The files a/1, a/2, a/.. and a/3 become new_folder,
                    // same_as_before, no_name and new_folder.
                    before = own;
                }
            }
        });
        if (c->same_folder) {
            // Has to go in ascending order, as a row copies the finished link of the row before
            // it. Row 0 has no predecessor and is never same_as_before, so i - 1 does not go below
            // 0. The four files of the example above give 0, 0, UINT32_MAX and 3.
            for (std::size_t i = 0; i < n; ++i) {
                c->same_folder[i] = folder[i] == no_name          ? UINT32_MAX
                                    : folder[i] == same_as_before ? c->same_folder[i - 1]
                                                                  : static_cast<uint32_t>(i);
            }
        }
        if (c->same_codes) {
            // Measurements without codes, most of them, are not looked at again.
            std::unordered_multimap<std::size_t, uint32_t> first;
            // UINT32_MAX means that no measurement without codes has come yet. All of them share
            // one link and bypass the map.
            uint32_t first_without = UINT32_MAX;
            for (std::size_t i = 0; i < n; ++i) {
                const uint32_t self = static_cast<uint32_t>(i);
                if (codes_hash[i] == 0) {
                    if (first_without == UINT32_MAX) first_without = self;
                    c->same_codes[i] = first_without;
                    continue;
                }
                uint32_t found = self;
                const auto range = first.equal_range(codes_hash[i]);
                for (auto it = range.first; it != range.second; ++it) {
                    // The hash only narrows the search. Lists that differ but share a hash sit
                    // side by side under one key, so the codes themselves decide.
                    if (ms[it->second].codes == ms[i].codes) {
                        found = it->second;
                        break;
                    }
                }
                // Only the first row with a given list enters the map, so a later match always
                // leads to the earliest one. The lists {5}, {}, {5}, {} give the links 0, 1, 0, 1.
                if (found == self) first.emplace(codes_hash[i], self);
                c->same_codes[i] = found;
            }
        }
    } catch (const std::bad_alloc &) {
        // Part of the columns may have been written by now, so after this -1 their contents are
        // not to be used.
        return -1;
    }
    return 0;
}

const char *orvane_host_text_column(orvane_host_analysis *a, int column, size_t *size) {
    if (column < 0 || column > 2) return nullptr;
    std::unique_ptr<std::string> &text = a->text_columns[static_cast<std::size_t>(column)];
    if (!text) {
        try {
            const std::vector<MeasurementResult> &ms = a->run.report.measurements;
            // A pointer to member selects which string is taken, so that one pair of loops serves
            // all three columns.
            std::string MeasurementResult::*const field =
                column == 0 ? &MeasurementResult::file
                            : column == 1 ? &MeasurementResult::path : &MeasurementResult::name;
            std::size_t total = 0;
            for (const MeasurementResult &m : ms) total += (m.*field).size() + 1;
            // Built aside and moved into the handle only when complete. If memory runs out, the
            // slot stays empty and the next call starts again. The names "a" and "bc" give 5
            // bytes: a, NUL, b, c, NUL.
            auto made = std::make_unique<std::string>();
            made->reserve(total);
            for (const MeasurementResult &m : ms) {
                made->append(m.*field);
                made->push_back('\0');
            }
            text = std::move(made);
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }
    if (size) *size = text->size();
    // Without measurements the text is empty: the size is 0, but the pointer is not NULL.
    return text->data();
}

uint32_t orvane_host_session_count(const orvane_host_analysis *a) {
    return static_cast<uint32_t>(a->run.evaluated.size());
}

// The view is a set of borrowed pointers: settings and scans come from the session as read,
// spectra, extremes and codes from its evaluated reference, and the names from the report. The
// same index has to mean the same session in run.evaluated, report.sessions and names.
int orvane_host_get_session(const orvane_host_analysis *a, uint32_t index,
                            orvane_host_session *v) {
    if (index >= a->run.evaluated.size()) return -1;
    const EvaluatedSession &e = a->run.evaluated[index];
    const SessionData &s = *e.session;
    const SessionBlock &b = a->run.report.sessions[index];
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
    // References lie behind all the sample entries, in the order in which analyse appended them.
    v->reference_hardware = a->hardware[a->run.samples.size() + index].data();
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
    return static_cast<uint32_t>(a->run.report.measurements.size());
}

int orvane_host_get_measurement(const orvane_host_analysis *a, uint32_t index,
                                orvane_host_measurement *v) {
    if (index >= a->run.report.measurements.size()) return -1;
    const MeasurementResult &m = a->run.report.measurements[index];
    *v = orvane_host_measurement{};
    v->file = m.file.c_str();
    v->path = m.path.c_str();
    v->name = m.name.c_str();
    v->session = static_cast<uint32_t>(a->run.report.measurement_session[index]);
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
    // With per-scan results switched off the row count is given as 0, whatever the measurement
    // holds, so a caller that goes by scan_rows reads nothing from scan_percentages.
    v->scan_rows = m.scan_results ? m.scan_rows : 0;
    v->scan_percentages = m.scan_percentages.data();
    // Otherwise both pointers keep the NULL from the reset of the view above. When samples are
    // kept, run.samples and the first part of hardware run parallel to the measurements, so one
    // index serves all three.
    if (a->samples_kept) {
        v->sample_scans = a->run.samples[index]->sample_scans.data();
        v->sample_hardware = a->hardware[index].data();
    }
    return 0;
}

int orvane_host_sample_spectrum(const orvane_host_analysis *a, uint32_t index, double *spectrum) {
    if (index >= a->run.report.measurements.size() || !a->samples_kept) return -1;
    const EvaluatedSession &e = a->run.evaluated[a->run.report.measurement_session[index]];
    const SampleData &sample = *a->run.samples[index];
    try {
        // A single task on one thread, handed to run_parallel like the larger work and not called
        // directly; whatever it throws up to here becomes -1.
        run_parallel(1, 1, [&](std::size_t) {
            const SessionData &s = *e.session;
            // Takes the dark and reference spectra already computed for the session, so only the
            // sample is calculated again.
            MeasurementRecord record(s, &sample, &e.reference.dark_spectrum,
                                     &e.reference.reference_spectrum);
            // Room for per-scan results is requested only when the sample has them enabled;
            // otherwise the number of rows is 0.
            OutputStorage out(s.instrument.pixel_count, s.calibration->data().constituent_count,
                              sample.scan_results_enabled != 0 ? sample.sample_scan_count : 0);
            LimitsRecord limits(s.limits);
            run_calculate(record.get(), out.get(), limits.get());
            // The spectrum comes from the record, not from the output storage. It is copied last,
            // so the caller's array is not touched if the calculation throws.
            std::copy(record.sample_spectrum.begin(), record.sample_spectrum.end(), spectrum);
        });
    } catch (const std::exception &) {
        return -1;
    }
    return 0;
}

// Accepts NULL. Releasing on threads is only a faster way to the same end: if it throws, the
// exception stops here, as it must not cross the C interface, and the handle is deleted all the
// same.
void orvane_host_free(orvane_host_analysis *a) {
    if (!a) return;
    try {
        // A big batch is freed on the threads that read it.
        release_analysis(a->run, a->jobs);
    } catch (const std::exception &) {
        // No thread to free on: the destructor frees it all below.
    }
    delete a;
}

// A NULL kind becomes "" and is refused as an unknown kind, while a NULL path becomes "" and goes
// to the reader. Nothing is written to message on success.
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
    // 0 stands for an index past the end. Indices below orvane_host_code_count are valid, since
    // both calls take the same list.
    return index < codes.size() ? codes[index].code : 0;
}

const char *orvane_host_code_meaning(uint32_t code) { return code_info(code).meaning; }

int orvane_host_code_bit(uint32_t code) { return code_info(code).bit; }

}  // extern "C"

// Holds one share of the calibration. orvane_host_analyse_calibrated copies the pointer, so an
// analysis that still keeps its share is not affected when this handle is deleted. The object is
// const, which lets several analyses read it at once.
struct orvane_host_calibration {
    std::shared_ptr<const Calibration> calibration;
};

extern "C" {

orvane_host_calibration *orvane_host_parse_calibration(const char *name, const char *text,
                                                       size_t text_size, char *message,
                                                       size_t size) {
    try {
        const std::string file = name ? name : "";
        // Through the reader of a stream, so the file size limit holds as
        // for the file itself.
        std::istringstream in(std::string(text ? text : "", text ? text_size : 0));
        // A NULL text is read as an empty one, whatever text_size says. The name is not opened as
        // a file; it only labels the document in messages.
        const json document = read_json_stream(in, file);
        // Held by a unique_ptr until release, so the handle is freed if parse_calibration throws.
        auto parsed = std::make_unique<orvane_host_calibration>();
        parsed->calibration = parse_calibration(Node(document, file), true);
        return parsed.release();
    } catch (const InputError &e) {
        report_problem(e.what(), message, size);
    } catch (const std::bad_alloc &) {
        // Caught ahead of std::exception to give a fixed wording in place of the library's own
        // text for bad_alloc.
        report_problem("orvane: out of memory", message, size);
    } catch (const std::exception &e) {
        report_problem(std::string("orvane: ") + e.what(), message, size);
    }
    return nullptr;
}

orvane_host_analysis *orvane_host_analyse_calibrated(const char *const *paths, uint32_t count,
                                                     const orvane_host_calibration *calibration,
                                                     uint32_t jobs) {
    // The path argument stays NULL and the parsed calibration travels alone. Without a handle both
    // are null, which leaves each session its own calibration.
    return run_files("analyse", paths, count, nullptr, nullptr, jobs, false,
                     calibration ? calibration->calibration : nullptr);
}

void orvane_host_free_calibration(orvane_host_calibration *calibration) { delete calibration; }

}  // extern "C"
