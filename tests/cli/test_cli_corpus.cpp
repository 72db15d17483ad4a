// The malformed-file corpus: every file breaks one rule of the formats and
// gets exactly its one-line message from the reading layer; the valid base
// files are accepted. The tests run in the corpus directory, so messages
// name the files as the corpus lists them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "records.h"

using namespace orvane_cli;

namespace {

struct Case {
    std::string file, kind, expected;
};

std::vector<Case> corpus_cases() {
    std::ifstream in(std::string(ORVANE_CLI_CORPUS) + "/expected.tsv");
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
        cases.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return cases;
}

// A session as `analyse` reads it: a bad sample leaves out that sample.
std::shared_ptr<const SessionData> plain_session(const std::string &path, const json *document,
                                                 std::shared_ptr<const Calibration> calibration) {
    PlainCalibrationLoader calibrations;
    const BadSamples keep = BadSamples::keep_good_samples;
    if (document) {
        return std::make_shared<const SessionData>(
            parse_session(Node(*document, path), calibrations, calibration, keep));
    }
    return std::make_shared<const SessionData>(
        read_session_file(path, calibrations, calibration, keep));
}

// Reads `file` as the command for `kind` does (see make_corpus.py); the
// message of the first problem, or "" when the file is accepted.
std::string problem_of(const std::string &kind, const std::string &file) {
    try {
        if (kind == "session" || kind == "sample" || kind == "partial_session") {
            const json document = read_json_file(file);
            const AnalysisInput input =
                read_analysis_input(file, document, [](const std::string &path, const json *doc) {
                    return plain_session(path, doc, nullptr);
                });
            // A session with good and bad samples: the good ones are
            // evaluated, each bad one gets its line.
            const auto &left_out = input.session->rejected_samples;
            if (kind == "partial_session") {
                if (left_out.empty() || input.session->samples.empty()) return "not partial";
                return left_out.front().what();
            }
            if (!left_out.empty()) return "partial";
        } else if (kind == "calibration") {
            plain_session("base_session.json", nullptr, read_calibration_file(file));
        } else if (kind == "benchtop") {
            const json document = read_json_file(file);
            const Node node(document, file);
            const std::string session_path = benchtop_session_path(node);
            const auto session = load_named_session(
                node, session_path, [&] { return plain_session(session_path, nullptr, nullptr); });
            parse_benchtop(node, *session);
        } else if (kind == "diagnostics") {
            const json document = read_json_file(file);
            parse_diagnostics(Node(document, file));
        } else {
            return "unknown kind " + kind;
        }
    } catch (const InputError &e) {
        return e.what();
    }
    return "";
}

TEST(Corpus, EveryMalformedFileGetsItsOneLineMessage) {
    const std::vector<Case> cases = corpus_cases();
    ASSERT_GE(cases.size(), 30u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string problem = problem_of(c.kind, c.file);
        EXPECT_EQ(problem, c.expected);
        EXPECT_EQ(problem.find('\n'), std::string::npos);
    }
}

TEST(Corpus, BaseFilesAreAccepted) {
    const std::vector<std::pair<std::string, std::string>> bases = {
        {"session", "base_session.json"},         {"sample", "base_sample.json"},
        {"calibration", "base_calibration_sbc.json"}, {"calibration", "base_calibration_gpr.json"},
        {"benchtop", "base_benchtop.json"},       {"diagnostics", "base_diagnostics.json"}};
    for (const auto &[kind, file] : bases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(problem_of(kind, file), "");
    }
}

}  // namespace
