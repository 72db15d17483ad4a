/*
 * Turns evaluated results (analysis, reference, benchtop, diagnostics, the code list, the version)
 * into one finished string as JSON, CSV or an aligned text table. The render functions near the
 * end pick the format and hand over to one builder per format; those builders share helpers for
 * code lists, session headings, measurement entries and table layout. Evaluation happens before
 * this point: the builders read the results, format numbers and keep columns in step with their
 * headers. Analysis CSV has a shortcut, in which rows rendered earlier are reused when
 * ColumnFinder's findings show that they fit the common header. Many functions index parallel
 * vectors without checking, so callers must supply lengths that agree.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "codes_text.h"
#include "pool.h"

namespace orvane_cli {

namespace {

// Columns aligned on their widest cell; numeric columns to the right.
class Table {
public:
    // `right` needs one flag per header cell, because render looks both up by the same column
    // index.
    Table(std::vector<std::string> header, std::vector<bool> right)
        : header_(std::move(header)), right_(std::move(right)) {}
    // A row may be shorter than the header but not longer: render sizes its widths from the header
    // and indexes them by the row's cells.
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

    // Works in two passes: the first finds the widest cell of each column over header and rows,
    // the second pads every cell to that width. Nothing is stored, so rows can still be added and
    // the table rendered again.
    std::string render(const std::string &indent) const {
        std::vector<std::size_t> width(header_.size(), 0);
        auto measure = [&](const std::vector<std::string> &row) {
            for (std::size_t i = 0; i < row.size(); ++i)
                width[i] = std::max(width[i], row[i].size());
        };
        measure(header_);
        for (const auto &row : rows_) measure(row);
        std::string out;
        auto line = [&](const std::vector<std::string> &row) {
            std::string text = indent;
            for (std::size_t i = 0; i < row.size(); ++i) {
                // The subtraction is unsigned but can't wrap, since measure has already seen this
                // very row. A cell "7.5" in a column 6 wide gets 3 blanks, placed in front if the
                // column is right-aligned and behind if not.
                const std::string pad(width[i] - row[i].size(), ' ');
                if (i > 0) text += "  ";
                // The last cell of a row gets no padding when left-aligned. The loop after this
                // one also strips blanks left by empty cells at the end, so no line ends in
                // spaces.
                text += right_[i] ? pad + row[i] : row[i] + (i + 1 < row.size() ? pad : "");
            }
            while (!text.empty() && text.back() == ' ') text.pop_back();
            out += text + "\n";
        };
        line(header_);
        for (const auto &row : rows_) line(row);
        return out;
    }

private:
    std::vector<std::string> header_;
    std::vector<bool> right_;
    std::vector<std::vector<std::string>> rows_;
};

// Codes joined by single blanks in the order given, such as "3 17". The "-" for an empty list
// keeps a table cell or heading visibly filled; CSV fields go through csv_codes instead to stay
// empty.
std::string code_list(const std::vector<std::uint32_t> &codes) {
    if (codes.empty()) return "-";
    std::string out;
    for (std::uint32_t code : codes) out += (out.empty() ? "" : " ") + std::to_string(code);
    return out;
}

// Codes in a CSV field: empty when there are none.
std::string csv_codes(const std::vector<std::uint32_t> &codes) {
    return codes.empty() ? std::string() : code_list(codes);
}

// The meaning of every code that occurs, once, in ascending order.
std::string legend(const std::set<std::uint32_t> &codes) {
    // With no codes even the "codes" title is dropped, so callers can append the result
    // unconditionally. Otherwise the text brings its own leading blank line.
    if (codes.empty()) return "";
    std::string out = "\ncodes\n";
    // Order and uniqueness come from std::set; callers only insert whatever codes they meet.
    for (std::uint32_t code : codes) {
        out += "  " + std::to_string(code) + "  " + code_info(code).meaning + "\n";
    }
    return out;
}

// One object per code, in the order given and with duplicates kept. An empty list gives an empty
// array rather than null, because the value starts as an array.
ordered_json codes_json(const std::vector<std::uint32_t> &codes) {
    ordered_json list = ordered_json::array();
    for (std::uint32_t code : codes) {
        const CodeInfo info = code_info(code);
        ordered_json entry;
        entry["code"] = code;
        // A negative bit means that the code has no flag bit, which is written as null so that it
        // can't be mistaken for bit 0. Both branches are wrapped in ordered_json to give the
        // conditional a single type.
        entry["flag_bit"] = info.bit >= 0 ? ordered_json(info.bit) : ordered_json(nullptr);
        entry["meaning"] = info.meaning;
        list.push_back(entry);
    }
    return list;
}

// Every number goes through json_double, as the single values elsewhere do, so arrays and scalars
// are written by the same rule.
ordered_json doubles_json(const std::vector<double> &values) {
    ordered_json list = ordered_json::array();
    for (double v : values) list.push_back(json_double(v));
    return list;
}

// The common last step of the JSON builders: indented by two blanks and ended with a newline, like
// the text of the other formats.
std::string dump(const ordered_json &document) { return document.dump(2) + "\n"; }

std::string sample_label(const MeasurementResult &m) { return m.name; }

// Accepted scans over all sample scans, so 18 accepted out of 20 reads "18/20".
std::string accepted(const MeasurementResult &m) {
    return std::to_string(m.accepted_scan_count) + "/" + std::to_string(m.sample_scan_count);
}

// Holds the summary values only. The reference report adds the two spectra to this object itself,
// while session entries stay short without them.
ordered_json reference_json(const SessionBlock &s) {
    ordered_json r;
    r["reference_scan_count"] = s.reference.reference_scan_count;
    r["dark_min"] = json_double(s.reference.dark_min);
    r["dark_max"] = json_double(s.reference.dark_max);
    r["reference_max"] = json_double(s.reference.reference_max);
    r["codes"] = codes_json(s.reference.codes);
    return r;
}

// Shared by the analysis and benchtop documents, so a key added here appears in both.
ordered_json session_json(const SessionBlock &s) {
    ordered_json j;
    j["file"] = s.file;
    j["calibration"] = s.calibration_file;
    j["method"] = s.method;
    j["reference"] = reference_json(s);
    return j;
}

// The part of a measurement that analysis and benchtop have in common. Callers append their own
// keys to the returned object (session and known, or outlier and autostop), and ordered_json keeps
// keys in insertion order, so those come last.
ordered_json measurement_json(const MeasurementResult &m) {
    ordered_json j;
    j["file"] = m.file;
    // The key is left out altogether when there is no path, rather than written as an empty
    // string.
    if (!m.path.empty()) j["where"] = m.path;
    j["name"] = m.name;
    j["method"] = m.method;
    j["total_milligrams"] = json_double(m.total_milligrams);
    j["flow_rate"] = json_double(m.flow_rate);
    j["sample_scan_count"] = m.sample_scan_count;
    j["accepted_scan_count"] = m.accepted_scan_count;
    j["accepted_scan_percentage"] = json_double(m.accepted_scan_percentage);
    ordered_json constituents = ordered_json::array();
    // names, percentages and milligrams are parallel; the loop runs over names, so the other two
    // must be at least as long.
    for (std::size_t i = 0; i < m.names.size(); ++i) {
        ordered_json c;
        c["name"] = m.names[i];
        c["percentage"] = json_double(m.percentages[i]);
        c["milligrams"] = json_double(m.milligrams[i]);
        constituents.push_back(c);
    }
    j["constituents"] = constituents;
    j["codes"] = codes_json(m.codes);
    // Tells whether per-scan results exist at all. With the flag set and zero rows the key is
    // still written, as an empty array.
    if (m.scan_results) {
        ordered_json rows = ordered_json::array();
        const std::size_t c = m.names.size();
        for (std::size_t r = 0; r < m.scan_rows; ++r) {
            // scan_percentages is one flat vector, row after row, with c values per scan. With 3
            // constituents, row 2 is the range from index 6 up to but not including 9. The vector
            // must therefore hold at least scan_rows * c values.
            rows.push_back(doubles_json(std::vector<double>(
                m.scan_percentages.begin() + static_cast<std::ptrdiff_t>(r * c),
                m.scan_percentages.begin() + static_cast<std::ptrdiff_t>((r + 1) * c))));
        }
        j["scan_percentages"] = rows;
    }
    return j;
}

// The measurement columns of a table: name, the percentages, total
// milligrams, flow rate, accepted scans; `extra` columns go before the codes.
Table measurement_table(const std::vector<std::string> &names,
                        const std::vector<std::string> &extra_header) {
    // header and right grow together, one push to each per column. The order set here is the one
    // measurement_row must follow cell by cell.
    std::vector<std::string> header = {"sample"};
    std::vector<bool> right = {false};
    for (const std::string &n : names) {
        header.push_back(n + " %");
        right.push_back(true);
    }
    for (const char *h : {"total mg", "flow rate", "scans"}) {
        header.push_back(h);
        right.push_back(true);
    }
    for (const std::string &h : extra_header) {
        header.push_back(h);
        right.push_back(false);
    }
    header.push_back("codes");
    right.push_back(false);
    return Table(header, right);
}

// Fills the columns laid out by measurement_table. The measurement needs as many percentages as
// that table got names, and `extra` as many cells as its extra headers; otherwise later values
// slide under the wrong heading.
std::vector<std::string> measurement_row(const MeasurementResult &m,
                                         const std::vector<std::string> &extra) {
    std::vector<std::string> row = {sample_label(m)};
    for (double p : m.percentages) row.push_back(format_fixed(p, 2));
    row.push_back(format_fixed(m.total_milligrams, 2));
    row.push_back(format_fixed(m.flow_rate, 3));
    row.push_back(accepted(m));
    row.insert(row.end(), extra.begin(), extra.end());
    row.push_back(code_list(m.codes));
    return row;
}

// A session can head several blocks of a report. The calibration and reference lines come only
// with first_time; a repeat gives the single line "session FILE (continued)".
std::string session_heading(const SessionBlock &s, bool first_time) {
    std::string out = "session " + s.file + (first_time ? "" : " (continued)") + "\n";
    if (!first_time) return out;
    out += "  calibration  " + s.calibration_file + " (" + s.method + ", " +
           std::to_string(s.names.size()) + " constituents)\n";
    const ReferenceResult &r = s.reference;
    out += "  reference    " + std::to_string(r.reference_scan_count) +
           " dark and reference scans, dark " + format_fixed(r.dark_min, 1) + " to " +
           format_fixed(r.dark_max, 1) + ", reference peak " + format_fixed(r.reference_max, 1) +
           ", codes " + code_list(r.codes) + "\n";
    return out;
}

// Each name is closed by a newline, so the borders between names count: {"ab", "c"} gives
// "ab\nc\n" while {"a", "bc"} gives "a\nbc\n". has_names_key walks this same layout, so the two
// must change together.
std::string names_key(const std::vector<std::string> &names) {
    std::string key;
    for (const std::string &n : names) key += n + "\n";
    return key;
}

}  // namespace

// Text without a comma, quote or line break passes unchanged. Otherwise it is wrapped in quotes
// and each inner quote doubled: a"b becomes "a""b". Either character of a line break is enough to
// trigger quoting, since a bare one would end the CSV row.
std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char ch : text) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return out + "\"";
}

// Gathers what the reports need to know of a session into one SessionBlock, so the builders don't
// have to reach into session and calibration data. `evaluated.session` and the session's
// calibration are both dereferenced and must be set.
SessionBlock session_block(const EvaluatedSession &evaluated) {
    const SessionData &s = *evaluated.session;
    const CalibrationData &c = s.calibration->data();
    SessionBlock b;
    b.file = s.file;
    // The place within the calibration file is shown in brackets only if there is one, as in "FILE
    // (PLACE)".
    b.calibration_file = c.where.empty() ? c.file : c.file + " (" + c.where + ")";
    b.method = c.method;
    b.names = c.result_names();
    b.first_pixel = s.instrument.first_pixel;
    b.last_pixel = s.instrument.last_pixel;
    b.reference = evaluated.reference;
    return b;
}

namespace {

// ---- analyse ----------------------------------------------------------------

// The session of measurement i.
const SessionBlock &session_of(const AnalysisReport &report, std::size_t i) {
    // measurement_session runs parallel to measurements and holds indices into sessions; neither
    // index is checked here.
    return report.sessions[report.measurement_session[i]];
}

// A measurement beside its known composition (--composition), as every
// format shows it.
KnownComparison known_of(const AnalysisReport &report, const MeasurementResult &m) {
    // Dereferences the composition, so callers must first make sure that the report has one.
    return compare_with_known(*report.composition, m.name, m.names, m.percentages,
                              m.total_milligrams);
}

std::string analysis_json(const AnalysisReport &report) {
    ordered_json doc;
    doc["format"] = "orvane/analysis-results";
    doc["format_version"] = 1;
    doc["library_version"] = report.library_version;
    ordered_json sessions = ordered_json::array();
    // Sessions are written once here; each measurement further down refers to its session by file
    // name instead of repeating it.
    for (const SessionBlock &s : report.sessions) sessions.push_back(session_json(s));
    doc["sessions"] = sessions;
    ordered_json measurements = ordered_json::array();
    for (std::size_t i = 0; i < report.measurements.size(); ++i) {
        ordered_json m = measurement_json(report.measurements[i]);
        m["session"] = session_of(report, i).file;
        // Without a composition the key "known" is absent from every measurement, and
        // "composition" is absent from the document.
        if (report.composition) {
            m["known"] = known_json(report.measurements[i].names,
                                    known_of(report, report.measurements[i]));
        }
        measurements.push_back(m);
    }
    doc["measurements"] = measurements;
    ordered_json rejected = ordered_json::array();
    for (const Rejected &r : report.rejected) {
        rejected.push_back(ordered_json{{"file", r.file}, {"message", r.message}});
    }
    doc["rejected_files"] = rejected;
    if (report.composition) doc["composition"] = report.composition->file;
    return dump(doc);
}

// Whether names_key(names) == key, without making the key.
bool has_names_key(const std::vector<std::string> &names, const std::string &key) {
    std::size_t at = 0;
    for (const std::string &n : names) {
        // compare throws if the position lies beyond the end of the key. It can't here: `at` moves
        // past a newline only after that newline was found inside the key, so it is at most
        // key.size().
        if (key.compare(at, n.size(), n) != 0) return false;
        at += n.size();
        if (at >= key.size() || key[at] != '\n') return false;
        ++at;
    }
    // Reaching the end proves that the key has no further names; without this test a shorter list
    // would match as a prefix.
    return at == key.size();
}

}  // namespace

// Takes the constituent names of one measurement at a time, so the CSV columns can be settled
// without keeping all the lists. The first call fixes the list that later ones are compared with.
void ColumnFinder::add(const std::vector<std::string> &names) {
    if (seen_++ == 0) {
        first_names_ = names;
        first_key_ = names_key(names);
    }
    // Once false this stays false: a single differing list means that the names can't head the
    // columns. The plain comparison comes first and the key is walked only if it fails.
    columns_.by_name =
        columns_.by_name && (names == first_names_ || has_names_key(names, first_key_));
    // The largest number of constituents sets how many column groups the CSV gets; every_count
    // notes whether all measurements fill them. Lists of 3, 3 and 2 names give a count of 3 and
    // every_count false.
    columns_.count = std::max(columns_.count, names.size());
    columns_.every_count = columns_.every_count && names.size() == first_names_.size();
}

namespace {

// Those found as the report was collected, when they cover it.
ConstituentColumns constituent_columns(const AnalysisReport &report) {
    // Equal totals are taken as proof that the finder saw every measurement. If they differ, a
    // fresh finder goes over all of them, so a report filled in some other way still gets the
    // right columns.
    const std::vector<MeasurementResult> &ms = report.measurements;
    if (report.columns.measurements() == ms.size()) return report.columns.columns();
    ColumnFinder finder;
    for (const MeasurementResult &m : ms) finder.add(m.names);
    return finder.columns();
}

// Two layouts exist. With common names each constituent has two columns, such as
// "x_percentage,x_milligrams". Without them it has three,
// "constituent_1,percentage_1,milligrams_1", and the name moves into the rows. analysis_csv_row
// must make the same choice from the same `columns`.
std::string analysis_csv_header(const std::vector<MeasurementResult> &ms,
                                const ConstituentColumns &columns, bool known) {
    std::string out = "file,where,name,session,method,total_milligrams,flow_rate,"
                      "sample_scan_count,accepted_scan_count,accepted_scan_percentage";
    for (std::size_t i = 0; i < columns.count; ++i) {
        if (columns.by_name) {
            // With by_name set all measurements share their names, so the first one can speak for
            // the rest. This needs at least one measurement whenever the count is above zero.
            out += "," + csv_field(ms.front().names[i] + "_percentage") + "," +
                   csv_field(ms.front().names[i] + "_milligrams");
        } else {
            const std::string k = std::to_string(i + 1);
            out += ",constituent_" + k + ",percentage_" + k + ",milligrams_" + k;
        }
    }
    out += ",codes,reference_codes";
    // The comparison columns stand after the codes, so the columns before them are the same with
    // and without a composition.
    if (known) {
        for (std::size_t i = 0; i < columns.count; ++i) {
            const std::string n =
                columns.by_name ? ms.front().names[i] : "constituent_" + std::to_string(i + 1);
            out += "," + csv_field(n + "_known") + "," + csv_field(n + "_error");
        }
        out += ",total_milligrams_known,total_milligrams_error";
    }
    return out + "\n";
}

// One CSV line matching analysis_csv_header. An empty `known` means that the report has no
// comparison columns; a `known` with found unset means that the columns exist but this sample has
// no entry, so they are filled with empty fields.
std::string analysis_csv_row(const MeasurementResult &m, const SessionBlock &s,
                             const ConstituentColumns &columns,
                             const std::optional<KnownComparison> &known) {
    std::string out = csv_field(m.file) + "," + csv_field(m.path) + "," + csv_field(m.name) +
                      "," + csv_field(s.file) + "," + m.method + "," +
                      format_double(m.total_milligrams) + "," + format_double(m.flow_rate) + "," +
                      std::to_string(m.sample_scan_count) + "," +
                      std::to_string(m.accepted_scan_count) + "," +
                      format_double(m.accepted_scan_percentage);
    for (std::size_t k = 0; k < columns.count; ++k) {
        // A measurement with fewer constituents than the widest one still writes its separators.
        // With a count of 3 and only 2 names, the third group becomes ",,," in the numbered
        // layout, which keeps the codes in their column.
        const bool has = k < m.names.size();
        if (!columns.by_name) out += "," + (has ? csv_field(m.names[k]) : std::string());
        out += "," + (has ? format_double(m.percentages[k]) : std::string());
        out += "," + (has ? format_double(m.milligrams[k]) : std::string());
    }
    out += "," + csv_codes(m.codes) + "," + csv_codes(s.reference.codes);
    if (known) {
        for (std::size_t k = 0; k < columns.count; ++k) {
            // Both conditions are needed: found, for the comparison to hold values, and k in
            // range, for this measurement to have that constituent.
            const bool has = known->found && k < m.names.size();
            out += "," + (has ? format_double(known->known[k]) : std::string());
            out += "," + (has ? format_double(known->error[k]) : std::string());
        }
        out += "," + (known->found ? format_double(known->known_milligrams) : std::string());
        out += "," + (known->found ? format_double(known->milligrams_error) : std::string());
    }
    return out + "\n";
}

// Whether the rows rendered while the batch was read are the CSV's rows.
bool rows_fit(const AnalysisReport &report, const ConstituentColumns &columns) {
    // A row rendered early has the named layout, only its own number of constituents and no
    // comparison columns. So the names must agree, the counts must be equal, no composition may be
    // given, and there must be one row per measurement. If one of these fails, the rows are
    // rendered anew.
    return columns.by_name && columns.every_count && !report.composition &&
           report.csv_rows.size() == report.measurements.size();
}

std::string analysis_csv(const AnalysisReport &report, unsigned jobs) {
    const ConstituentColumns columns = constituent_columns(report);
    std::string out =
        analysis_csv_header(report.measurements, columns, report.composition != nullptr);
    if (rows_fit(report, columns)) {
        // The total size is added up first so that joining many rows allocates the string once;
        // the same is done for the blocks further down.
        std::size_t size = out.size();
        for (const std::string &row : report.csv_rows) size += row.size();
        out.reserve(size);
        for (const std::string &row : report.csv_rows) out += row;
        return out;
    }
    // The rows in blocks, side by side on `jobs` threads, joined in order.
    constexpr std::size_t block = 512;
    const std::size_t count = report.measurements.size();
    // Rounds up, so a partly filled last block is counted: 1100 measurements give (1100 + 511) /
    // 512 = 3 blocks, the last one covering 1024 to 1099. No measurements give no blocks, and only
    // the header remains.
    std::vector<std::string> blocks((count + block - 1) / block);
    // Each call appends to blocks[b] alone and otherwise only reads the report. As the vector
    // already has its full size, threads never share a string and none is moved while another is
    // written.
    const auto render_block = [&](std::size_t b) {
        for (std::size_t i = b * block; i < std::min(count, (b + 1) * block); ++i) {
            const MeasurementResult &m = report.measurements[i];
            std::optional<KnownComparison> known;
            if (report.composition) known = known_of(report, m);
            blocks[b] += analysis_csv_row(m, session_of(report, i), columns, known);
        }
    };
    // A single block or a single job is rendered on the calling thread, where threads would gain
    // nothing. The joining below relies on all blocks being finished once run_parallel returns.
    if (jobs > 1 && blocks.size() > 1) {
        run_parallel(blocks.size(), jobs, render_block);
    } else {
        for (std::size_t b = 0; b < blocks.size(); ++b) render_block(b);
    }
    std::size_t size = out.size();
    for (const std::string &text : blocks) size += text.size();
    out.reserve(size);
    for (const std::string &text : blocks) out += text;
    return out;
}

}  // namespace

// Renders a row while the rest of the batch is still unknown. It sets only the count, to this
// measurement's own, and leaves the other column settings at their defaults. Such rows are used
// later only if rows_fit accepts them.
std::string analysis_csv_row_by_name(const MeasurementResult &m, const SessionBlock &session) {
    ConstituentColumns columns;
    columns.count = m.names.size();
    return analysis_csv_row(m, session, columns, std::nullopt);
}

namespace {

// "20 measurements, 2 with codes; 1 file not evaluated: FILE"
std::string analysis_summary(const AnalysisReport &report, std::size_t with_codes) {
    const std::size_t count = report.measurements.size();
    std::string out = std::to_string(count) + (count == 1 ? " measurement, " : " measurements, ") +
                      std::to_string(with_codes) + " with codes";
    // The part about files not evaluated, with their names, appears only if there are some.
    if (!report.rejected.empty()) {
        out += "; " + std::to_string(report.rejected.size()) +
               (report.rejected.size() == 1 ? " file" : " files") + " not evaluated:";
        for (const Rejected &r : report.rejected) out += " " + r.file;
    }
    return out + "\n";
}

// The known composition of a block's samples and the errors of the results.
std::string known_table(const AnalysisReport &report, const SessionBlock &s,
                        const std::vector<std::size_t> &measurements) {
    // Every constituent takes two columns, and the weight two more: 3 constituents give 1 + 6 + 2
    // = 9 columns. The rows below add their cells in the same pairs.
    std::vector<std::string> header = {"sample"};
    std::vector<bool> right = {false};
    for (const std::string &n : s.names) {
        header.insert(header.end(), {n + " known", "error"});
        right.insert(right.end(), {true, true});
    }
    header.insert(header.end(), {"mg known", "error"});
    right.insert(right.end(), {true, true});
    Table table(header, right);
    std::size_t rows = 0;
    for (std::size_t i : measurements) {
        const MeasurementResult &m = report.measurements[i];
        const KnownComparison c = known_of(report, m);
        // Samples missing from the composition are left out, not shown as empty rows; `rows`
        // counts the others so that a session without a match gets a sentence instead of a bare
        // header.
        if (!c.found) continue;
        std::vector<std::string> row = {sample_label(m)};
        for (std::size_t k = 0; k < c.known.size(); ++k) {
            row.push_back(format_fixed(c.known[k], 2));
            row.push_back(format_fixed(c.error[k], 2));
        }
        row.push_back(format_fixed(c.known_milligrams, 2));
        row.push_back(format_fixed(c.milligrams_error, 2));
        table.add(row);
        ++rows;
    }
    const std::string title =
        "\n  known composition (" + report.composition->file + "), error = result - known:\n";
    if (rows == 0) return title + "  no sample of this session is in it\n";
    return title + table.render("  ");
}

std::string analysis_table(const AnalysisReport &report) {
    std::string out = "orvane " + report.library_version + "\n";
    // Collects the codes from all blocks, so the legend at the end explains each one once for the
    // whole report.
    std::set<std::uint32_t> seen;
    std::vector<bool> shown(report.sessions.size(), false);
    std::size_t with_codes = 0;
    for (const AnalysisReport::Block &block : report.blocks) {
        const SessionBlock &s = report.sessions[block.session];
        out += "\n" + session_heading(s, !shown[block.session]);
        // The heading and this line both ask whether the session was shown before, so the mark may
        // be set only after them. Set earlier, it would turn the first heading into a continued
        // one and lose the reference codes from the legend.
        if (!shown[block.session]) seen.insert(s.reference.codes.begin(), s.reference.codes.end());
        shown[block.session] = true;
        // A block without measurements still keeps its heading, and its reference codes are
        // already collected by now.
        if (block.measurements.empty()) {
            out += "  no samples\n";
            continue;
        }
        Table table = measurement_table(s.names, {});
        for (std::size_t i : block.measurements) {
            const MeasurementResult &m = report.measurements[i];
            table.add(measurement_row(m, {}));
            seen.insert(m.codes.begin(), m.codes.end());
            with_codes += m.codes.empty() ? 0 : 1;
        }
        out += "\n" + table.render("  ");
        if (report.composition) out += known_table(report, s, block.measurements);
    }
    return out + legend(seen) + "\n" + analysis_summary(report, with_codes);
}

// ---- reference --------------------------------------------------------------

std::string reference_json_document(const SessionBlock &s) {
    ordered_json doc;
    doc["format"] = "orvane/reference-results";
    doc["format_version"] = 1;
    doc["file"] = s.file;
    doc["first_pixel"] = s.first_pixel;
    doc["last_pixel"] = s.last_pixel;
    ordered_json ref = reference_json(s);
    ref["dark_spectrum"] = doubles_json(s.reference.dark_spectrum);
    ref["reference_spectrum"] = doubles_json(s.reference.reference_spectrum);
    doc["reference"] = ref;
    return dump(doc);
}

// One row per pixel; the summary the table shows (scan count, window,
// window levels, codes) is repeated on every row.
std::string reference_csv(const SessionBlock &s, const std::vector<double> &pixel_axis) {
    const ReferenceResult &r = s.reference;
    // Built once before the loop, as it doesn't depend on the pixel. Its seven fields match the
    // last seven of the header, and code lists need no quoting because they hold only digits and
    // blanks.
    const std::string summary =
        std::to_string(r.reference_scan_count) + "," + std::to_string(s.first_pixel) + "," +
        std::to_string(s.last_pixel) + "," + format_double(r.dark_min) + "," +
        format_double(r.dark_max) + "," + format_double(r.reference_max) + "," +
        csv_codes(r.codes);
    std::string out = "pixel,pixel_axis,dark_spectrum,reference_spectrum,reference_scan_count,"
                      "first_pixel,last_pixel,dark_min,dark_max,reference_max,codes\n";
    // The dark spectrum sets the number of rows; the reference spectrum and pixel_axis must be at
    // least as long. Pixels are numbered from 1, so index 0 is written as pixel 1.
    for (std::size_t p = 0; p < r.dark_spectrum.size(); ++p) {
        out += std::to_string(p + 1) + "," + format_double(pixel_axis[p]) + "," +
               format_double(r.dark_spectrum[p]) + "," + format_double(r.reference_spectrum[p]) +
               "," + summary + "\n";
    }
    return out;
}

std::string reference_table(const SessionBlock &s) {
    const ReferenceResult &r = s.reference;
    std::string out = "session " + s.file + "\n";
    // A single count serves for both kinds, as the reference result carries one number for dark
    // and reference scans alike.
    out += "  reference scans     " + std::to_string(r.reference_scan_count) + " dark, " +
           std::to_string(r.reference_scan_count) + " reference\n";
    out += "  window              pixels " + std::to_string(s.first_pixel) + " to " +
           std::to_string(s.last_pixel) + "\n";
    out += "  dark spectrum       " + format_fixed(r.dark_min, 2) + " to " +
           format_fixed(r.dark_max, 2) + "\n";
    out += "  reference spectrum  peak " + format_fixed(r.reference_max, 2) + "\n";
    out += "  codes               " + code_list(r.codes) + "\n";
    // The set is built only for the legend, which wants sorted and unique codes; the line above
    // shows them in their original order.
    return out + legend(std::set<std::uint32_t>(r.codes.begin(), r.codes.end()));
}

// ---- benchtop ---------------------------------------------------------------

// One statistic over the run: a row of the statistics table, an entry of
// every constituent in JSON, a row of the CSV.
struct Statistic {
    const char *key;    // JSON and CSV
    const char *label;  // table
    int decimals;       // table
    // Points into the BenchtopResult, with one value per constituent, so a Statistic must not
    // outlive that result.
    const std::vector<double> *values;
};

// What every format of a benchtop report shows, worked out once.
struct BenchtopView {
    const BenchtopResult &result;
    const BenchtopData &run;
    const SessionBlock &session;
    bool autostop = false;    // the auto-stop decision is available
    std::size_t stop_at = 0;  // the first measurement after which the run may stop; 0: none
    std::vector<Statistic> statistics;

    // An empty auto-stop vector means that no decision was made, which is different from a
    // decision to go on.
    BenchtopView(const BenchtopResult &r, const BenchtopData &b, const SessionBlock &s)
        : result(r), run(b), session(s), autostop(!r.autostop.empty()) {
        // Ends at the first true entry, because stop_at is then no longer 0. For false, false,
        // true it becomes 3, counted from 1 so that 0 is free to mean none.
        for (std::size_t i = 0; i < r.autostop.size() && stop_at == 0; ++i) {
            if (r.autostop[i]) stop_at = i + 1;
        }
        // The order here is the order of table rows, JSON keys and CSV rows alike. The standard
        // deviation gets three decimals in the table, the others two.
        statistics = {{"mean", "mean", 2, &r.means},
                      {"median", "median", 2, &r.medians},
                      {"minimum", "minimum", 2, &r.minima},
                      {"maximum", "maximum", 2, &r.maxima},
                      {"standard_deviation", "std. deviation", 3, &r.standard_deviations}};
    }
    bool outlier(std::size_t i) const { return result.outlier_flags[i] != 0; }
    // Valid only while `autostop` is true, as the vector is empty otherwise; the callers test that
    // first.
    bool stops(std::size_t i) const { return result.autostop[i]; }
};

// To be called only when the result has a hectolitre weight. The unit and grain come from the
// run's input, which must then be present too.
ordered_json hectolitre_json(const BenchtopView &v) {
    ordered_json h;
    h["value"] = json_double(*v.result.hectolitre_weight);
    h["unit"] = v.run.hectolitre_weight->unit;
    h["grain"] = v.run.hectolitre_weight->grain;
    h["volume_used"] = json_double(v.result.volume_used);
    return h;
}

std::string benchtop_json(const BenchtopView &v) {
    ordered_json doc;
    doc["format"] = "orvane/benchtop-results";
    doc["format_version"] = 1;
    doc["file"] = v.run.file;
    doc["session"] = session_json(v.session);
    ordered_json list = ordered_json::array();
    for (std::size_t i = 0; i < v.result.measurements.size(); ++i) {
        ordered_json m = measurement_json(v.result.measurements[i]);
        m["outlier"] = v.outlier(i);
        // Null says that no decision is available, false that the run was not to stop here.
        m["autostop"] = v.autostop ? ordered_json(v.stops(i)) : ordered_json(nullptr);
        list.push_back(m);
    }
    doc["measurements"] = list;
    // Null covers both a run that goes on and one without a decision; the autostop value of each
    // measurement tells the two apart.
    doc["autostop_after"] = v.stop_at > 0 ? ordered_json(v.stop_at) : ordered_json(nullptr);
    ordered_json statistics = ordered_json::array();
    // Turned round against the table and the CSV: one entry per constituent with all statistics as
    // its keys, instead of one row per statistic. Every statistic therefore needs a value for each
    // name of the session.
    for (std::size_t c = 0; c < v.session.names.size(); ++c) {
        ordered_json entry;
        entry["name"] = v.session.names[c];
        for (const Statistic &s : v.statistics) entry[s.key] = json_double((*s.values)[c]);
        statistics.push_back(entry);
    }
    doc["statistics"] = statistics;
    doc["kernel_temperature"] = json_double(v.result.kernel_temperature);
    if (v.result.hectolitre_weight) doc["hectolitre_weight"] = hectolitre_json(v);
    return dump(doc);
}

// The run's own values, the same on every CSV row: the auto-stop decision,
// the kernel temperature, the hectolitre weight and the reference codes.
std::string benchtop_csv_run_fields(const BenchtopView &v) {
    std::string out = "," + (v.stop_at > 0 ? std::to_string(v.stop_at) : std::string()) + "," +
                      format_double(v.result.kernel_temperature);
    if (v.result.hectolitre_weight) {
        const HectolitreData &h = *v.run.hectolitre_weight;
        out += "," + format_double(*v.result.hectolitre_weight) + "," + csv_field(h.unit) + "," +
               csv_field(h.grain) + "," + (h.grain_specific ? "grain" : "default");
    } else {
        // Stands for four empty fields (weight, unit, grain, coefficients), which keeps the
        // reference codes in the last column.
        out += ",,,,";
    }
    return out + "," + csv_codes(v.session.reference.codes) + "\n";
}

// A row per measurement, then a row per statistic (named in the
// measurement column, its values in the percentage columns).
std::string benchtop_csv(const BenchtopView &v) {
    std::string out = "measurement,name,total_milligrams,flow_rate,accepted_scan_count,"
                      "sample_scan_count";
    for (const std::string &n : v.session.names) out += "," + csv_field(n + "_percentage");
    out += ",outlier,autostop,codes,autostop_after,kernel_temperature,hectolitre_weight,"
           "hectolitre_unit,hectolitre_grain,hectolitre_coefficients,reference_codes\n";
    const std::string run_fields = benchtop_csv_run_fields(v);
    for (std::size_t i = 0; i < v.result.measurements.size(); ++i) {
        const MeasurementResult &m = v.result.measurements[i];
        out += std::to_string(i + 1) + "," + csv_field(m.name) + "," +
               format_double(m.total_milligrams) + "," + format_double(m.flow_rate) + "," +
               std::to_string(m.accepted_scan_count) + "," + std::to_string(m.sample_scan_count);
        for (double p : m.percentages) out += "," + format_double(p);
        // Starting with a std::string is what lets + join the text, since two plain literals can't
        // be added. The autostop field stays empty when there is no decision, and v.stops is then
        // not called.
        out += std::string(",") + (v.outlier(i) ? "1" : "0") + "," +
               (v.autostop ? (v.stops(i) ? "1" : "0") : "") + "," + csv_codes(m.codes) +
               run_fields;
    }
    for (const Statistic &s : v.statistics) {
        // The five commas leave the five fields from name to sample_scan_count empty, so that the
        // values fall under the percentage columns. The three commas after them do the same for
        // outlier, autostop and codes.
        out += std::string(s.key) + ",,,,,";
        for (double value : *s.values) out += "," + format_double(value);
        out += ",,," + run_fields;
    }
    return out;
}

// Tells three cases apart: no decision available, a measurement after which the run may stop, or a
// run that goes on. The availability test must come first, because stop_at is 0 in the first case
// as well as in the last.
std::string autostop_line(const BenchtopView &v) {
    if (!v.autostop) {
        return "  auto-stop: not available (needs " + std::to_string(autostop_min_pixels) +
               " pixels or more)\n";
    }
    if (v.stop_at > 0) {
        return "  auto-stop: the run may stop after measurement " + std::to_string(v.stop_at) +
               "\n";
    }
    return "  auto-stop: the run goes on\n";
}

// One row per statistic and one column per constituent, with the decimals each Statistic asks for.
std::string statistics_table(const BenchtopView &v) {
    std::vector<std::string> header = {"statistics"};
    std::vector<bool> right = {false};
    for (const std::string &n : v.session.names) {
        header.push_back(n + " %");
        right.push_back(true);
    }
    Table table(header, right);
    for (const Statistic &s : v.statistics) {
        std::vector<std::string> row = {s.label};
        for (double value : *s.values) row.push_back(format_fixed(value, s.decimals));
        table.add(row);
    }
    return table.render("  ");
}

// Empty when there is no weight, so benchtop_table can append it without asking. When there is
// one, the run's own hectolitre data must be present as well.
std::string hectolitre_line(const BenchtopView &v) {
    if (!v.result.hectolitre_weight) return "";
    const HectolitreData &h = *v.run.hectolitre_weight;
    return "  hectolitre weight   " + format_fixed(*v.result.hectolitre_weight, 2) + " " + h.unit +
           " (" + h.grain + (h.grain_specific ? ", grain coefficients" : ", default coefficients") +
           ")\n";
}

std::string benchtop_table(const BenchtopView &v) {
    std::string out = "benchtop " + v.run.file + "\n" + session_heading(v.session, true);
    // Starts with the reference codes, which the heading shows, so that the legend explains them
    // along with those of the measurements.
    std::set<std::uint32_t> seen(v.session.reference.codes.begin(),
                                 v.session.reference.codes.end());
    Table table = measurement_table(v.session.names, {"outlier", "stop"});
    for (std::size_t i = 0; i < v.result.measurements.size(); ++i) {
        const MeasurementResult &m = v.result.measurements[i];
        table.add(measurement_row(
            m, {v.outlier(i) ? "yes" : "no", v.autostop ? (v.stops(i) ? "yes" : "no") : "-"}));
        seen.insert(m.codes.begin(), m.codes.end());
    }
    out += "\n" + table.render("  ") + "\n" + autostop_line(v);
    out += "\n" + statistics_table(v);
    out += "\n  kernel temperature  " + format_fixed(v.result.kernel_temperature, 2) + "\n";
    return out + hectolitre_line(v) + legend(seen);
}

// ---- diagnostics ------------------------------------------------------------

// One diagnostic test: its value and pass flag at `index` of the results,
// and its admissible range.
struct DiagnosticLine {
    const char *name;
    std::size_t index;
    double low, high;  // NaN: no bound of that side
    // Only a flag of exactly 1 passes; any other value counts as failed. The verdict comes from
    // the result and is not worked out again from the range.
    bool pass(const DiagnosticsResult &result) const { return result.flags[index] == 1; }
    double value(const DiagnosticsResult &result) const { return result.values[index]; }
};

// The one place that ties each test to its value, flag and limits. The first four tests take two
// limits each, so test 3 has limits 6 and 7; the last two have only an upper one, at 8 and 9.
// data.limits thus needs ten entries, and the results six.
std::vector<DiagnosticLine> diagnostic_lines(const DiagnosticsData &data) {
    // NaN marks the missing lower bound. It must be tested with std::isnan, as the table does,
    // because NaN never compares equal, not even to itself.
    const double none = std::nan("");
    return {
        {"temperature_0", 0, data.limits[0], data.limits[1]},
        {"temperature_1", 1, data.limits[2], data.limits[3]},
        {"temperature_2", 2, data.limits[4], data.limits[5]},
        {"level", 3, data.limits[6], data.limits[7]},
        {"deviation", 4, none, data.limits[8]},
        {"noise", 5, none, data.limits[9]},
    };
}

std::string diagnostics_json(const DiagnosticsResult &result, const DiagnosticsData &data) {
    ordered_json doc;
    doc["format"] = "orvane/diagnostics-results";
    doc["format_version"] = 1;
    doc["file"] = data.file;
    ordered_json tests = ordered_json::array();
    for (const DiagnosticLine &l : diagnostic_lines(data)) {
        ordered_json t;
        t["name"] = l.name;
        t["value"] = json_double(l.value(result));
        t["pass"] = l.pass(result);
        tests.push_back(t);
    }
    doc["tests"] = tests;
    return dump(doc);
}

std::string diagnostics_csv(const DiagnosticsResult &result, const DiagnosticsData &data) {
    std::string out = "test,value,pass\n";
    for (const DiagnosticLine &l : diagnostic_lines(data)) {
        out += std::string(l.name) + "," + format_double(l.value(result)) + "," +
               (l.pass(result) ? "1" : "0") + "\n";
    }
    return out;
}

std::string diagnostics_table(const DiagnosticsResult &result, const DiagnosticsData &data) {
    Table table({"test", "value", "admissible", "result"}, {false, true, false, false});
    for (const DiagnosticLine &l : diagnostic_lines(data)) {
        // Only the lower bound is tested, since every test in the list has an upper one. It reads
        // "at most HIGH" or "LOW to HIGH".
        const std::string range = std::isnan(l.low)
                                      ? "at most " + format_general(l.high)
                                      : format_general(l.low) + " to " + format_general(l.high);
        table.add(
            {l.name, format_general(l.value(result)), range, l.pass(result) ? "pass" : "FAIL"});
    }
    return "diagnostics " + data.file + "\n\n" + table.render("  ");
}

// ---- codes ------------------------------------------------------------------

std::string codes_json_document(const std::vector<CodeInfo> &codes) {
    std::vector<std::uint32_t> list;
    for (const CodeInfo &c : codes) list.push_back(c.code);
    ordered_json doc;
    doc["codes"] = codes_json(list);
    return dump(doc);
}

std::string codes_csv(const std::vector<CodeInfo> &codes) {
    std::string out = "code,flag_bit,meaning\n";
    for (const CodeInfo &c : codes) {
        // A code without a flag bit leaves the field empty here, where the table shows "-" and
        // JSON null.
        out += std::to_string(c.code) + "," + (c.bit >= 0 ? std::to_string(c.bit) : "") + "," +
               csv_field(c.meaning) + "\n";
    }
    return out;
}

std::string codes_table(const std::vector<CodeInfo> &codes) {
    Table table({"code", "bit", "meaning"}, {false, true, false});
    for (const CodeInfo &c : codes) {
        table.add({std::to_string(c.code), c.bit >= 0 ? std::to_string(c.bit) : "-", c.meaning});
    }
    return table.render("");
}

}  // namespace

// The table case breaks out of the switch to the return below, so the function returns text on
// every path; the other render functions follow the same pattern. `jobs` matters only for CSV.
std::string render_analysis(const AnalysisReport &report, Format format, unsigned jobs) {
    switch (format) {
    case Format::as_json: return analysis_json(report);
    case Format::as_csv:
        return analysis_csv(report, jobs);
    case Format::table: break;
    }
    return analysis_table(report);
}

// Spares the copying of all rows into one string when those rendered earlier fit: the header comes
// as text and the rows as a pointer. The pointer refers to the report's own vector, so the report
// must stay alive and unchanged while it is used. A null pointer means that the text is already
// complete.
RenderedAnalysis render_analysis_parts(const AnalysisReport &report, Format format,
                                       unsigned jobs) {
    if (format == Format::as_csv) {
        const ConstituentColumns columns = constituent_columns(report);
        if (rows_fit(report, columns)) {
            // Passing false for the comparison columns is right here, because rows_fit rejects a
            // report with a composition.
            return {analysis_csv_header(report.measurements, columns, false), &report.csv_rows};
        }
    }
    return {render_analysis(report, format, jobs), nullptr};
}

std::string render_reference(const SessionBlock &s, const std::vector<double> &pixel_axis,
                             Format format) {
    switch (format) {
    case Format::as_json: return reference_json_document(s);
    case Format::as_csv: return reference_csv(s, pixel_axis);
    case Format::table: break;
    }
    return reference_table(s);
}

std::string render_benchtop(const BenchtopResult &result, const BenchtopData &run,
                            const SessionBlock &session, Format format) {
    // The view refers to the arguments and lives only within this call, so nothing it points to
    // can go away before the text is built.
    const BenchtopView view(result, run, session);
    switch (format) {
    case Format::as_json: return benchtop_json(view);
    case Format::as_csv: return benchtop_csv(view);
    case Format::table: break;
    }
    return benchtop_table(view);
}

std::string render_diagnostics(const DiagnosticsResult &result, const DiagnosticsData &data,
                               Format format) {
    switch (format) {
    case Format::as_json: return diagnostics_json(result, data);
    case Format::as_csv: return diagnostics_csv(result, data);
    case Format::table: break;
    }
    return diagnostics_table(result, data);
}

std::string render_codes(const std::vector<CodeInfo> &codes, Format format) {
    switch (format) {
    case Format::as_json: return codes_json_document(codes);
    case Format::as_csv: return codes_csv(codes);
    case Format::table: break;
    }
    return codes_table(codes);
}

std::string render_version(const std::string &program_version, const std::string &library,
                           Format format) {
    if (format == Format::as_json) {
        ordered_json doc;
        doc["orvane"] = program_version;
        doc["library_version"] = library;
        return dump(doc);
    }
    if (format == Format::as_csv)
        return "orvane,library_version\n" + program_version + "," + library + "\n";
    return "orvane " + program_version + " (library " + library + ")\n";
}

}  // namespace orvane_cli
