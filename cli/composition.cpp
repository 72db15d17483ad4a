/*
 * Reads a composition document into plain structs, compares one measurement with it and renders
 * that comparison as JSON. read_composition_file loads the file and parse_composition checks it,
 * using parse_sample both for the named samples and for the optional benchtop entry.
 * compare_with_known then looks a sample up by name, and known_json must be given the same list of
 * constituent names that the comparison was made with. NaN stands for an unknown value throughout,
 * so gaps pass through the arithmetic without special cases.
 */
#include "composition.h"

#include <cmath>
#include <limits>
#include <set>

#include "records.h"

namespace orvane_cli {
namespace {

// The set of constituents is open: every key but these three counts as one. A new descriptive
// field of a sample must be added here, or it would be read as a reference value.
bool is_constituent_name(const std::string &key) {
    return key != "name" && key != "grain" && key != "milligrams_in_beam";
}

CompositionSample parse_sample(const Node &node, bool named) {
    node.require_object();
    CompositionSample s;
    if (named) {
        s.name = node.at("name").text();
    } else if (const auto name = node.find("name")) {
        s.name = name->text();
    }
    if (const auto grain = node.find("grain")) s.grain = grain->text();
    // The struct starts at 0.0, which would look like a real weight; NaN marks the value as not
    // given.
    s.milligrams_in_beam = std::numeric_limits<double>::quiet_NaN();
    if (const auto mg = node.find("milligrams_in_beam")) {
        const double value = mg->number();
        // NaN is let through as unknown, while 0, -5 and infinity all fail.
        if (!std::isnan(value) && !(value > 0.0 && std::isfinite(value))) {
            mg->fail("not a milligram value (expected a positive number or \"NaN\", found " +
                     describe(mg->value()) + ")");
        }
        s.milligrams_in_beam = value;
    }
    for (auto it = node.value().begin(); it != node.value().end(); ++it) {
        if (!is_constituent_name(it.key())) continue;
        const Node value(it.value(), node.file(), node.child_path(it.key()));
        if (it.key().empty()) value.fail("empty constituent name");
        const double v = value.number();
        // Only infinity is refused here; NaN is stored like a number and makes the error NaN
        // later.
        if (std::isinf(v)) {
            value.fail("not a reference value (expected a finite number or \"NaN\", found " +
                       describe(value.value()) + ")");
        }
        s.values.emplace_back(it.key(), v);
    }
    return s;
}

}  // namespace

CompositionData parse_composition(const Node &document) {
    document_format(document, {composition_format});
    CompositionData data;
    data.file = document.file();
    if (const auto d = document.find("description")) data.description = d->text();
    const Node samples = document.at("samples");
    const std::size_t count = samples.array_size();
    std::set<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        const Node element = samples.element(i);
        CompositionSample s = parse_sample(element, true);
        // second is false when the name is already in the set. Unique names are what let
        // compare_with_known stop at its first match.
        if (!names.insert(s.name).second) {
            element.at("name").fail("sample name given twice (expected each name once, as "
                                    "the measurements are matched by it, found \"" +
                                    printable(s.name) + "\" again)");
        }
        data.samples.push_back(std::move(s));
    }
    if (const auto bench = document.find("benchtop")) {
        data.has_benchtop = true;
        data.benchtop = parse_sample(*bench, false);
    }
    document.finish();
    return data;
}

// Errors are result minus known: 12.5 measured against 12.0 gives 0.5. Without a matching sample,
// found stays false and both lists hold NaN for each name.
KnownComparison compare_with_known(const CompositionData &composition, const std::string &sample,
                                   const std::vector<std::string> &names,
                                   const std::vector<double> &percentages,
                                   double total_milligrams) {
    KnownComparison c;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    c.known.assign(names.size(), nan);
    c.error.assign(names.size(), nan);
    c.known_milligrams = c.milligrams_error = nan;
    for (const CompositionSample &s : composition.samples) {
        if (s.name != sample) continue;
        c.found = true;
        // Testing both lengths leaves the remaining entries NaN when percentages is shorter than
        // names.
        for (std::size_t i = 0; i < names.size() && i < percentages.size(); ++i) {
            for (const auto &[name, value] : s.values) {
                if (name != names[i]) continue;
                c.known[i] = value;
                c.error[i] = percentages[i] - value;
            }
        }
        c.known_milligrams = s.milligrams_in_beam;
        c.milligrams_error = total_milligrams - s.milligrams_in_beam;
        break;
    }
    return c;
}

ordered_json known_json(const std::vector<std::string> &names, const KnownComparison &c) {
    if (!c.found) return nullptr;
    ordered_json j;
    for (std::size_t i = 0; i < names.size(); ++i) {
        j[names[i]] = ordered_json{{"known", json_double(c.known[i])},
                                   {"error", json_double(c.error[i])}};
    }
    j["total_milligrams"] = ordered_json{{"known", json_double(c.known_milligrams)},
                                         {"error", json_double(c.milligrams_error)}};
    return j;
}

CompositionData read_composition_file(const std::string &path) {
    const json document = read_json_file(path);
    return parse_composition(Node(document, path));
}

}  // namespace orvane_cli
