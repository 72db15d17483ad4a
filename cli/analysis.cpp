#include "analysis.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "commands.h"
#include "pool.h"
#include "progress.h"

namespace orvane_cli {

// Within the same size limit as a file.
json read_standard_input() { return read_json_stream(std::cin, standard_input_name); }

namespace {

// ---- Reading each file once ---------------------------------------------------

std::string key_of(const std::string &path) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

// Makes each value once for the whole run, on whichever thread asks first;
// the others wait for it and get the same result, or the same error.
template <typename Key, typename T>
class OnceMap {
public:
    template <typename Load>
    std::shared_ptr<const T> get(const Key &key, Load &&load) {
        std::promise<std::shared_ptr<const T>> promise;
        std::shared_future<std::shared_ptr<const T>> future;
        bool mine = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.find(key);
            if (it == entries_.end()) {
                future = promise.get_future().share();
                entries_.emplace(key, future);
                mine = true;
            } else {
                future = it->second;
            }
        }
        if (mine) {
            try {
                promise.set_value(load());
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        }
        return future.get();
    }

private:
    std::mutex mutex_;
    std::map<Key, std::shared_future<std::shared_ptr<const T>>> entries_;
};

// Loads each file once for the whole run. A name is made canonical once:
// the samples of an archive all name their session alike.
template <typename T>
class OnceCache {
public:
    template <typename Load>
    std::shared_ptr<const T> get(const std::string &path, Load &&load) {
        return entries_.get(key(path), std::forward<Load>(load));
    }

private:
    std::string key(const std::string &path) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = keys_.find(path);
            if (it != keys_.end()) return it->second;
        }
        std::string key = key_of(path);  // file system calls: outside the lock
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.emplace(path, std::move(key)).first->second;
    }

    std::mutex mutex_;
    std::map<std::string, std::string> keys_;
    OnceMap<std::string, T> entries_;
};

class CachedCalibrations : public CalibrationLoader {
public:
    std::shared_ptr<const Calibration> load(const std::string &path) override {
        return cache_.get(path, [&] { return read_calibration_file(path); });
    }

private:
    OnceCache<Calibration> cache_;
};

// The calibration given for the whole batch, when one is given: a file is
// read on a thread of its own while the inputs are listed and the first
// files read, so that only parsing a session (the first use of the
// calibration) waits for it.
class BatchCalibration {
public:
    BatchCalibration(std::shared_ptr<const Calibration> parsed, const std::string &path)
        : parsed_(std::move(parsed)) {
        if (parsed_ || path.empty()) return;
        reading_ = std::async(std::launch::async, [this, path] {
                       try {
                           return read_calibration_file(path);
                       } catch (...) {
                           failed_.store(true);
                           throw;
                       }
                   }).share();
    }
    BatchCalibration(const BatchCalibration &) = delete;
    BatchCalibration &operator=(const BatchCalibration &) = delete;
    // Waits for the reading to end before the flag it sets goes away.
    ~BatchCalibration() {
        if (reading_.valid()) reading_.wait();
    }

    // The calibration (nullptr when none is given), once it is read; its
    // reading's InputError when it cannot be.
    std::shared_ptr<const Calibration> get() const {
        return reading_.valid() ? reading_.get() : parsed_;
    }
    // Whether the reading has ended in an error (so far: false while it runs).
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    // Waits for the reading: the line of its error, or "" when it was read.
    std::string problem() const {
        try {
            get();
        } catch (const InputError &e) {
            return e.what();
        }
        return "";
    }

private:
    std::shared_ptr<const Calibration> parsed_;
    std::atomic<bool> failed_{false};
    std::shared_future<std::shared_ptr<const Calibration>> reading_;
};

// The progress line shows only on a terminal, and never for one item.
bool show_progress(std::size_t count) { return count > 1 && Progress::stderr_is_terminal(); }

}  // namespace

void run_with_progress(const char *unit, std::size_t count, unsigned jobs, bool show,
                       const std::function<void(std::size_t)> &task) {
    Progress progress(unit, count, show && show_progress(count));
    run_parallel(count, jobs, task, [&](std::size_t done) { progress.update(done); });
    progress.finish();
}

namespace {

// ---- analyse: reading -----------------------------------------------------------

// Whether a file name has the extension .json (and is more than that: the
// extension of ".json" is empty).
bool json_name(const std::string &name) {
    static constexpr char extension[] = ".json";
    constexpr std::size_t size = sizeof extension - 1;
    return name.size() > size && name.compare(name.size() - size, size, extension) == 0;
}

// Calls found(path) for every .json file below a directory, in the order
// the directory gives them (sort them for name order), each path in normal
// form with "/" between its parts.
template <typename Found>
void for_each_json_file_below(const std::string &directory, std::error_code &ec, Found &&found) {
    namespace fs = std::filesystem;
    fs::recursive_directory_iterator it(directory, ec), end;
    // The entries of one directory come together: the normal form of the
    // directory is made once for all of them (a plain file name adds
    // nothing to normalise).
    fs::path::string_type parent;
    std::string prefix;  // the normal form with a "/" after it; "" for "."
    bool made = false;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const fs::path::string_type &native = it->path().native();
        std::size_t cut = native.size();
        while (cut > 0 && native[cut - 1] != fs::path::preferred_separator &&
               native[cut - 1] != '/') {
            --cut;
        }
        if (cut == 0) {  // not what a directory gives; the general way
            if (it->path().extension() == ".json") {
                found(it->path().lexically_normal().generic_string());
            }
            continue;
        }
        const std::string name = fs::path(native.substr(cut)).string();
        if (!json_name(name)) continue;
        if (!made || native.compare(0, cut, parent) != 0 || parent.size() != cut) {
            parent = native.substr(0, cut);
            prefix = fs::path(parent).lexically_normal().generic_string();
            if (prefix == "." || prefix == "./") prefix.clear();
            if (!prefix.empty() && prefix.back() != '/') prefix += '/';
            made = true;
        }
        found(prefix + name);
    }
}

// Files and directories as given, each input to add(input) as it is found:
// a directory stands for the .json files below it (in the order the
// directory gives them); `-` for standard input. Returns the arguments
// whose directory could not be read: their inputs do not count.
// directories[a] says whether argument a is a directory (looked at once).
template <typename Add>
std::vector<std::size_t> find_inputs(const std::vector<std::string> &arguments,
                                     const std::vector<char> &directories,
                                     std::vector<std::string> &problems, Add &&add) {
    std::vector<std::size_t> unreadable;
    for (std::size_t a = 0; a < arguments.size(); ++a) {
        const std::string &argument = arguments[a];
        std::error_code ec;
        if (argument == standard_stream) {
            add(Input{standard_input_name, false, true, a});
        } else if (!directories[a]) {
            add(Input{argument, false, false, a});
        } else {
            for_each_json_file_below(argument, ec, [&](std::string path) {
                add(Input{std::move(path), true, false, a});
            });
            if (ec) {
                problems.push_back(argument + ": (directory): cannot be read (" + ec.message() +
                                   ")");
                unreadable.push_back(a);
            }
        }
    }
    return unreadable;
}

// The "format" of a document when it has a text there, else "".
std::string peek_format(const json &document) {
    if (!document.is_object()) return "";
    auto it = document.find("format");
    return it != document.end() && it->is_string() ? it->get<std::string>() : "";
}

// The number of single-character edits that turn a into b, ignoring case.
std::size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            const std::size_t next =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[b.size()];
}

// What the other files of ours are, for the line that passes them over.
std::string other_kind(const std::string &format) {
    const std::pair<const char *, const char *> kinds[] = {
        {calibration_format, "a calibration file"},
        {benchtop_format, "a benchtop file"},
        {diagnostics_format, "a diagnostics file"},
        {"orvane/composition", "a composition file"}};
    for (const auto &[known, what] : kinds) {
        if (format == known) return what;
    }
    const std::string results = "-results";
    if (format.rfind("orvane/", 0) == 0 && format.size() > results.size() &&
        format.compare(format.size() - results.size(), results.size(), results) == 0) {
        return "results written by orvane";
    }
    return "";
}

// Whether a document of no known format looks like a measurement: a format
// that is a misspelt session or sample format, or none but the fields of a
// session or sample.
bool looks_like_measurement(const json &document, const std::string &format) {
    if (!format.empty()) {
        return edit_distance(format, session_format) <= 2 ||
               edit_distance(format, sample_format) <= 2;
    }
    return document.is_object() &&
           (document.contains("sample_scans") ||
            (document.contains("instrument") && document.contains("reference")));
}

// Why a file found in a directory is passed over, or "" when it is read. A
// file that looks like a measurement is read, and so refused as it is.
std::string pass_over_reason(const json &document) {
    const std::string format = peek_format(document);
    if (format == session_format || format == sample_format) return "";
    const std::string kind = other_kind(format);
    if (!kind.empty()) return "passed over (" + kind + ", not a session or sample)";
    if (looks_like_measurement(document, format)) return "";
    if (format.empty()) return "passed over (no \"format\": not a session or sample file)";
    return "passed over (format \"" + printable(format) + "\" is not a session or sample)";
}

// Reads one input with its session. A sample whose session has errors gets
// the session's line, then its own.
void read_input(const Input &input, const SessionSource &load_session, ReadFile &file) {
    try {
        const json document =
            input.standard_input ? read_standard_input() : read_json_file(input.path);
        if (input.from_directory) {
            file.passed_over = pass_over_reason(document);
            if (!file.passed_over.empty()) return;
        }
        const std::string format = peek_format(document);
        AnalysisInput read;
        try {
            read = read_analysis_input(input.path, document, load_session);
        } catch (const InputError &e) {
            if (format != sample_format || e.file() == input.path) throw;
            file.errors.push_back(e.what());
            throw InputError(input.path, "session",
                             "cannot be evaluated (\"" + printable(e.file()) + "\" has errors)");
        }
        file.session = read.session;
        file.is_session = !read.sample;
        if (read.sample) file.sample = std::make_unique<SampleData>(std::move(*read.sample));
        if (file.is_session) {
            for (const InputError &e : file.session->rejected_samples) {
                file.left_out.push_back(e.what());
            }
        }
    } catch (const InputError &e) {
        file.errors.push_back(e.what());
        file.session = nullptr;
    }
}

// What a thread used for its last file. The files of a batch mostly name
// one session: looking it up in the maps every thread shares, and counting
// each file's reference to it there, would have every thread write the
// same memory for every file. The thread counts its references on an owner
// of its own instead (the session stays where it is).
struct ThreadSession {
    std::uint64_t reader = 0;  // the FileReader it belongs to
    std::string path;          // the session as the sample names it
    std::shared_ptr<const SessionData> session;
    std::shared_ptr<const EvaluatedSession> evaluated;
    const SessionBlock *block = nullptr;
};

ThreadSession &thread_session(std::uint64_t reader) {
    thread_local ThreadSession mine;
    if (mine.reader != reader) mine = ThreadSession{reader, {}, {}, {}, nullptr};
    return mine;
}

// The same object, its references counted apart from those of `shared`.
template <typename T>
std::shared_ptr<const T> counted_apart(std::shared_ptr<const T> shared) {
    const T *object = shared.get();
    auto owner = std::make_shared<std::shared_ptr<const T>>(std::move(shared));
    return std::shared_ptr<const T>(std::move(owner), object);
}

std::uint64_t new_reader_id() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// Reads and evaluates one input.
class FileReader {
public:
    FileReader(const AnalysisRequest &request, const BatchCalibration &override_calibration)
        : keep_sample_data_(request.keep_sample_data),
          csv_rows_(request.csv_rows),
          override_(override_calibration) {}

    void operator()(const Input &input, ReadFile &file) {
        // Without its calibration the batch reports only that (run_analysis).
        if (override_.failed()) return;
        read_input(input, load_session_, file);
        if (!file.session) return;
        ThreadSession &mine = thread_session(id_);
        const bool usual = mine.session.get() == file.session.get();
        if (usual && mine.evaluated) {
            file.evaluated = mine.evaluated;
        } else {
            file.evaluated = references_.get(file.session.get(), [&] {
                auto evaluated = std::make_shared<EvaluatedSession>();
                evaluated->session = file.session;
                evaluated->reference = evaluate_reference(*file.session);
                return std::shared_ptr<const EvaluatedSession>(std::move(evaluated));
            });
            if (usual) file.evaluated = mine.evaluated = counted_apart(file.evaluated);
        }
        if (file.is_session) {
            file.results.reserve(file.session->samples.size());
            for (const SampleData &sample : file.session->samples) {
                file.results.push_back(evaluate_sample(*file.evaluated, sample));
            }
        } else {
            file.results.push_back(evaluate_sample(*file.evaluated, *file.sample));
            // Let go while the memory is this thread's to use again.
            if (!keep_sample_data_) file.sample.reset();
        }
        if (csv_rows_) {
            const SessionBlock *block = usual ? mine.block : nullptr;
            if (!block) {
                block = blocks_.get(file.session.get(), [&] {
                    return std::make_shared<const SessionBlock>(session_block(*file.evaluated));
                }).get();  // blocks_ keeps it
                if (usual) mine.block = block;
            }
            file.csv_rows.reserve(file.results.size());
            for (const MeasurementResult &m : file.results) {
                file.csv_rows.push_back(analysis_csv_row_by_name(m, *block));
            }
        }
    }

private:
    const std::uint64_t id_ = new_reader_id();
    bool keep_sample_data_, csv_rows_;
    const BatchCalibration &override_;
    CachedCalibrations calibrations_;
    OnceCache<SessionData> sessions_;
    const SessionSource load_session_ = [this](const std::string &path, const json *document) {
        // A sample naming the session this thread's last sample named.
        ThreadSession &mine = thread_session(id_);
        if (!document && mine.session && mine.path == path) return mine.session;
        std::shared_ptr<const SessionData> session = load_shared_session(path, document);
        if (document) return session;
        mine = ThreadSession{id_, path, counted_apart(std::move(session)), {}, nullptr};
        return mine.session;
    };
    std::shared_ptr<const SessionData> load_shared_session(const std::string &path,
                                                           const json *document) {
        return sessions_.get(path, [&]() -> std::shared_ptr<const SessionData> {
            // One bad sample leaves out that sample, not the session.
            const BadSamples keep = BadSamples::keep_good_samples;
            // The session's file is read while the calibration may still be.
            std::optional<json> read;
            if (!document) read.emplace(read_json_file(path));
            return std::make_shared<const SessionData>(parse_session(
                Node(document ? *document : *read, path), calibrations_, override_.get(), keep));
        });
    }
    // Each session's reference, evaluated once by the first file that needs it.
    OnceMap<const SessionData *, EvaluatedSession> references_;
    OnceMap<const SessionData *, SessionBlock> blocks_;  // with csv_rows_
};

// Reads and evaluates every input while the directories are still being
// listed: the threads take the files as they are found until the listing
// ends, then the rest in input order (each directory's files in name
// order). On the calling thread, placed(input, file) is called for every
// file in input order as soon as it and all before it are read, while the
// threads still read those after it, and the batch takes it in that order.
// while_reading(files) runs on the calling thread once the inputs are
// listed.
void read_batch(Batch &batch, const AnalysisRequest &request,
                const BatchCalibration &override_calibration,
                const std::function<void(std::size_t files)> &while_reading,
                const std::function<void(const Input &input, ReadFile &file)> &placed) {
    batch.arguments = request.inputs;
    FileReader read_file(request, override_calibration);
    // In the order found; a deque keeps each where it is while more are
    // added. Only finding an item's place takes the lock.
    struct Found {
        explicit Found(Input in) : input(std::move(in)) {}
        Input input;
        std::unique_ptr<ReadFile> file;
        std::atomic<bool> read{false};  // file is set (or its reading failed)
    };
    std::mutex found_mutex;
    std::deque<Found> found;
    // The item each task stands for: the order found until the listing
    // ends, then input order for those not yet taken.
    std::deque<std::size_t> slots;
    std::vector<std::size_t> order;  // input order, made while the threads still read
    // The calling thread waits for one item at a time; a thread that has
    // read that one wakes it.
    constexpr std::size_t nobody = static_cast<std::size_t>(-1);
    std::atomic<std::size_t> awaited{nobody};
    std::mutex await_mutex;
    std::condition_variable await_read;
    batch.directories.assign(request.inputs.size(), 0);
    for (std::size_t a = 0; a < request.inputs.size(); ++a) {
        std::error_code ec;
        const std::string &argument = request.inputs[a];
        batch.directories[a] =
            argument != standard_stream && std::filesystem::is_directory(argument, ec);
    }
    const bool any_directory =
        std::find(batch.directories.begin(), batch.directories.end(), 1) !=
        batch.directories.end();
    // Without a directory, no more threads than files.
    const unsigned jobs =
        any_directory ? request.jobs
                      : static_cast<unsigned>(std::min<std::size_t>(
                            request.jobs, std::max<std::size_t>(request.inputs.size(), 1)));
    std::optional<Progress> progress;  // made once the count is known; counts files placed
    run_as_ready(
        jobs,
        [&](const ReadyItems &ready, const HoldItems &hold) {
            // Each argument's inputs, and their paths for the order (the
            // deque is not read here while the threads may look up items).
            std::vector<std::pair<std::size_t, std::string>> keys;
            const std::vector<std::size_t> unreadable =
                find_inputs(request.inputs, batch.directories, batch.problems, [&](Input input) {
                    keys.emplace_back(input.argument, input.path);
                    {
                        std::lock_guard<std::mutex> lock(found_mutex);
                        slots.push_back(found.size());
                        found.emplace_back(std::move(input));
                    }
                    ready(keys.size());
                });
            // By argument, and each directory's files in name order.
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const std::size_t a = keys[i].first;
                if (std::find(unreadable.begin(), unreadable.end(), a) == unreadable.end()) {
                    order.push_back(i);
                }
            }
            std::sort(order.begin(), order.end(),
                      [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
            // The files not yet taken, from now on in input order (those of
            // a directory that could not be read last): each is then ready
            // to be placed soon after it is read.
            hold([&](std::size_t next) {
                std::vector<char> left_out(keys.size(), 1);
                std::lock_guard<std::mutex> lock(found_mutex);
                std::size_t s = next;
                for (std::size_t i : order) {
                    left_out[i] = 0;
                    if (i >= next) slots[s++] = i;
                }
                for (std::size_t i = next; i < keys.size(); ++i) {
                    if (left_out[i]) slots[s++] = i;
                }
            });
            const std::size_t listed = keys.size();
            std::vector<std::pair<std::size_t, std::string>>().swap(keys);  // while they read
            while_reading(order.size());
            progress.emplace("files", listed, request.progress && show_progress(listed));
            // The listing has ended: the deque no longer changes.
            const auto is_read = [&](std::size_t p) {
                return found[order[p]].read.load();
            };
            // Waits for a file a few places ahead, so that the files
            // before it are placed together.
            const std::size_t ahead = 8 * std::max(jobs, 1u);
            batch.inputs.reserve(order.size());
            batch.files.reserve(order.size());
            for (std::size_t p = 0; p < order.size();) {
                if (is_read(p)) {
                    // Its thread no longer looks at it.
                    Found &item = found[order[p]];
                    batch.inputs.push_back(std::move(item.input));
                    batch.files.push_back(std::move(item.file));
                    if (ReadFile *file = batch.files.back().get()) {
                        placed(batch.inputs.back(), *file);
                    }
                    ++p;
                    progress->update(p);
                    continue;
                }
                const std::size_t target = std::min(p + ahead, order.size() - 1);
                const std::size_t wait_for = is_read(target) ? p : target;
                std::unique_lock<std::mutex> lock(await_mutex);
                awaited.store(order[wait_for]);
                while (!is_read(wait_for)) {
                    await_read.wait_for(lock, std::chrono::milliseconds(50));
                }
                awaited.store(nobody);
            }
        },
        [&](std::size_t i) {
            Found *item = nullptr;
            std::size_t f = 0;
            {
                std::lock_guard<std::mutex> lock(found_mutex);
                f = slots[i];
                item = &found[f];
            }
            // Said even when reading fails, so that nobody waits for it.
            struct Said {
                Found &item;
                std::size_t f;
                std::atomic<std::size_t> &awaited;
                std::mutex &mutex;
                std::condition_variable &cv;
                ~Said() {
                    item.read.store(true);
                    if (awaited.load() == f) {
                        std::lock_guard<std::mutex> lock(mutex);
                        cv.notify_one();
                    }
                }
            } said{*item, f, awaited, await_mutex, await_read};
            // Made on this thread, where its memory is freed again.
            auto file = std::make_unique<ReadFile>();
            file->reader = std::hash<std::thread::id>{}(std::this_thread::get_id());
            read_file(item->input, *file);
            item->file = std::move(file);
        });
    if (progress) progress->finish();
}

// The lines for every problem and every file passed over, each line once,
// in input order, and the files that were not evaluated: gathered one file
// at a time as the files are placed (while the threads still read those
// after them), said once the batch is read.
class ReadingReport {
public:
    void add(const Input &input, const ReadFile &file) {
        if (!file.passed_over.empty()) {
            lines_.push_back(printable(input.path, input.path.size()) + ": " + file.passed_over);
        } else {
            if (read_from_.size() <= input.argument) read_from_.resize(input.argument + 1, 0);
            read_from_[input.argument] = 1;
        }
        for (const std::string &line : file.left_out) {
            if (printed_.insert(line).second) lines_.push_back(line);
        }
        for (const std::string &line : file.errors) {
            if (printed_.insert(line).second) lines_.push_back(line);
        }
        if (!file.errors.empty()) rejected_.push_back({input.path, file.errors.back()});
        samples_left_out_ = samples_left_out_ || !file.left_out.empty();
    }

    // Prints the directories that cannot be read, the lines gathered, then
    // each directory argument from which no session or sample file was
    // read; returns the files that were not evaluated.
    std::vector<Rejected> finish(const Batch &batch, const ErrorSink &print_error) const {
        std::vector<Rejected> rejected;
        for (const std::string &p : batch.problems) {
            rejected.push_back({p.substr(0, p.find(':')), p});
        }
        for (const std::string &p : batch.problems) print_error(p);
        for (const std::string &line : lines_) print_error(line);
        rejected.insert(rejected.end(), rejected_.begin(), rejected_.end());
        for (std::size_t a = 0; a < batch.arguments.size(); ++a) {
            const bool read = a < read_from_.size() && read_from_[a];
            if (!batch.directories[a] || read) continue;
            const std::string line =
                batch.arguments[a] + ": (directory): no session or sample files found";
            print_error(line);
            rejected.push_back({batch.arguments[a], line});
        }
        return rejected;
    }

    bool samples_left_out() const { return samples_left_out_; }

private:
    std::vector<std::string> lines_;
    std::set<std::string> printed_;
    std::vector<Rejected> rejected_;
    std::vector<char> read_from_;  // per argument: 1 once a file of it was read
    bool samples_left_out_ = false;
};

// ---- analyse: collecting --------------------------------------------------------

// Moves a file's results (and their rows) to the end of the report.
void place_results(AnalysisReport &report, ReadFile &file, bool csv_rows) {
    file.first_measurement = report.measurements.size();
    file.measurement_count = file.results.size();
    for (MeasurementResult &m : file.results) {
        report.columns.add(m.names);
        report.measurements.push_back(std::move(m));
    }
    if (csv_rows) {
        for (std::string &row : file.csv_rows) report.csv_rows.push_back(std::move(row));
    }
    file.results.clear();
    file.csv_rows.clear();
}

// Builds the report one file at a time, in input order, while the threads
// still read the files after it: the sessions in order of first use (each
// with its reference evaluated), the blocks of the table, and every
// measurement with its session (and its sample, when kept).
class Collector {
public:
    Collector(Analysis &analysis, const AnalysisRequest &request)
        : analysis_(analysis),
          keep_sample_data_(request.keep_sample_data),
          csv_rows_(request.csv_rows) {}

    void add(ReadFile &file) {
        if (!file.session) return;
        AnalysisReport &report = analysis_.report;
        const auto [known, added] = index_.emplace(file.session.get(), report.sessions.size());
        if (added) {
            analysis_.evaluated.push_back(*file.evaluated);
            report.sessions.push_back(session_block(analysis_.evaluated.back()));
            findings_ = findings_ || !report.sessions.back().reference.codes.empty();
        }
        const std::size_t s = known->second;
        if (report.blocks.empty() || report.blocks.back().session != s) {
            report.blocks.push_back({s, {}});
        }
        const auto add_measurement = [&](const SampleData *sample) {
            report.blocks.back().measurements.push_back(report.measurement_session.size());
            report.measurement_session.push_back(s);
            if (keep_sample_data_) analysis_.samples.push_back(sample);
        };
        if (file.is_session) {
            for (const SampleData &sample : file.session->samples) add_measurement(&sample);
        } else {
            add_measurement(file.sample.get());  // none when it was let go
        }
        for (const MeasurementResult &m : file.results) findings_ = findings_ || !m.codes.empty();
        place_results(report, file, csv_rows_);
    }

    // Whether a reference or a measurement placed so far has codes.
    bool findings() const { return findings_; }

private:
    Analysis &analysis_;
    bool keep_sample_data_, csv_rows_;
    std::map<const SessionData *, std::size_t> index_;
    bool findings_ = false;
};

}  // namespace

void run_analysis(const AnalysisRequest &request, Analysis &analysis, const ErrorSink &error) {
    analysis.status = exit_bad_input;
    analysis.evaluated_any = false;
    if (std::count(request.inputs.begin(), request.inputs.end(), standard_stream) > 1) {
        error("orvane: standard input (-) can be read only once");
        return;
    }
    // A calibration that cannot be read is the only line, as is a
    // composition file that cannot be read with a calibration that can.
    const BatchCalibration override_calibration(request.parsed_calibration, request.calibration);
    try {
        if (!request.composition.empty()) {
            analysis.composition = read_composition_file(request.composition);
        }
    } catch (const InputError &e) {
        const std::string problem = override_calibration.problem();
        error(problem.empty() ? e.what() : problem);
        return;
    }
    Collector collector(analysis, request);
    ReadingReport reading;
    read_batch(
        analysis.batch, request, override_calibration,
        [&](std::size_t files) {
            // The report's room for one measurement per file (a batch of
            // sample files); a session adds more.
            analysis.report.measurements.reserve(files);
            if (request.csv_rows) analysis.report.csv_rows.reserve(files);
        },
        [&](const Input &input, ReadFile &file) {
            reading.add(input, file);
            collector.add(file);
        });
    if (const std::string problem = override_calibration.problem(); !problem.empty()) {
        // Nothing was evaluated (every session waited for the calibration).
        analysis.batch = Batch();
        analysis.evaluated.clear();
        analysis.composition.reset();
        analysis.report = AnalysisReport();
        analysis.samples.clear();
        error(problem);
        return;
    }
    analysis.report.rejected = reading.finish(analysis.batch, error);
    analysis.report.library_version = library_version();
    if (analysis.composition) analysis.report.composition = &*analysis.composition;
    if (analysis.report.sessions.empty()) return;  // nothing evaluated: no output at all
    analysis.evaluated_any = true;
    if (!analysis.report.rejected.empty() || reading.samples_left_out()) {
        analysis.status = exit_bad_input;
    } else {
        analysis.status = collector.findings() ? exit_findings : exit_clean;
    }
}

void release_analysis(Analysis &analysis, unsigned jobs) {
    std::vector<std::unique_ptr<ReadFile>> &files = analysis.batch.files;
    std::vector<MeasurementResult> &measurements = analysis.report.measurements;
    analysis.samples.clear();
    if (jobs <= 1 || files.size() <= 512) {  // one thread: in order, as they lie
        files.clear();
        measurements.clear();
        return;
    }
    // The files of each reading thread, freed by one thread: memory goes
    // back to the pool it came from without waiting for another thread.
    std::unordered_map<std::size_t, std::vector<std::size_t>> by_reader;
    for (std::size_t k = 0; k < files.size(); ++k) by_reader[files[k]->reader].push_back(k);
    std::vector<const std::vector<std::size_t> *> groups;
    for (const auto &entry : by_reader) groups.push_back(&entry.second);
    const auto release_group = [&](std::size_t g) {
        for (std::size_t k : *groups[g]) {
            const ReadFile &file = *files[k];
            const std::size_t end =
                std::min(measurements.size(), file.first_measurement + file.measurement_count);
            for (std::size_t m = file.first_measurement; m < end; ++m) {
                measurements[m] = MeasurementResult();
            }
            files[k].reset();
        }
    };
    if (groups.size() > 1) run_parallel(groups.size(), jobs, release_group);
    files.clear();
    measurements.clear();
}

}  // namespace orvane_cli
