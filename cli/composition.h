// Composition files ("format": "orvane/composition"): the laboratory's
// reference values of measured samples, matched to the measurements by
// sample name. Read and checked here so that the program and the front ends
// built on liborvane_host accept and refuse the same files.
#ifndef ORVANE_CLI_COMPOSITION_H
#define ORVANE_CLI_COMPOSITION_H

#include <string>
#include <utility>
#include <vector>

#include "json_io.h"

namespace orvane_cli {

inline constexpr const char *composition_format = "orvane/composition";

struct CompositionSample {
    std::string name;
    std::string grain;                 // "" when not given
    double milligrams_in_beam = 0.0;   // NaN when not given
    // Reference values by constituent name (in name order); NaN: not known.
    std::vector<std::pair<std::string, double>> values;
};

struct CompositionData {
    std::string file;
    std::string description;
    std::vector<CompositionSample> samples;
    bool has_benchtop = false;
    CompositionSample benchtop;        // the sample of a benchtop run
};

// Checks a parsed composition document; every problem is an InputError.
CompositionData parse_composition(const Node &document);
CompositionData read_composition_file(const std::string &path);

// One result beside its known values: for each constituent the known value
// and the error (result - known), NaN where the composition has no value;
// the total milligrams against milligrams_in_beam. found is false when the
// composition has no entry for the sample.
struct KnownComparison {
    bool found = false;
    std::vector<double> known, error;
    double known_milligrams = 0.0, milligrams_error = 0.0;
};
KnownComparison compare_with_known(const CompositionData &composition, const std::string &sample,
                                   const std::vector<std::string> &names,
                                   const std::vector<double> &percentages,
                                   double total_milligrams);
// The comparison as the JSON field "known" of a measurement: null without an
// entry, else {"protein": {"known": x, "error": e}, ..., "total_milligrams": {...}}.
ordered_json known_json(const std::vector<std::string> &names, const KnownComparison &c);

}  // namespace orvane_cli

#endif
