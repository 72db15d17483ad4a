#include "report.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "codes_text.h"

namespace orvane_cli {

namespace {

// Columns aligned on their widest cell; numeric columns to the right.
class Table {
public:
    Table(std::vector<std::string> header, std::vector<bool> right)
        : header_(std::move(header)), right_(std::move(right)) {}
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

    std::string render(const std::string &indent) const {
        std::vector<std::size_t> width(header_.size(), 0);
        auto measure = [&](const std::vector<std::string> &row) {
            for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
        };
        measure(header_);
        for (const auto &row : rows_) measure(row);
        std::string out;
        auto line = [&](const std::vector<std::string> &row) {
            std::string text = indent;
            for (std::size_t i = 0; i < row.size(); ++i) {
                const std::string pad(width[i] - row[i].size(), ' ');
                if (i > 0) text += "  ";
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

std::string code_list(const std::vector<std::uint32_t> &codes) {
    if (codes.empty()) return "-";
    std::string out;
    for (std::uint32_t code : codes) out += (out.empty() ? "" : " ") + std::to_string(code);
    return out;
}

// The meaning of every code that occurs, once, in ascending order.
std::string legend(const std::set<std::uint32_t> &codes) {
    if (codes.empty()) return "";
    std::string out = "\ncodes\n";
    for (std::uint32_t code : codes) {
        out += "  " + std::to_string(code) + "  " + code_info(code).meaning + "\n";
    }
    return out;
}

ordered_json codes_json(const std::vector<std::uint32_t> &codes) {
    ordered_json list = ordered_json::array();
    for (std::uint32_t code : codes) {
        const CodeInfo info = code_info(code);
        ordered_json entry;
        entry["code"] = code;
        entry["flag_bit"] = info.bit >= 0 ? ordered_json(info.bit) : ordered_json(nullptr);
        entry["meaning"] = info.meaning;
        list.push_back(entry);
    }
    return list;
}

ordered_json doubles_json(const std::vector<double> &values) {
    ordered_json list = ordered_json::array();
    for (double v : values) list.push_back(json_double(v));
    return list;
}

std::string dump(const ordered_json &document) { return document.dump(2) + "\n"; }

std::string sample_label(const MeasurementResult &m) { return m.name; }

std::string accepted(const MeasurementResult &m) {
    return std::to_string(m.accepted_scan_count) + "/" + std::to_string(m.sample_scan_count);
}

ordered_json reference_json(const SessionBlock &s) {
    ordered_json r;
    r["reference_scan_count"] = s.reference.reference_scan_count;
    r["dark_min"] = json_double(s.reference.dark_min);
    r["dark_max"] = json_double(s.reference.dark_max);
    r["reference_max"] = json_double(s.reference.reference_max);
    r["codes"] = codes_json(s.reference.codes);
    return r;
}

ordered_json session_json(const SessionBlock &s) {
    ordered_json j;
    j["file"] = s.file;
    j["calibration"] = s.calibration_file;
    j["method"] = s.method;
    j["reference"] = reference_json(s);
    return j;
}

ordered_json measurement_json(const MeasurementResult &m) {
    ordered_json j;
    j["file"] = m.file;
    if (!m.path.empty()) j["where"] = m.path;
    j["name"] = m.name;
    j["method"] = m.method;
    j["total_milligrams"] = json_double(m.total_milligrams);
    j["flow_rate"] = json_double(m.flow_rate);
    j["sample_scan_count"] = m.sample_scan_count;
    j["accepted_scan_count"] = m.accepted_scan_count;
    j["accepted_scan_percentage"] = json_double(m.accepted_scan_percentage);
    ordered_json constituents = ordered_json::array();
    for (std::size_t i = 0; i < m.names.size(); ++i) {
        ordered_json c;
        c["name"] = m.names[i];
        c["percentage"] = json_double(m.percentages[i]);
        c["milligrams"] = json_double(m.milligrams[i]);
        constituents.push_back(c);
    }
    j["constituents"] = constituents;
    j["codes"] = codes_json(m.codes);
    if (m.scan_results) {
        ordered_json rows = ordered_json::array();
        const std::size_t c = m.names.size();
        for (std::size_t r = 0; r < m.scan_rows; ++r) {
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

std::string names_key(const std::vector<std::string> &names) {
    std::string key;
    for (const std::string &n : names) key += n + "\n";
    return key;
}

}  // namespace

std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char ch : text) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return out + "\"";
}

SessionBlock session_block(const EvaluatedSession &evaluated) {
    const SessionData &s = *evaluated.session;
    const CalibrationData &c = s.calibration->data();
    SessionBlock b;
    b.file = s.file;
    b.calibration_file = c.where.empty() ? c.file : c.file + " (" + c.where + ")";
    b.method = c.method;
    b.names = c.result_names();
    b.first_pixel = s.instrument.first_pixel;
    b.last_pixel = s.instrument.last_pixel;
    b.reference = evaluated.reference;
    return b;
}

// The known composition of a block's samples and the errors of the results.
std::string known_table(const AnalysisReport &report, const SessionBlock &s,
                        const std::vector<std::size_t> &measurements) {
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
        const KnownComparison c = compare_with_known(*report.composition, m.name, m.names,
                                                     m.percentages, m.total_milligrams);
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
    const std::string title = "\n  known composition (" + report.composition->file +
                              "), error = result - known:\n";
    if (rows == 0) return title + "  no sample of this session is in it\n";
    return title + table.render("  ");
}

std::string render_analysis(const AnalysisReport &report, Format format) {
    const auto &ms = report.measurements;
    if (format == Format::as_json) {
        ordered_json doc;
        doc["format"] = "orvane/analysis-results";
        doc["format_version"] = 1;
        doc["library_version"] = report.library_version;
        ordered_json sessions = ordered_json::array();
        for (const SessionBlock &s : report.sessions) sessions.push_back(session_json(s));
        doc["sessions"] = sessions;
        ordered_json measurements = ordered_json::array();
        for (std::size_t i = 0; i < ms.size(); ++i) {
            ordered_json m = measurement_json(ms[i]);
            m["session"] = report.sessions[report.measurement_session[i]].file;
            if (report.composition) {
                m["known"] = known_json(ms[i].names, compare_with_known(
                    *report.composition, ms[i].name, ms[i].names, ms[i].percentages,
                    ms[i].total_milligrams));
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
    if (format == Format::as_csv) {
        // Constituent columns by name when every measurement has the same
        // constituents, else numbered.
        bool same = true;
        std::size_t widest = 0;
        for (const auto &m : ms) {
            same = same && names_key(m.names) == names_key(ms.front().names);
            widest = std::max(widest, m.names.size());
        }
        std::string out = "file,where,name,session,method,total_milligrams,flow_rate,"
                          "sample_scan_count,accepted_scan_count,accepted_scan_percentage";
        for (std::size_t i = 0; i < widest; ++i) {
            if (same) {
                out += "," + csv_field(ms.front().names[i] + "_percentage") + "," +
                       csv_field(ms.front().names[i] + "_milligrams");
            } else {
                const std::string k = std::to_string(i + 1);
                out += ",constituent_" + k + ",percentage_" + k + ",milligrams_" + k;
            }
        }
        out += ",codes,reference_codes";
        if (report.composition) {
            for (std::size_t i = 0; i < widest; ++i) {
                const std::string n = same ? ms.front().names[i] : "constituent_" + std::to_string(i + 1);
                out += "," + csv_field(n + "_known") + "," + csv_field(n + "_error");
            }
            out += ",total_milligrams_known,total_milligrams_error";
        }
        out += "\n";
        for (std::size_t i = 0; i < ms.size(); ++i) {
            const MeasurementResult &m = ms[i];
            const SessionBlock &s = report.sessions[report.measurement_session[i]];
            out += csv_field(m.file) + "," + csv_field(m.path) + "," + csv_field(m.name) + "," +
                   csv_field(s.file) + "," + m.method + "," + format_double(m.total_milligrams) +
                   "," + format_double(m.flow_rate) + "," + std::to_string(m.sample_scan_count) +
                   "," + std::to_string(m.accepted_scan_count) + "," +
                   format_double(m.accepted_scan_percentage);
            for (std::size_t k = 0; k < widest; ++k) {
                const bool has = k < m.names.size();
                if (!same) out += "," + (has ? csv_field(m.names[k]) : std::string());
                out += "," + (has ? format_double(m.percentages[k]) : std::string());
                out += "," + (has ? format_double(m.milligrams[k]) : std::string());
            }
            out += "," + (m.codes.empty() ? std::string() : code_list(m.codes));
            out += "," + (s.reference.codes.empty() ? std::string() : code_list(s.reference.codes));
            if (report.composition) {
                const KnownComparison c = compare_with_known(*report.composition, m.name, m.names,
                                                             m.percentages, m.total_milligrams);
                for (std::size_t k = 0; k < widest; ++k) {
                    const bool has = c.found && k < m.names.size();
                    out += "," + (has ? format_double(c.known[k]) : std::string());
                    out += "," + (has ? format_double(c.error[k]) : std::string());
                }
                out += "," + (c.found ? format_double(c.known_milligrams) : std::string());
                out += "," + (c.found ? format_double(c.milligrams_error) : std::string());
            }
            out += "\n";
        }
        return out;
    }

    std::string out = "orvane " + report.library_version + "\n";
    std::set<std::uint32_t> seen;
    std::vector<bool> shown(report.sessions.size(), false);
    std::size_t with_codes = 0;
    for (const AnalysisReport::Block &block : report.blocks) {
        const SessionBlock &s = report.sessions[block.session];
        out += "\n" + session_heading(s, !shown[block.session]);
        if (!shown[block.session]) seen.insert(s.reference.codes.begin(), s.reference.codes.end());
        shown[block.session] = true;
        if (block.measurements.empty()) {
            out += "  no samples\n";
            continue;
        }
        Table table = measurement_table(s.names, {});
        for (std::size_t i : block.measurements) {
            table.add(measurement_row(ms[i], {}));
            seen.insert(ms[i].codes.begin(), ms[i].codes.end());
            with_codes += ms[i].codes.empty() ? 0 : 1;
        }
        out += "\n" + table.render("  ");
        if (report.composition) out += known_table(report, s, block.measurements);
    }
    out += legend(seen);
    out += "\n" + std::to_string(ms.size()) + (ms.size() == 1 ? " measurement, " : " measurements, ") +
           std::to_string(with_codes) + " with codes";
    if (!report.rejected.empty()) {
        out += "; " + std::to_string(report.rejected.size()) +
               (report.rejected.size() == 1 ? " file" : " files") + " not evaluated:";
        for (const Rejected &r : report.rejected) out += " " + r.file;
    }
    return out + "\n";
}

std::string render_reference(const SessionBlock &s, const std::vector<double> &pixel_axis,
                             Format format) {
    const ReferenceResult &r = s.reference;
    if (format == Format::as_json) {
        ordered_json doc;
        doc["format"] = "orvane/reference-results";
        doc["format_version"] = 1;
        doc["file"] = s.file;
        doc["first_pixel"] = s.first_pixel;
        doc["last_pixel"] = s.last_pixel;
        ordered_json ref = reference_json(s);
        ref["dark_spectrum"] = doubles_json(r.dark_spectrum);
        ref["reference_spectrum"] = doubles_json(r.reference_spectrum);
        doc["reference"] = ref;
        return dump(doc);
    }
    if (format == Format::as_csv) {
        std::string out = "pixel,pixel_axis,dark_spectrum,reference_spectrum\n";
        for (std::size_t p = 0; p < r.dark_spectrum.size(); ++p) {
            out += std::to_string(p + 1) + "," + format_double(pixel_axis[p]) + "," +
                   format_double(r.dark_spectrum[p]) + "," + format_double(r.reference_spectrum[p]) +
                   "\n";
        }
        return out;
    }
    std::string out = "session " + s.file + "\n";
    out += "  reference scans     " + std::to_string(r.reference_scan_count) + " dark, " +
           std::to_string(r.reference_scan_count) + " reference\n";
    out += "  window              pixels " + std::to_string(s.first_pixel) + " to " +
           std::to_string(s.last_pixel) + "\n";
    out += "  dark spectrum       " + format_fixed(r.dark_min, 2) + " to " +
           format_fixed(r.dark_max, 2) + "\n";
    out += "  reference spectrum  peak " + format_fixed(r.reference_max, 2) + "\n";
    out += "  codes               " + code_list(r.codes) + "\n";
    return out + legend(std::set<std::uint32_t>(r.codes.begin(), r.codes.end()));
}

std::string render_benchtop(const BenchtopResult &result, const BenchtopData &run,
                            const SessionBlock &session, Format format) {
    const auto &ms = result.measurements;
    const bool autostop = !result.autostop.empty();
    std::size_t stop_at = 0;  // the first measurement after which the run may stop
    for (std::size_t i = 0; i < result.autostop.size() && stop_at == 0; ++i) {
        if (result.autostop[i]) stop_at = i + 1;
    }
    const std::vector<std::string> &names = session.names;
    const std::vector<const std::vector<double> *> stats = {
        &result.means, &result.medians, &result.minima, &result.maxima,
        &result.standard_deviations};
    const std::vector<std::string> stat_names = {"mean", "median", "minimum", "maximum",
                                                 "standard_deviation"};
    if (format == Format::as_json) {
        ordered_json doc;
        doc["format"] = "orvane/benchtop-results";
        doc["format_version"] = 1;
        doc["file"] = run.file;
        doc["session"] = session_json(session);
        ordered_json list = ordered_json::array();
        for (std::size_t i = 0; i < ms.size(); ++i) {
            ordered_json m = measurement_json(ms[i]);
            m["outlier"] = result.outlier_flags[i] != 0;
            m["autostop"] = autostop ? ordered_json(bool(result.autostop[i])) : ordered_json(nullptr);
            list.push_back(m);
        }
        doc["measurements"] = list;
        doc["autostop_after"] = stop_at > 0 ? ordered_json(stop_at) : ordered_json(nullptr);
        ordered_json statistics = ordered_json::array();
        for (std::size_t c = 0; c < names.size(); ++c) {
            ordered_json entry;
            entry["name"] = names[c];
            for (std::size_t k = 0; k < stats.size(); ++k) {
                entry[stat_names[k]] = json_double((*stats[k])[c]);
            }
            statistics.push_back(entry);
        }
        doc["statistics"] = statistics;
        doc["kernel_temperature"] = json_double(result.kernel_temperature);
        if (result.hectolitre_weight) {
            ordered_json h;
            h["value"] = json_double(*result.hectolitre_weight);
            h["unit"] = run.hectolitre_weight->unit;
            h["grain"] = run.hectolitre_weight->grain;
            h["volume_used"] = json_double(result.volume_used);
            doc["hectolitre_weight"] = h;
        }
        return dump(doc);
    }
    if (format == Format::as_csv) {
        std::string out = "measurement,name,total_milligrams,flow_rate,accepted_scan_count,"
                          "sample_scan_count";
        for (const std::string &n : names) out += "," + csv_field(n + "_percentage");
        out += ",outlier,autostop,codes\n";
        for (std::size_t i = 0; i < ms.size(); ++i) {
            const MeasurementResult &m = ms[i];
            out += std::to_string(i + 1) + "," + csv_field(m.name) + "," +
                   format_double(m.total_milligrams) + "," + format_double(m.flow_rate) + "," +
                   std::to_string(m.accepted_scan_count) + "," +
                   std::to_string(m.sample_scan_count);
            for (double p : m.percentages) out += "," + format_double(p);
            out += std::string(",") + (result.outlier_flags[i] ? "1" : "0") + "," +
                   (autostop ? (result.autostop[i] ? "1" : "0") : "") + "," +
                   (m.codes.empty() ? std::string() : code_list(m.codes)) + "\n";
        }
        return out;
    }

    std::string out = "benchtop " + run.file + "\n" + session_heading(session, true);
    std::set<std::uint32_t> seen(session.reference.codes.begin(), session.reference.codes.end());
    Table table = measurement_table(names, {"outlier", "stop"});
    for (std::size_t i = 0; i < ms.size(); ++i) {
        table.add(measurement_row(
            ms[i], {result.outlier_flags[i] ? "yes" : "no",
                    autostop ? (result.autostop[i] ? "yes" : "no") : "-"}));
        seen.insert(ms[i].codes.begin(), ms[i].codes.end());
    }
    out += "\n" + table.render("  ");
    if (!autostop) {
        out += "\n  auto-stop: not available (needs " + std::to_string(autostop_min_pixels) +
               " pixels or more)\n";
    } else if (stop_at > 0) {
        out += "\n  auto-stop: the run may stop after measurement " + std::to_string(stop_at) + "\n";
    } else {
        out += "\n  auto-stop: the run goes on\n";
    }
    std::vector<std::string> header = {"statistics"};
    std::vector<bool> right = {false};
    for (const std::string &n : names) {
        header.push_back(n + " %");
        right.push_back(true);
    }
    Table st(header, right);
    for (std::size_t k = 0; k < stats.size(); ++k) {
        std::vector<std::string> row = {k == 4 ? "std. deviation" : stat_names[k]};
        for (double v : *stats[k]) row.push_back(format_fixed(v, k == 4 ? 3 : 2));
        st.add(row);
    }
    out += "\n" + st.render("  ");
    out += "\n  kernel temperature  " + format_fixed(result.kernel_temperature, 2) + "\n";
    if (result.hectolitre_weight) {
        const HectolitreData &h = *run.hectolitre_weight;
        out += "  hectolitre weight   " + format_fixed(*result.hectolitre_weight, 2) + " " +
               h.unit + " (" + h.grain + (h.grain_specific ? ", grain coefficients" : ", default coefficients") +
               ")\n";
    }
    return out + legend(seen);
}

std::string render_diagnostics(const DiagnosticsResult &result, const DiagnosticsData &data,
                               Format format) {
    struct Line {
        const char *name;
        std::size_t flag, value;
        double low, high;  // NaN: no bound of that side
    };
    const double none = std::nan("");
    const std::vector<Line> lines = {
        {"temperature_0", 0, 0, data.limits[0], data.limits[1]},
        {"temperature_1", 1, 1, data.limits[2], data.limits[3]},
        {"temperature_2", 2, 2, data.limits[4], data.limits[5]},
        {"level", 3, 3, data.limits[6], data.limits[7]},
        {"deviation", 4, 4, none, data.limits[8]},
        {"noise", 5, 5, none, data.limits[9]},
    };
    if (format == Format::as_json) {
        ordered_json doc;
        doc["format"] = "orvane/diagnostics-results";
        doc["format_version"] = 1;
        doc["file"] = data.file;
        ordered_json tests = ordered_json::array();
        for (const Line &l : lines) {
            ordered_json t;
            t["name"] = l.name;
            t["value"] = json_double(result.values[l.value]);
            t["pass"] = result.flags[l.flag] == 1;
            tests.push_back(t);
        }
        doc["tests"] = tests;
        return dump(doc);
    }
    if (format == Format::as_csv) {
        std::string out = "test,value,pass\n";
        for (const Line &l : lines) {
            out += std::string(l.name) + "," + format_double(result.values[l.value]) + "," +
                   (result.flags[l.flag] == 1 ? "1" : "0") + "\n";
        }
        return out;
    }
    Table table({"test", "value", "admissible", "result"}, {false, true, false, false});
    for (const Line &l : lines) {
        std::string range = std::isnan(l.low) ? "at most " + format_general(l.high)
                                              : format_general(l.low) + " to " + format_general(l.high);
        table.add({l.name, format_general(result.values[l.value]), range,
                   result.flags[l.flag] == 1 ? "pass" : "FAIL"});
    }
    return "diagnostics " + data.file + "\n\n" + table.render("  ");
}

std::string render_codes(Format format) {
    const std::vector<CodeInfo> codes = all_codes();
    if (format == Format::as_json) {
        std::vector<std::uint32_t> list;
        for (const CodeInfo &c : codes) list.push_back(c.code);
        ordered_json doc;
        doc["codes"] = codes_json(list);
        return dump(doc);
    }
    if (format == Format::as_csv) {
        std::string out = "code,flag_bit,meaning\n";
        for (const CodeInfo &c : codes) {
            out += std::to_string(c.code) + "," + (c.bit >= 0 ? std::to_string(c.bit) : "") + "," +
                   csv_field(c.meaning) + "\n";
        }
        return out;
    }
    Table table({"code", "bit", "meaning"}, {false, true, false});
    for (const CodeInfo &c : codes) {
        table.add({std::to_string(c.code), c.bit >= 0 ? std::to_string(c.bit) : "-", c.meaning});
    }
    return table.render("");
}

std::string render_version(const std::string &program_version, const std::string &library,
                           Format format) {
    if (format == Format::as_json) {
        ordered_json doc;
        doc["orvane"] = program_version;
        doc["library_version"] = library;
        return dump(doc);
    }
    if (format == Format::as_csv) return "orvane,library_version\n" + program_version + "," + library + "\n";
    return "orvane " + program_version + " (library " + library + ")\n";
}

}  // namespace orvane_cli
