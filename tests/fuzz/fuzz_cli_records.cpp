// The file reader of the command-line host on arbitrary bytes, and the
// library on what it accepts.
//
// The input is up to three documents separated by NUL bytes (which no JSON
// text contains): the file given to the command, then the session file it
// names (for a sample, a benchtop run, or a calibration given to replace a
// session's), then the calibration file a session names. The main document
// is read as the command its "format" selects: a session or sample as
// `orvane analyse`, a calibration as `analyse --calibration` of the session
// that follows, a benchtop run as `orvane benchtop`, a diagnostics file as
// `orvane diagnostics`.
//
// Invariants: a rejected file raises InputError and nothing else, with a
// message of one line of printable text that starts with the file it names;
// an accepted file runs through the library as the commands run it (the
// reference, every sample or benchtop measurement, the diagnostics) without
// a sanitizer report, so the checks of the reader are enough for the
// library's contracts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "evaluate.h"
#include "fuzz_checks.h"
#include "records.h"

namespace {

using namespace orvane_cli;

const std::string main_path = "fuzz/main.json";

std::vector<std::string> split_documents(const std::uint8_t *data, std::size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size && parts.size() <= 3; ++i) {
        if (data[i] == 0) {
            parts.emplace_back();
        } else {
            parts.back().push_back(static_cast<char>(data[i]));
        }
    }
    if (parts.size() > 3) parts.resize(3);
    return parts;
}

// Document `index` as the file `path`; a missing one is a file that cannot
// be read, as the reader reports it.
json document_at(const std::vector<std::string> &parts, std::size_t index,
                 const std::string &path) {
    if (index >= parts.size()) {
        throw InputError(path, "(file)", "cannot be read (No such file or directory)");
    }
    return parse_json_text(parts[index], path);
}

// Every calibration file a session names is document `index`.
class DocumentCalibrations : public CalibrationLoader {
public:
    DocumentCalibrations(const std::vector<std::string> &parts, std::size_t index)
        : parts_(parts), index_(index) {}
    std::shared_ptr<const Calibration> load(const std::string &path) override {
        const json document = document_at(parts_, index_, path);
        return parse_calibration(Node(document, path), true);
    }

private:
    const std::vector<std::string> &parts_;
    std::size_t index_;
};

std::string format_of(const json &document) {
    if (!document.is_object()) return "";
    const auto it = document.find("format");
    return it != document.end() && it->is_string() ? it->get<std::string>() : "";
}

EvaluatedSession evaluated(std::shared_ptr<const SessionData> session) {
    EvaluatedSession e;
    e.session = std::move(session);
    e.reference = evaluate_reference(*e.session);
    return e;
}

void evaluate_all(const EvaluatedSession &session) {
    for (const SampleData &sample : session.session->samples) evaluate_sample(session, sample);
}

void read_and_evaluate(const std::vector<std::string> &parts) {
    const json document = parse_json_text(parts[0], main_path);
    const std::string format = format_of(document);
    const Node node(document, main_path);

    if (format == benchtop_format) {
        const std::string session_path = benchtop_session_path(node);
        DocumentCalibrations calibrations(parts, 2);
        const auto session = load_named_session(node, session_path, [&] {
            const json session_document = document_at(parts, 1, session_path);
            return std::make_shared<const SessionData>(
                parse_session(Node(session_document, session_path), calibrations));
        });
        const BenchtopData run = parse_benchtop(node, *session);
        evaluate_benchtop(evaluated(session), run);
        return;
    }
    if (format == diagnostics_format) {
        evaluate_diagnostics(parse_diagnostics(node));
        return;
    }
    if (format == calibration_format) {
        const auto calibration = parse_calibration(node, true);
        const std::string session_path = "fuzz/session.json";
        DocumentCalibrations calibrations(parts, 2);
        const json session_document = document_at(parts, 1, session_path);
        const auto session = std::make_shared<const SessionData>(
            parse_session(Node(session_document, session_path), calibrations, calibration));
        evaluate_all(evaluated(session));
        return;
    }
    // A session (its calibration file is the next document) or a sample
    // (its session is the next one, the calibration the one after).
    DocumentCalibrations calibrations(parts, format == sample_format ? 2 : 1);
    const SessionSource sessions = [&](const std::string &path, const json *given) {
        if (given != nullptr) {
            return std::make_shared<const SessionData>(
                parse_session(Node(*given, path), calibrations));
        }
        const json session_document = document_at(parts, 1, path);
        return std::make_shared<const SessionData>(
            parse_session(Node(session_document, path), calibrations));
    };
    const AnalysisInput input = read_analysis_input(main_path, document, sessions);
    const EvaluatedSession session = evaluated(input.session);
    if (input.sample) {
        evaluate_sample(session, *input.sample);
    } else {
        evaluate_all(session);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::vector<std::string> parts = split_documents(data, size);
    try {
        read_and_evaluate(parts);
    } catch (const InputError &e) {
        const std::string message = e.what();
        FUZZ_CHECK(!message.empty(), "an empty message");
        // The message names the file first, escaped like any text from a file.
        const std::string file = printable(e.file(), e.file().size());
        FUZZ_CHECK(message.rfind(file + ": ", 0) == 0, "message does not start with %s: %s",
                   file.c_str(), message.c_str());
        for (std::size_t i = 0; i < message.size(); ++i) {
            const auto ch = static_cast<unsigned char>(message[i]);
            FUZZ_CHECK(ch >= 0x20 && ch < 0x7f, "byte %02x at %zu of the message: %s", ch, i,
                       message.c_str());
        }
    }
    return 0;
}
