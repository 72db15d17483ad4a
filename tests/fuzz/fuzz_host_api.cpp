// The host library's C interface (host_api.h), as a front end drives it, on
// files made from arbitrary bytes, and the host's thread pool under it.
//
// The input is one byte of choices, one byte of sizes (extra rows of the
// columns, the size of the message arrays, a small file size limit), then up to six
// documents separated by NUL bytes (which no JSON text contains), written as
// files into a folder of this process's own temporary directory:
//
//   0 session.json      names calibration.json
//   1 calibration.json  also given as the replacing calibration
//   2-4 sample1.json .. sample3.json, which name session.json
//   5 extra.json        the composition, and the file of the "benchtop" and
//                       "diagnostics" commands
//
// A document that is not there is a file that is not there. The choices
// pick the inputs of the analysis (the files, their folder, a file that does
// not exist, one file twice), whether a calibration replaces the sessions'
// own, whether a composition is read, which second analysis runs beside the
// first (another thread count, the results only, a calibration read once)
// and whether the commands and the file checks run too.
//
// Invariants: every view an index grants fills and every array it points to
// reads to its stated length (the sanitizer build catches what is short);
// counts, statuses, rejected inputs and messages agree with each other;
// columns and text columns hold exactly what the views hold, and no write
// lands outside the caller's arrays or in rows past the measurements; the
// second analysis gives the same bytes in every format, the same messages
// and the same values as the first where it reads the same; each sample
// spectrum is the same twice; an analysis frees everything it holds (the
// leak check of the sanitizer build).
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "host_api.h"

namespace {

namespace fs = std::filesystem;

// ---- the files --------------------------------------------------------------

constexpr std::size_t document_count = 6;
// The position in this array is the document's number everywhere below: decode writes by it,
// inputs_of takes 0 and 2 to 4, the calibration is 1 and the commands read 5. Reordering the names
// would change what a stored input means.
const char *const document_names[document_count] = {"session.json", "calibration.json",
                                                    "sample1.json", "sample2.json",
                                                    "sample3.json", "extra.json"};

// This process's directory, made on first use and removed at exit (the
// path itself is never destroyed, so the removal at exit can still read it).
const fs::path &work_directory() {
    // The lambda runs once, on the first call, and later calls return the same path. A failure
    // inside it ends in FUZZ_CHECK, so callers need not test the result.
    static const fs::path *const dir = [] {
        // A name no other process has taken: the directory this call made.
        std::mt19937_64 random(static_cast<std::uint64_t>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
                               reinterpret_cast<std::uintptr_t>(&random));
        // The seed mixes the clock with the address of the generator itself, so two processes
        // started in the same tick are still likely to draw different names.
        fs::path made;
        // Attempts 0 to 99 may each try one name; the check stops the run on entering attempt 100,
        // so a temporary directory that cannot be written to does not loop for ever.
        for (int attempt = 0;; ++attempt) {
            FUZZ_CHECK(attempt < 100, "cannot make a temporary directory");
            made = fs::temp_directory_path() / ("orvane-fuzz-host-" + std::to_string(random()));
            std::error_code ec;
            // create_directory returns true just when this call made the directory. An existing
            // one gives false without an error, so the loop goes on to another name instead of
            // sharing a folder with another process.
            if (fs::create_directory(made, ec)) break;
        }
        // The documents live in a subfolder, because that folder is itself handed to the analysis
        // as an input by inputs_of.
        fs::create_directory(made / "in");
        // The handler is registered while the static pointer is still being set, but runs at exit,
        // when work_directory() just returns the finished path. The error_code overload keeps a
        // failed removal from throwing during exit.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(work_directory(), ec);
        });
        return new fs::path(made);
    }();
    return *dir;
}

// One decoded fuzz input. The documents present are a prefix of document_names: number 3 cannot be
// there without 0, 1 and 2. An empty string is a document that is present, and so an empty file,
// which is different from an absent one.
struct Input {
    std::uint8_t choices = 0;
    std::uint8_t sizes = 0;
    std::vector<std::string> documents;  // those present
    fs::path folder;
    // Every path with "/" between its parts, as the host spells the files
    // that one file names: one file spelt two ways gets its name from
    // whichever thread reads it first (crashes/host_api/NOTE.md).
    std::string path(std::size_t document) const {
        return (folder / document_names[document]).generic_string();
    }
    // True for an empty document too; it is the count of separators that decides, not the content.
    bool has(std::size_t document) const { return document < documents.size(); }
};

// Splits the bytes and brings the folder on disk into line with them. After the two leading bytes,
// the bytes 'A', 0, 0, 'B' give three documents, "A", "" and "B": files 0 to 2 are written, the
// second one empty, and files 3 to 5 are removed.
Input decode(const std::uint8_t *data, std::size_t size) {
    Input in;
    std::size_t at = 0;
    // An input shorter than two bytes is still valid: the missing choices stay 0, which means the
    // plain analysis without calibration, composition or commands.
    if (at < size) in.choices = data[at++];
    if (at < size) in.sizes = data[at++];
    // The first document starts only if a byte follows the two leading ones, so an input of two
    // bytes leaves the folder empty of documents.
    if (at < size) in.documents.emplace_back();
    // The loop ends once a sixth separator has opened a seventh document. That one is still empty
    // and is cut off by the resize below; any bytes behind it are ignored.
    for (; at < size && in.documents.size() <= document_count; ++at) {
        if (data[at] == 0) {
            in.documents.emplace_back();
        } else {
            in.documents.back().push_back(static_cast<char>(data[at]));
        }
    }
    if (in.documents.size() > document_count) in.documents.resize(document_count);
    in.folder = work_directory() / "in";
    // All six names are visited, not just those present, because the folder is shared by every
    // input this process runs.
    for (std::size_t d = 0; d < document_count; ++d) {
        const std::string file = in.path(d);
        // Binary mode keeps the bytes as they are and trunc drops a longer text left by an earlier
        // input, so the file and in.documents[d] agree. check_files relies on that when it
        // compares reading the file with parsing the text.
        if (in.has(d)) {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(in.documents[d].data(), static_cast<std::streamsize>(in.documents[d].size()));
            FUZZ_CHECK(out.good(), "cannot write %s", file.c_str());
        } else {
            // A file left by an earlier input would make this run depend on more than its own
            // bytes, and a crash could not be repeated from them. Removing a name that does not
            // exist is no error here.
            std::error_code ec;
            fs::remove(file, ec);
        }
    }
    return in;
}

// ---- guarded arrays ---------------------------------------------------------

// A heap block of exactly `count` values between two guard runs, every
// value first set to one pattern: writes outside the block change a guard
// (or, past them, meet the sanitizer); values never written keep the
// pattern.
template <typename T>
class Guarded {
public:
    // The guards are counted in values, not bytes: eight doubles are 64 bytes on either side,
    // eight chars just 8.
    static constexpr std::size_t guard = 8;
    // The block has 16 values even for a count of 0, so data() is never NULL and a write through
    // an empty array still lands in a guard.
    explicit Guarded(std::size_t count) : count_(count), block_(count + 2 * guard) {
        // The bytes are set without regard to T, which is sound for the number and char types used
        // here. Read as a double the pattern is an ordinary negative number, not a NaN, so an
        // unwritten cell cannot pass for the NaN of an empty result.
        std::memset(static_cast<void *>(block_.data()), 0xA5, block_.size() * sizeof(T));
    }
    T *data() { return block_.data() + guard; }
    const T *data() const { return block_.data() + guard; }
    std::size_t size() const { return count_; }
    // The index counts from the start of block_, guards included: 0 to 7 is the front guard and 8
    // the caller's first value. Code that counts from the caller's first value must use
    // value_untouched, which adds the offset.
    bool untouched(std::size_t i) const {  // i from -guard to count + guard
        const unsigned char *p = reinterpret_cast<const unsigned char *>(&block_[i]);
        for (std::size_t b = 0; b < sizeof(T); ++b) {
            if (p[b] != 0xA5) return false;
        }
        return true;
    }
    // With a count of 3 this looks at positions 0 to 7 and 11 to 18 of the block and leaves the
    // values at 8 to 10 alone; whether those had to be written is for the caller to check.
    void check_guards(const char *what) const {
        for (std::size_t g = 0; g < guard; ++g) {
            FUZZ_CHECK(untouched(g), "%s: written before its first value", what);
            FUZZ_CHECK(untouched(guard + count_ + g), "%s: written past its %zu values", what,
                       count_);
        }
    }
    bool value_untouched(std::size_t i) const { return untouched(guard + i); }
    // Covers the guards as well as the values, which is what a refused call must leave behind: no
    // write of any kind.
    bool all_untouched() const {
        for (std::size_t i = 0; i < block_.size(); ++i) {
            if (!untouched(i)) return false;
        }
        return true;
    }

private:
    std::size_t count_;
    std::vector<T> block_;
};

// ---- reading the views ------------------------------------------------------

volatile double sink;

// Touches each value so that the sanitizer meets an array shorter than its stated count. The
// values themselves are not judged: NaN and infinity pass. A NULL pointer is accepted when the
// count is 0.
double read_all(const double *values, std::size_t count, const char *what) {
    if (count == 0) return 0.0;
    FUZZ_CHECK(values != nullptr, "%s: NULL for %zu values", what, count);
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) sum += values[i];
    // Storing into a volatile is a visible effect, so the compiler cannot drop the loop, and with
    // it the reads, when a caller ignores the sum.
    sink = sum;
    return sum;
}

// Requires the codes to be known to the catalogue and free of repeats, in whatever order they
// come. Each code is compared with those before it, which is quadratic, but a repeat-free list can
// be no longer than the catalogue.
void read_codes(const uint32_t *codes, uint32_t count, const std::set<uint32_t> &catalogue,
                const char *what) {
    if (count > 0) FUZZ_CHECK(codes != nullptr, "%s: NULL for %u codes", what, count);
    for (uint32_t i = 0; i < count; ++i) {
        FUZZ_CHECK(catalogue.count(codes[i]) == 1, "%s: code %u is not in the catalogue", what,
                   codes[i]);
        for (uint32_t j = 0; j < i; ++j) {
            FUZZ_CHECK(codes[j] != codes[i], "%s: code %u twice", what, codes[i]);
        }
    }
}

// Compares bits rather than values: a NaN equals a NaN with the same payload, and 0.0 differs from
// -0.0. The early return matters because arrays of length 0 may be NULL, which memcmp must not be
// given.
bool same_doubles(const double *a, const double *b, std::size_t count) {
    if (count == 0) return true;
    return std::memcmp(a, b, count * sizeof(double)) == 0;
}

// Two NULL texts count as different, so a view that lost its text fails the comparison instead of
// matching another that lost it too.
bool same_text(const char *a, const char *b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// Built on the first call and reused after that, so the checks on the catalogue itself run once
// per process and not for every input. The set then serves read_codes as its list of allowed
// codes.
const std::set<uint32_t> &catalogue() {
    static const std::set<uint32_t> codes = [] {
        std::set<uint32_t> made;
        const uint32_t count = orvane_host_code_count();
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t code = orvane_host_code_at(i);
            FUZZ_CHECK(made.insert(code).second, "code %u twice in the catalogue", code);
            // The library answers "unknown code" for a number it does not know, so getting that
            // text for a listed code means the list and the meanings have drifted apart.
            FUZZ_CHECK(std::strcmp(orvane_host_code_meaning(code), "unknown code") != 0,
                       "code %u of the catalogue has no meaning", code);
            const int bit = orvane_host_code_bit(code);
            // The range takes in -1 besides the positions 0 to 47, so a code without a bit of its
            // own passes.
            FUZZ_CHECK(bit >= -1 && bit <= 47, "code %u: bit %d", code, bit);
        }
        // The index equal to the count is the first one out of range and must give 0, which also
        // means that 0 can serve callers as an end mark.
        FUZZ_CHECK(orvane_host_code_at(count) == 0, "a code past the catalogue");
        return made;
    }();
    return codes;
}

// The lines of a message text, each ended by a line break.
std::vector<std::string> lines_of(const char *text, const char *what) {
    FUZZ_CHECK(text != nullptr, "%s: NULL", what);
    std::vector<std::string> lines;
    std::string line;
    for (const char *p = text; *p; ++p) {
        if (*p == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(*p);
        }
    }
    // "a\nb\n" gives the lines "a" and "b", and "" gives none; "a\nb" fails here, since "b" is
    // left over in line. A message cut short would show up this way.
    FUZZ_CHECK(line.empty(), "%s: the last line has no line break: \"%s\"", what, line.c_str());
    return lines;
}

// What one analysis gave, as its views show it.
struct Seen {
    // The texts held as std::string are copies, but the sessions and measurements are views whose
    // pointers are kept as given. A Seen must therefore not be used for them after
    // orvane_host_free of its analysis; the entry point frees both analyses after the comparison.
    int status = 0;
    std::string errors;
    std::vector<std::string> rendered;  // "\x01" for NULL
    std::vector<std::pair<std::string, std::string>> rejected;
    std::vector<orvane_host_session> sessions;
    std::vector<orvane_host_measurement> measurements;
};

// The rendered results in every format, with the unknown formats refused.
std::vector<std::string> render_all(orvane_host_analysis *a, bool any) {
    // The flag any says whether results are expected: either all three formats give a text or none
    // does. run_command passes what the table format gave, which turns the check into one of
    // agreement between formats.
    std::vector<std::string> out;
    for (int format : {ORVANE_HOST_TABLE, ORVANE_HOST_JSON, ORVANE_HOST_CSV}) {
        const char *text = orvane_host_render(a, format);
        FUZZ_CHECK((text != nullptr) == any, "format %d: rendered %s", format,
                   text ? "without results" : "nothing");
        // The mark keeps a NULL apart from an empty text when compare later sets two analyses side
        // by side.
        out.emplace_back(text ? text : "\x01");
        // A second call gives the same text.
        const char *again = orvane_host_render(a, format);
        // The pointers are compared, not the texts: a repeated call has to hand out the same
        // buffer, so a pointer a front end already holds stays good.
        FUZZ_CHECK(again == text, "format %d: rendered anew", format);
    }
    FUZZ_CHECK(orvane_host_render(a, -1) == nullptr, "format -1 rendered");
    FUZZ_CHECK(orvane_host_render(a, 3) == nullptr, "format 3 rendered");
    return out;
}

// Reads everything the analysis shows, checks that the parts agree and returns it for the column,
// spectrum and comparison steps. samples_kept must be false for an analysis made by a results-only
// or calibrated call, whose sample scans and hardware values have to be NULL.
Seen walk(orvane_host_analysis *a, bool samples_kept) {
    FUZZ_CHECK(a != nullptr, "no analysis");
    Seen seen;
    seen.status = orvane_host_status(a);
    seen.errors = orvane_host_errors(a);
    const std::vector<std::string> lines = lines_of(orvane_host_errors(a), "errors");
    // The set makes the lookup of each rejected message below cheap; the vector is kept to tell
    // whether there was any message at all.
    const std::set<std::string> line_set(lines.begin(), lines.end());

    const uint32_t rejected = orvane_host_rejected_count(a);
    for (uint32_t i = 0; i < rejected; ++i) {
        const char *file = orvane_host_rejected_file(a, i);
        const char *message = orvane_host_rejected_message(a, i);
        FUZZ_CHECK(file != nullptr && message != nullptr, "rejected %u: NULL", i);
        // A rejected input's message must be one whole line of the error text, not a part of one,
        // so a message holding a line break would fail here. Two rejected inputs may share the
        // same line.
        FUZZ_CHECK(line_set.count(message) == 1, "rejected %u: \"%s\" is not a line of the errors",
                   i, message);
        seen.rejected.emplace_back(file, message);
    }
    // The count itself is the first index out of range, the likeliest mistake of a caller's loop,
    // and must give NULL instead of reading on.
    FUZZ_CHECK(orvane_host_rejected_file(a, rejected) == nullptr, "a rejected file past the count");
    FUZZ_CHECK(orvane_host_rejected_message(a, rejected) == nullptr,
               "a rejected message past the count");

    const uint32_t sessions = orvane_host_session_count(a);
    bool any_code = false;
    for (uint32_t s = 0; s < sessions; ++s) {
        orvane_host_session v;
        FUZZ_CHECK(orvane_host_get_session(a, s, &v) == 0, "session %u of %u refused", s, sessions);
        FUZZ_CHECK(v.file && v.description && v.calibration_file && v.method, "session %u: NULL",
                   s);
        FUZZ_CHECK(std::strcmp(v.method, "sbc") == 0 || std::strcmp(v.method, "gpr") == 0,
                   "session %u: method \"%s\"", s, v.method);
        if (v.constituent_count > 0) FUZZ_CHECK(v.names != nullptr, "session %u: no names", s);
        for (uint32_t k = 0; k < v.constituent_count; ++k) {
            FUZZ_CHECK(v.names[k] != nullptr, "session %u: name %u NULL", s, k);
        }
        const std::size_t n = v.pixel_count;
        // One factor is widened before the multiplication, so the product is formed in std::size_t
        // and scans times pixels does not wrap at 32 bits.
        const std::size_t scans = std::size_t{v.reference_scan_count} * n;
        read_all(v.pixel_axis, n, "pixel_axis");
        read_all(v.calibration_axis, n, "calibration_axis");
        read_all(v.dark_scans, scans, "dark_scans");
        read_all(v.reference_scans, scans, "reference_scans");
        read_all(v.reference_hardware, 6 + ORVANE_KERNEL_TEMPERATURE_COUNT, "reference_hardware");
        read_all(v.dark_spectrum, n, "dark_spectrum");
        read_all(v.reference_spectrum, n, "reference_spectrum");
        read_codes(v.reference_codes, v.reference_code_count, catalogue(), "reference");
        // Codes on a session's reference weigh as much as codes on a measurement: either kind
        // alone raises the expected status to 1.
        any_code = any_code || v.reference_code_count > 0;
        seen.sessions.push_back(v);
    }
    orvane_host_session no_session;
    FUZZ_CHECK(orvane_host_get_session(a, sessions, &no_session) == -1, "a session past the count");

    const uint32_t count = orvane_host_measurement_count(a);
    for (uint32_t i = 0; i < count; ++i) {
        orvane_host_measurement v;
        FUZZ_CHECK(orvane_host_get_measurement(a, i, &v) == 0, "measurement %u of %u refused", i,
                   count);
        FUZZ_CHECK(v.file && v.path && v.name, "measurement %u: NULL", i);
        // This has to come before the next statement, which indexes the sessions with the value.
        FUZZ_CHECK(v.session < sessions, "measurement %u: session %u of %u", i, v.session,
                   sessions);
        const orvane_host_session &s = seen.sessions[v.session];
        // The column map has one entry per constituent of the session, so a measurement with more
        // results than its session names would read entries of the next session, or past the end.
        FUZZ_CHECK(v.constituent_count == s.constituent_count,
                   "measurement %u: %u results, its session names %u", i, v.constituent_count,
                   s.constituent_count);
        read_all(v.milligrams, v.constituent_count, "milligrams");
        read_all(v.percentages, v.constituent_count, "percentages");
        read_all(v.scan_percentages, std::size_t{v.scan_rows} * v.constituent_count,
                 "scan_percentages");
        read_codes(v.codes, v.code_count, catalogue(), "measurement");
        any_code = any_code || v.code_count > 0;
        if (samples_kept) {
            read_all(v.sample_scans, std::size_t{v.sample_scan_count} * s.pixel_count,
                     "sample_scans");
            read_all(v.sample_hardware, 6 + ORVANE_KERNEL_TEMPERATURE_COUNT, "sample_hardware");
        } else {
            // Both pointers must be NULL, so that a front end can tell from the view that there is
            // nothing to read rather than follow a stale pointer.
            FUZZ_CHECK(v.sample_scans == nullptr && v.sample_hardware == nullptr,
                       "measurement %u: sample data of an analysis that let them go", i);
        }
        seen.measurements.push_back(v);
    }
    orvane_host_measurement no_measurement;
    FUZZ_CHECK(orvane_host_get_measurement(a, count, &no_measurement) == -1,
               "a measurement past the count");

    // The status the program gives, from what the views show.
    const int status = orvane_host_status(a);
    // Without a session nothing could be analysed, so the status is 2 whatever else happened, and
    // a measurement would have no session to point to.
    if (sessions == 0) {
        FUZZ_CHECK(status == 2, "status %d without a session", status);
        FUZZ_CHECK(count == 0, "%u measurements without a session", count);
    } else {
        // A rejected input outranks codes: one rejected file and a code give 2, codes alone give
        // 1, and neither gives 0.
        const int expected = rejected > 0 ? 2 : any_code ? 1 : 0;
        FUZZ_CHECK(status == expected, "status %d, expected %d (%u rejected, codes %d)", status,
                   expected, rejected, any_code);
    }
    if (status == 2) FUZZ_CHECK(!lines.empty(), "status 2 without a message");
    seen.rendered = render_all(a, sessions > 0);
    return seen;
}

// ---- columns ----------------------------------------------------------------

struct Columns {
    // start has one entry per session, its first position in of; of holds the column for each
    // constituent of each session, session after session. Constituent k of session s goes to
    // column of[start[s] + k].
    std::vector<uint32_t> start, of;
    uint32_t column_count = 0;
    std::size_t rows = 0;
    // These start with no values and are replaced in make_columns once the numbers of rows and
    // columns are known.
    Guarded<double> percentages{0}, milligrams{0}, total{0}, flow{0}, accepted_percentage{0};
    Guarded<int64_t> accepted{0}, scans{0};
    Guarded<uint32_t> session{0}, same_codes{0}, same_folder{0};

    // The struct returned holds bare pointers into this object, so the Columns must outlive it and
    // its arrays must not be replaced while it is in use.
    orvane_host_columns view() {
        orvane_host_columns c{};
        c.rows = rows;
        c.column_count = column_count;
        // A map without entries is passed as NULL, so the library is also tried with the form a
        // caller without any constituents would use.
        c.column_start = start.empty() ? nullptr : start.data();
        c.column_of = of.empty() ? nullptr : of.data();
        c.percentages = percentages.data();
        c.milligrams = milligrams.data();
        c.total_milligrams = total.data();
        c.flow_rate = flow.data();
        c.accepted_scan_percentage = accepted_percentage.data();
        c.accepted_scan_count = accepted.data();
        c.sample_scan_count = scans.data();
        c.session = session.data();
        c.same_codes = same_codes.data();
        c.same_folder = same_folder.data();
        return c;
    }
    // Used after a refused fill, which has to be decided before the first write: one changed value
    // in one of the ten arrays is enough to fail.
    bool untouched() const {
        return percentages.all_untouched() && milligrams.all_untouched() && total.all_untouched() &&
               flow.all_untouched() && accepted_percentage.all_untouched() &&
               accepted.all_untouched() && scans.all_untouched() && session.all_untouched() &&
               same_codes.all_untouched() && same_folder.all_untouched();
    }
};

// Columns by name, as a front end builds one table over sessions: each
// distinct result name is a column.
Columns make_columns(const Seen &seen, std::size_t rows) {
    // Sessions naming A, B and then B, C give start {0, 2}, of {0, 1, 1, 2} and three columns,
    // with B shared. Columns are numbered in the order the names first appear.
    Columns c;
    std::vector<std::string> names;
    for (const orvane_host_session &s : seen.sessions) {
        c.start.push_back(static_cast<uint32_t>(c.of.size()));
        for (uint32_t k = 0; k < s.constituent_count; ++k) {
            std::size_t at = 0;
            while (at < names.size() && names[at] != s.names[k]) ++at;
            if (at == names.size()) names.emplace_back(s.names[k]);
            // A name repeated within one session maps to the same column twice. fill_and_check
            // then expects the value of the later constituent there, since its own loop overwrites
            // in the same order.
            c.of.push_back(static_cast<uint32_t>(at));
        }
    }
    c.column_count = static_cast<uint32_t>(names.size());
    c.rows = rows;
    // Values are stored column by column: row i of column c is at c * rows + i, where rows
    // includes the extra ones. The two result tables have this size, the other arrays one value
    // per row.
    const std::size_t cells = std::size_t{c.column_count} * rows;
    c.percentages = Guarded<double>(cells);
    c.milligrams = Guarded<double>(cells);
    c.total = Guarded<double>(rows);
    c.flow = Guarded<double>(rows);
    c.accepted_percentage = Guarded<double>(rows);
    c.accepted = Guarded<int64_t>(rows);
    c.scans = Guarded<int64_t>(rows);
    c.session = Guarded<uint32_t>(rows);
    c.same_codes = Guarded<uint32_t>(rows);
    c.same_folder = Guarded<uint32_t>(rows);
    return c;
}

// The order of the codes counts: {1, 2} and {2, 1} are different. An empty list matches any other
// empty list without looking at the pointers, which may be NULL.
bool same_codes(const orvane_host_measurement &a, const orvane_host_measurement &b) {
    return a.code_count == b.code_count &&
           (a.code_count == 0 ||
            std::memcmp(a.codes, b.codes, a.code_count * sizeof(uint32_t)) == 0);
}

// The folder part of a file ("" up to the last "/"), or false when the rest
// is not a name.
bool folder_of(const std::string &file, std::string &folder) {
    // "/t/in/a.json" gives the folder "/t/in/" and "a.json" gives "". "/t/in/" gives false, as
    // nothing follows the slash, and so do tails of "." and "..". On false the caller's folder is
    // left as it was.
    const std::size_t slash = file.rfind('/');
    const std::string tail = slash == std::string::npos ? file : file.substr(slash + 1);
    if (tail.empty() || tail == "." || tail == "..") return false;
    folder = slash == std::string::npos ? "" : file.substr(0, slash + 1);
    return true;
}

// A measurement whose session lacks a column gets NaN there, and this NaN must have been written
// by the library. A cell with a result must match the view bit for bit, so a result that is itself
// NaN passes just when its bits agree.
void check_cell(const Guarded<double> &column, std::size_t at, bool written, double expected,
                const char *what, std::size_t row) {
    if (!written) {
        FUZZ_CHECK(std::isnan(column.data()[at]) && !column.value_untouched(at),
                   "%s row %zu: %g where no result goes (NaN expected)", what, row,
                   column.data()[at]);
    } else {
        FUZZ_CHECK(fuzz::same_bits(column.data()[at], expected),
                   "%s row %zu: %.17g, the view %.17g", what, row, column.data()[at], expected);
    }
}

// Fills the columns (rows: measurement_count + extra) and checks every cell
// against the views; returns them for comparison with another analysis.
Columns fill_and_check(orvane_host_analysis *a, const Seen &seen, std::size_t extra) {
    const std::size_t n = seen.measurements.size();

    // Too few rows, or a column out of range: refused, nothing written.
    if (n > 0) {
        // One row short is the smallest shortage, so it catches a limit that is off by one.
        Columns short_rows = make_columns(seen, n - 1);
        const orvane_host_columns v = short_rows.view();
        FUZZ_CHECK(orvane_host_fill_columns(a, &v) == -1, "rows below the measurements accepted");
        FUZZ_CHECK(short_rows.untouched(), "a refused fill wrote");
    }
    // The columns made for 0 rows serve to learn whether there is an entry to spoil. Sessions
    // without constituents have an empty map, and back() on that would be undefined.
    if (n > 0 && !make_columns(seen, 0).of.empty()) {
        Columns narrow = make_columns(seen, n);
        // With columns 0 to 2 the entry becomes 3, the first number out of range. It is the last
        // entry, so a library that checked while filling would already have written something by
        // then.
        narrow.of.back() = narrow.column_count;
        const orvane_host_columns v = narrow.view();
        FUZZ_CHECK(orvane_host_fill_columns(a, &v) == -1, "a column out of range accepted");
        FUZZ_CHECK(narrow.untouched(), "a refused fill wrote");
    }

    Columns c = make_columns(seen, n + extra);
    const orvane_host_columns v = c.view();
    FUZZ_CHECK(orvane_host_fill_columns(a, &v) == 0, "fill refused (%zu rows, %u columns)", c.rows,
               c.column_count);
    const std::size_t rows = c.rows;
    // The expected tables have n rows per column while the filled ones have n plus the extra rows.
    // With n = 2 and 5 rows, row 1 of column 1 is at 3 here and at 6 in the filled column, so the
    // two strides must not be mixed.
    std::vector<char> written(std::size_t{c.column_count} * n, 0);
    std::vector<double> want_pct(written.size()), want_mg(written.size());
    for (std::size_t i = 0; i < n; ++i) {
        const orvane_host_measurement &m = seen.measurements[i];
        for (uint32_t k = 0; k < m.constituent_count; ++k) {
            // Goes through the session's part of the map, so measurements of different sessions
            // meet in one column when they share a name.
            const std::size_t col = c.of[c.start[m.session] + k];
            written[col * n + i] = 1;
            want_pct[col * n + i] = m.percentages[k];
            want_mg[col * n + i] = m.milligrams[k];
        }
    }
    for (std::size_t col = 0; col < c.column_count; ++col) {
        for (std::size_t i = 0; i < rows; ++i) {
            const std::size_t at = col * rows + i;
            // The extra rows lie at the end of every column, in the middle of the array, where no
            // guard would notice a write. Their pattern has to be checked here.
            if (i >= n) {
                FUZZ_CHECK(c.percentages.value_untouched(at) && c.milligrams.value_untouched(at),
                           "column %zu: row %zu past the %zu measurements written", col, i, n);
                continue;
            }
            check_cell(c.percentages, at, written[col * n + i], want_pct[col * n + i],
                       "percentages", i);
            check_cell(c.milligrams, at, written[col * n + i], want_mg[col * n + i], "milligrams",
                       i);
        }
    }
    std::string folder_before;
    bool named_before = false;
    for (std::size_t i = 0; i < rows; ++i) {
        if (i >= n) {
            FUZZ_CHECK(c.total.value_untouched(i) && c.flow.value_untouched(i) &&
                           c.accepted_percentage.value_untouched(i) &&
                           c.accepted.value_untouched(i) && c.scans.value_untouched(i) &&
                           c.session.value_untouched(i) && c.same_codes.value_untouched(i) &&
                           c.same_folder.value_untouched(i),
                       "row %zu past the %zu measurements written", i, n);
            continue;
        }
        const orvane_host_measurement &m = seen.measurements[i];
        FUZZ_CHECK(fuzz::same_bits(c.total.data()[i], m.total_milligrams), "total row %zu", i);
        FUZZ_CHECK(fuzz::same_bits(c.flow.data()[i], m.flow_rate), "flow rate row %zu", i);
        FUZZ_CHECK(fuzz::same_bits(c.accepted_percentage.data()[i], m.accepted_scan_percentage),
                   "accepted percentage row %zu", i);
        FUZZ_CHECK(c.accepted.data()[i] == m.accepted_scan_count, "accepted row %zu", i);
        FUZZ_CHECK(c.scans.data()[i] == m.sample_scan_count, "scans row %zu", i);
        FUZZ_CHECK(c.session.data()[i] == m.session, "session row %zu", i);
        // The first measurement with the same codes stands for the group. The search cannot run
        // past row i, since a measurement matches itself, so a row with codes seen nowhere before
        // expects its own number.
        std::size_t first = 0;
        while (!same_codes(seen.measurements[first], m)) ++first;
        FUZZ_CHECK(c.same_codes.data()[i] == first, "same codes row %zu: %u, expected %zu", i,
                   c.same_codes.data()[i], first);
        std::string folder;
        const bool named = folder_of(m.file, folder);
        // Only the row directly before counts. Files a/1, a/2, b/3, a/4 give 0, 0, 2, 3: the last
        // one starts a new run although folder a was seen before. A file without a name gives
        // UINT32_MAX and ends the run, so a named row after it starts anew.
        const uint32_t want = !named ? UINT32_MAX
                              : named_before && folder == folder_before
                                  ? c.same_folder.data()[i - 1]
                                  : static_cast<uint32_t>(i);
        FUZZ_CHECK(c.same_folder.data()[i] == want, "same folder row %zu (%s): %u, expected %u", i,
                   m.file, c.same_folder.data()[i], want);
        // Both are carried over even for a file without a name; named_before then keeps its stale
        // folder from being compared.
        named_before = named;
        folder_before = folder;
    }
    c.percentages.check_guards("percentages");
    c.milligrams.check_guards("milligrams");
    c.total.check_guards("total_milligrams");
    c.flow.check_guards("flow_rate");
    c.accepted_percentage.check_guards("accepted_scan_percentage");
    c.accepted.check_guards("accepted_scan_count");
    c.scans.check_guards("sample_scan_count");
    c.session.check_guards("session");
    c.same_codes.check_guards("same_codes");
    c.same_folder.check_guards("same_folder");

    // The text columns: the views' texts, each ended by NUL.
    for (int column = 0; column < 3; ++column) {
        // The wanted text is built from the views, a NUL after each one, so two files "a" and "b"
        // make four bytes. The size must count the last NUL too, and without measurements it must
        // be 0 while the pointer is still not NULL.
        std::string want;
        for (const orvane_host_measurement &m : seen.measurements) {
            want += column == 0 ? m.file : column == 1 ? m.path : m.name;
            want.push_back('\0');
        }
        size_t size = 0;
        const char *text = orvane_host_text_column(a, column, &size);
        FUZZ_CHECK(text != nullptr, "text column %d: NULL", column);
        FUZZ_CHECK(size == want.size() && std::memcmp(text, want.data(), size) == 0,
                   "text column %d differs from the views", column);
    }
    // The 7 is there to be found again: a refused column has to leave the caller's size alone as
    // well as return NULL.
    size_t size = 7;
    FUZZ_CHECK(orvane_host_text_column(a, 3, &size) == nullptr && size == 7, "text column 3");
    FUZZ_CHECK(orvane_host_text_column(a, -1, &size) == nullptr && size == 7, "text column -1");
    return c;
}

// Each sample spectrum into a guarded array, twice, the same bits.
void check_spectra(orvane_host_analysis *a, const Seen &seen, bool samples_kept) {
    // The loop goes one past the last measurement on purpose, to see that index refused. Its array
    // of 4 values is there just to show that nothing was written.
    for (std::size_t i = 0; i <= seen.measurements.size(); ++i) {
        const bool exists = i < seen.measurements.size();
        const std::size_t n = exists ? seen.sessions[seen.measurements[i].session].pixel_count : 4;
        Guarded<double> first(n), second(n);
        const int got = orvane_host_sample_spectrum(a, static_cast<uint32_t>(i), first.data());
        // An analysis that let its samples go must refuse every spectrum, also those of
        // measurements it has, and must do so without touching the array.
        if (!exists || !samples_kept) {
            FUZZ_CHECK(got == -1 && first.all_untouched(), "spectrum %zu of %zu (kept %d): %d", i,
                       seen.measurements.size(), samples_kept, got);
            continue;
        }
        FUZZ_CHECK(got == 0, "spectrum %zu refused", i);
        FUZZ_CHECK(orvane_host_sample_spectrum(a, static_cast<uint32_t>(i), second.data()) == 0,
                   "spectrum %zu refused the second time", i);
        first.check_guards("sample spectrum");
        for (std::size_t p = 0; p < n; ++p) {
            // Checked before the two runs are compared, because two arrays that both skipped a
            // pixel would agree on the pattern.
            FUZZ_CHECK(!first.value_untouched(p), "spectrum %zu: pixel %zu not written", i, p);
        }
        FUZZ_CHECK(same_doubles(first.data(), second.data(), n),
                   "spectrum %zu differs when run again", i);
    }
}

// ---- two analyses of the same files -----------------------------------------

void compare(const Seen &a, const Seen &b, bool both_kept, bool same_render) {
    // Lengths and counts are compared before the arrays they describe, here and below. A failed
    // FUZZ_CHECK must end the run for this to work, as the loops index b with the sizes of a.
    FUZZ_CHECK(a.status == b.status, "status %d and %d", a.status, b.status);
    FUZZ_CHECK(a.errors == b.errors, "messages differ:\n%s---\n%s", a.errors.c_str(),
               b.errors.c_str());
    FUZZ_CHECK(a.rejected == b.rejected, "rejected inputs differ");
    if (same_render) {
        for (std::size_t f = 0; f < a.rendered.size(); ++f) {
            FUZZ_CHECK(a.rendered[f] == b.rendered[f],
                       "format %zu rendered differently:\n%s\n---\n%s", f, a.rendered[f].c_str(),
                       b.rendered[f].c_str());
        }
    }
    FUZZ_CHECK(a.sessions.size() == b.sessions.size(), "%zu and %zu sessions", a.sessions.size(),
               b.sessions.size());
    for (std::size_t s = 0; s < a.sessions.size(); ++s) {
        const orvane_host_session &x = a.sessions[s], &y = b.sessions[s];
        const std::size_t n = x.pixel_count;
        // Pixel counts are settled here, so that the next check may read both spectra over the n
        // values of the first session.
        FUZZ_CHECK(same_text(x.file, y.file) && same_text(x.calibration_file, y.calibration_file) &&
                       x.constituent_count == y.constituent_count &&
                       x.pixel_count == y.pixel_count &&
                       x.reference_scan_count == y.reference_scan_count &&
                       x.reference_code_count == y.reference_code_count,
                   "session %zu differs", s);
        FUZZ_CHECK(same_doubles(x.dark_spectrum, y.dark_spectrum, n) &&
                       same_doubles(x.reference_spectrum, y.reference_spectrum, n) &&
                       fuzz::same_bits(x.dark_min, y.dark_min) &&
                       fuzz::same_bits(x.dark_max, y.dark_max) &&
                       fuzz::same_bits(x.reference_max, y.reference_max),
                   "session %zu: the reference differs", s);
    }
    FUZZ_CHECK(a.measurements.size() == b.measurements.size(), "%zu and %zu measurements",
               a.measurements.size(), b.measurements.size());
    for (std::size_t i = 0; i < a.measurements.size(); ++i) {
        const orvane_host_measurement &x = a.measurements[i], &y = b.measurements[i];
        const std::size_t c = x.constituent_count;
        FUZZ_CHECK(same_text(x.file, y.file) && same_text(x.path, y.path) &&
                       same_text(x.name, y.name) && x.session == y.session &&
                       x.constituent_count == y.constituent_count && same_codes(x, y) &&
                       x.scan_rows == y.scan_rows,
                   "measurement %zu differs", i);
        // The counts behind these lengths were found equal just above. The comparison is by bits,
        // so a result that depends on the number of threads, such as a sum taken in another order,
        // fails even in its last digit.
        FUZZ_CHECK(same_doubles(x.milligrams, y.milligrams, c) &&
                       same_doubles(x.percentages, y.percentages, c) &&
                       same_doubles(x.scan_percentages, y.scan_percentages, x.scan_rows * c) &&
                       fuzz::same_bits(x.total_milligrams, y.total_milligrams) &&
                       fuzz::same_bits(x.flow_rate, y.flow_rate) &&
                       fuzz::same_bits(x.accepted_scan_percentage, y.accepted_scan_percentage),
                   "measurement %zu: results differ", i);
        // An analysis that let its samples go has NULL here, and the scans can be compared just
        // when both sides still hold theirs.
        if (both_kept) {
            const std::size_t scans =
                std::size_t{x.sample_scan_count} * a.sessions[x.session].pixel_count;
            FUZZ_CHECK(same_doubles(x.sample_scans, y.sample_scans, scans),
                       "measurement %zu: sample scans differ", i);
        }
    }
}

// Takes two fills that already passed fill_and_check, so guards and extra rows need no second
// look. Equal unwritten rows compare equal, as both hold the same pattern.
void compare_columns(Columns &a, Columns &b) {
    const std::size_t cells = a.percentages.size();
    FUZZ_CHECK(a.rows == b.rows && cells == b.percentages.size(), "column shapes differ");
    FUZZ_CHECK(same_doubles(a.percentages.data(), b.percentages.data(), cells) &&
                   same_doubles(a.milligrams.data(), b.milligrams.data(), cells),
               "columns differ between the analyses");
}

// ---- commands and file checks -----------------------------------------------

void run_command(const char *command, const std::vector<std::string> &arguments,
                 const char *calibration) {
    // These pointers lead into the strings of arguments, which the caller keeps alive until the
    // call is over.
    std::vector<const char *> args;
    for (const std::string &a : arguments) args.push_back(a.c_str());
    orvane_host_analysis *a = orvane_host_run(
        command, args.data(), static_cast<uint32_t>(args.size()), calibration, nullptr, 1);
    FUZZ_CHECK(a != nullptr, "%s: no analysis", command);
    const int status = orvane_host_status(a);
    FUZZ_CHECK(status >= 0 && status <= 2, "%s: status %d", command, status);
    const std::vector<std::string> lines = lines_of(orvane_host_errors(a), command);
    // Whether a command renders anything is not known beforehand, so the table format decides and
    // the other two must follow it.
    const bool any = orvane_host_render(a, ORVANE_HOST_TABLE) != nullptr;
    render_all(a, any);
    // Rendering nothing is allowed just with status 2, and status 2 needs a message, so a command
    // cannot fail in silence. Status 2 with a rendering is allowed.
    if (!any) FUZZ_CHECK(status == 2, "%s: nothing rendered, status %d", command, status);
    if (status == 2) FUZZ_CHECK(!lines.empty(), "%s: status 2 without a message", command);
    FUZZ_CHECK(orvane_host_session_count(a) == 0 && orvane_host_measurement_count(a) == 0 &&
                   orvane_host_rejected_count(a) == 0,
               "%s: views of a command other than analyse", command);
    orvane_host_free(a);
}

// Besides plain calls this covers the awkward ones: a number from the input (0 to 1785) with a
// word that is no number, a command that gets no file, and a command that does not exist. The
// benchtop command gets the calibration under the same choice bit as the analysis.
void run_commands(const Input &in) {
    const std::string cal = in.path(1);
    run_command("reference", {in.path(0)}, nullptr);
    run_command("benchtop", {in.path(5)}, (in.choices & 4) ? cal.c_str() : nullptr);
    run_command("diagnostics", {in.path(5)}, nullptr);
    run_command("codes", {}, nullptr);
    run_command("codes", {std::to_string(in.sizes * 7u), "x"}, nullptr);
    run_command("version", {}, nullptr);
    run_command("reference", {}, nullptr);
    run_command("no-such-command", {in.path(0)}, nullptr);
}

// One problem message cut into a guarded array of `size` characters.
void check_message(int got, const Guarded<char> &message, std::size_t size, const char *what) {
    FUZZ_CHECK(got == 0 || got == -1, "%s: %d", what, got);
    message.check_guards(what);
    if (got == 0 || size == 0) {
        FUZZ_CHECK(message.all_untouched(), "%s: message written (%d, size %zu)", what, got, size);
        return;
    }
    const char *text = message.data();
    const void *end = std::memchr(text, 0, size);
    FUZZ_CHECK(end != nullptr, "%s: message not ended within %zu", what, size);
    const std::size_t length = static_cast<std::size_t>(static_cast<const char *>(end) - text);
    // The bytes behind the NUL must keep the pattern, so the library may not pad the rest of the
    // array. A message of 10 characters in an array of 40 leaves positions 11 to 39 to be checked.
    for (std::size_t i = length + 1; i < size; ++i) {
        FUZZ_CHECK(message.value_untouched(i), "%s: written past the message's end", what);
    }
    for (std::size_t i = 0; i < length; ++i) {
        FUZZ_CHECK(text[i] != '\n', "%s: a line break in \"%s\"", what, text);
    }
    // An array of one character has room for just the NUL, so an empty message is right there and
    // wrong in a larger one.
    if (size > 1) FUZZ_CHECK(length > 0, "%s: an empty message", what);
}

void check_files(const Input &in) {
    // Sizes run from 0 to 96, small enough to cut many messages short; a sizes byte of 0, 97 or
    // 194 gives the case without room.
    const std::size_t size = in.sizes % 97;
    const char *const kinds[] = {"session",     "sample",      "calibration", "benchtop",
                                 "diagnostics", "composition", "other"};
    // Each document is offered as each kind, not just its own, so the checks also meet files of
    // the wrong kind. Acceptance is left open except for the unknown kind and for missing files,
    // which must be refused.
    for (std::size_t d = 0; d < document_count; ++d) {
        const std::string path = in.path(d);
        for (const char *kind : kinds) {
            Guarded<char> message(size);
            const int got = orvane_host_check_file(kind, path.c_str(), message.data(), size);
            check_message(got, message, size, kind);
            if (std::strcmp(kind, "other") == 0) FUZZ_CHECK(got == -1, "an unknown kind accepted");
            if (!in.has(d)) FUZZ_CHECK(got == -1, "a missing file accepted as %s", kind);
        }
        Guarded<char> message(size);
        const int got = orvane_host_check_calibration(path.c_str(), message.data(), size);
        check_message(got, message, size, "check_calibration");
        // The text of the file, read from memory: the same answer.
        Guarded<char> parsed_message(size);
        const std::string text = in.has(d) ? in.documents[d] : "";
        orvane_host_calibration *parsed = orvane_host_parse_calibration(
            path.c_str(), text.data(), text.size(), parsed_message.data(), size);
        // The parser answers with a pointer instead of a status, so it is turned into 0 or -1 to
        // pass through the same message check.
        check_message(parsed ? 0 : -1, parsed_message, size, "parse_calibration");
        // An absent file is left out, since failing to open it and parsing an empty text are
        // different matters with their own messages.
        if (in.has(d)) {
            FUZZ_CHECK((parsed != nullptr) == (got == 0), "%s: the file %s, its text %s",
                       path.c_str(), got == 0 ? "accepted" : "refused",
                       parsed ? "accepted" : "refused");
            // With size 0 neither array holds a NUL and strcmp would read on. Otherwise both
            // messages were found to be ended by check_message, and both were cut to the same
            // size, so they can be compared whole.
            if (got == -1 && size > 0) {
                FUZZ_CHECK(std::strcmp(message.data(), parsed_message.data()) == 0,
                           "the file and its text refused differently:\n%s\n%s", message.data(),
                           parsed_message.data());
            }
        }
        orvane_host_free_calibration(parsed);
    }
}

// ---- the run ----------------------------------------------------------------

std::vector<std::string> inputs_of(const Input &in) {
    // No document has this name and decode writes no other, so the file never exists in this
    // folder.
    const std::string missing = (in.folder / "missing.json").generic_string();
    std::vector<std::string> paths;
    // Case 0 gives the session and the samples present, case 1 the folder, case 2 all three
    // samples, present or not, before the session. The last case names the session twice around
    // the folder, spelt with a slash at its end, and a missing file.
    switch (in.choices & 3) {
        case 0:
            paths.push_back(in.path(0));
            for (std::size_t d = 2; d < 5; ++d) {
                if (in.has(d)) paths.push_back(in.path(d));
            }
            break;
        case 1:
            paths.push_back(in.folder.generic_string());
            break;
        case 2:
            for (std::size_t d = 2; d < 5; ++d) paths.push_back(in.path(d));
            paths.push_back(in.path(0));
            break;
        default:
            paths = {in.path(0), in.folder.generic_string() + "/", missing, in.path(0)};
            break;
    }
    return paths;
}

// A composition can be passed just through the general run call, so that path is taken when there
// is one; otherwise the direct call is used, which gives the fuzzer both entrances for the same
// work.
orvane_host_analysis *run_analysis(const std::vector<const char *> &paths, const char *calibration,
                                   const char *composition, uint32_t jobs) {
    const uint32_t count = static_cast<uint32_t>(paths.size());
    if (composition) {
        return orvane_host_run("analyse", paths.data(), count, calibration, composition, jobs);
    }
    return orvane_host_analyse(paths.data(), count, calibration, jobs);
}

}  // namespace

// Choice bits 0 and 1 pick the inputs, 2 the calibration, 3 and 4 the second analysis, 5 the
// composition, 6 the commands and 7 the file checks. The first analysis is checked against its own
// views, then a second one against the first where they read the same things.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const Input in = decode(data, size);
    // input_paths owns the texts and paths just points into it, so it must stay unchanged until
    // both analyses have been made; the two path strings below serve calibration and composition
    // likewise.
    const std::vector<std::string> input_paths = inputs_of(in);
    std::vector<const char *> paths;
    for (const std::string &p : input_paths) paths.push_back(p.c_str());
    const std::string calibration_path = in.path(1), composition_path = in.path(5);
    const char *calibration = (in.choices & 4) ? calibration_path.c_str() : nullptr;
    const char *composition = (in.choices & 0x20) ? composition_path.c_str() : nullptr;
    // The sizes byte is used more than once: bits 0 and 1 give 0 to 3 extra rows, and with bit 7
    // set, bits 2 to 6 give the limit. A byte of 0x84 means no extra row and a limit of 1 + 4 * 64
    // = 257; the largest limit is 7937.
    const std::size_t extra_rows = in.sizes & 3;
    // A small file size limit for every read of this input (restored below).
    if (in.sizes & 0x80)
        orvane_host_set_file_size_limit(1 + static_cast<std::uint64_t>(in.sizes & 0x7C) * 64);

    // One thread makes this the reference run: the others use 2 or 3, so a difference points to
    // the order in which threads worked.
    orvane_host_analysis *first = run_analysis(paths, calibration, composition, 1);
    const Seen seen = walk(first, true);
    Columns first_columns = fill_and_check(first, seen, extra_rows);
    check_spectra(first, seen, true);

    // The second analysis of the same files.
    const unsigned second_kind = (in.choices >> 3) & 3;
    orvane_host_calibration *parsed = nullptr;
    // The first analysis may have read a composition, which three of the four second kinds do not.
    // They are compared just when there was none; the first kind reads it too and sets this to
    // true.
    bool comparable = composition == nullptr;
    orvane_host_analysis *second = nullptr;
    bool kept = true;
    const uint32_t count = static_cast<uint32_t>(paths.size());
    switch (second_kind) {
        case 0:
            second = run_analysis(paths, calibration, composition, 3);
            comparable = true;
            break;
        case 1:
            second = orvane_host_analyse_results(paths.data(), count, calibration, 3);
            kept = false;
            break;
        case 2: {
            if (calibration) {
                char message[256];
                // The calibration is parsed from the bytes of the input, not from the file, so a
                // comparable pair also shows that both ways of reading it give the same results.
                // An absent document is passed as an empty text.
                parsed = orvane_host_parse_calibration(
                    calibration, in.has(1) ? in.documents[1].data() : "",
                    in.has(1) ? in.documents[1].size() : 0, message, sizeof message);
                // A refused calibration: the first analysis said so and
                // stopped; this one reads each session's own.
                comparable = comparable && parsed != nullptr;
            }
            // parsed is NULL both when no calibration was chosen and when it was refused. In the
            // first case the pair stays comparable, as the first analysis had no replacing
            // calibration either.
            second = orvane_host_analyse_calibrated(paths.data(), count, parsed, 3);
            kept = false;
            break;
        }
        default:
            second = orvane_host_analyse(paths.data(), count, calibration, 2);
            break;
    }
    // The calibration may go once the analysis is made.
    orvane_host_free_calibration(parsed);
    // A second analysis that is not comparable still goes through the full walk, the columns and
    // the spectra; it just is not held against the first.
    const Seen other = walk(second, kept);
    Columns second_columns = fill_and_check(second, other, extra_rows);
    check_spectra(second, other, kept);
    if (comparable) {
        compare(seen, other, kept, true);
        compare_columns(first_columns, second_columns);
    }
    // Freed after compare and not sooner, since seen and other still point into the two analyses.
    orvane_host_free(second);
    orvane_host_free(first);

    // The commands and file checks run while the small limit, if one was set, still holds, so they
    // too meet files above it.
    if (in.choices & 0x40) run_commands(in);
    if (in.choices & 0x80) check_files(in);
    // The limit outlives this call, so it is set back to 0 for each input; otherwise the next one
    // would run under a limit its own bytes did not ask for.
    orvane_host_set_file_size_limit(0);
    return 0;
}
