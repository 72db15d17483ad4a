// The program end to end: exit statuses, the malformed-file corpus through
// the commands, atomic output, batch results independent of --jobs, and the
// golden output of the bundled examples.
#include <gtest/gtest.h>
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_io.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh empty directory, removed with the object.
struct TempDir {
    fs::path path;
    TempDir() {
#if defined(_WIN32)
        static unsigned made = 0;
        for (;;) {
            path = fs::temp_directory_path() / ("orvane-cli-" + std::to_string(GetCurrentProcessId()) +
                                                "-" + std::to_string(made++));
            if (fs::create_directory(path)) break;
        }
#else
        std::string pattern = (fs::temp_directory_path() / "orvane-cli-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
#endif
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(path)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

#if defined(_WIN32)
// One argument of a Windows command line, quoted the way the C runtime
// splits it again into argv.
std::string quoted(const std::string &argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string text = "\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == '\\') ++i, ++backslashes;
        if (i == argument.size()) {
            text.append(backslashes * 2, '\\');
            break;
        }
        if (argument[i] == '"') {
            text.append(backslashes * 2 + 1, '\\');
        } else {
            text.append(backslashes, '\\');
        }
        text.push_back(argument[i]);
    }
    return text + "\"";
}

using Child = HANDLE;  // the process; 0 when it could not be started

// Starts the program with `args` in `directory`, its standard output and
// error going to `out` and `err` (files, not a console, so no progress line
// is drawn) and its standard input from `in` when given (else from NUL).
// `own_group` starts it in a process group of its own, which a console
// control event can be sent to.
Child start(const std::vector<std::string> &args, const fs::path &directory, const fs::path &out,
            const fs::path &err, const fs::path &in = {}, bool own_group = false) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto create = [&](const fs::path &path) {
        return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    const HANDLE out_file = create(out), err_file = create(err);
    const HANDLE in_file =
        CreateFileW(in.empty() ? L"NUL" : in.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string command_line = quoted(ORVANE_CLI_PROGRAM);
    for (const std::string &a : args) command_line += " " + quoted(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_file;
    startup.hStdOutput = out_file;
    startup.hStdError = err_file;
    PROCESS_INFORMATION process{};
    const std::string working = directory.string();
    Child child = nullptr;
    if (out_file != INVALID_HANDLE_VALUE && err_file != INVALID_HANDLE_VALUE &&
        in_file != INVALID_HANDLE_VALUE &&
        CreateProcessA(ORVANE_CLI_PROGRAM, command_line.data(), nullptr, nullptr, TRUE,
                       own_group ? CREATE_NEW_PROCESS_GROUP : 0, nullptr, working.c_str(),
                       &startup, &process)) {
        CloseHandle(process.hThread);
        child = process.hProcess;
    }
    for (const HANDLE h : {out_file, err_file, in_file}) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    return child;
}

// The exit status of the program (127 when it could not be started).
int wait_for(Child child) {
    if (!child) return 127;
    WaitForSingleObject(child, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child, &code);
    CloseHandle(child);
    return static_cast<int>(code);
}

// Whether the program has ended (its status is still to be waited for).
bool has_ended(Child child) { return !child || WaitForSingleObject(child, 0) != WAIT_TIMEOUT; }
#else
using Child = pid_t;

// Starts the program with `args` in `directory`, its standard output and
// error going to `out` and `err` (files, not a terminal, so no progress line
// is drawn) and its standard input from `in` when given. `own_group` is for
// Windows, where it starts the program in a process group of its own.
Child start(const std::vector<std::string> &args, const fs::path &directory, const fs::path &out,
            const fs::path &err, const fs::path &in = {}, bool own_group = false) {
    (void)own_group;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) {
            ::_exit(126);
        }
        if (!in.empty() && !std::freopen(in.c_str(), "r", stdin)) ::_exit(126);
        std::vector<char *> argv;
        std::string program = ORVANE_CLI_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string &a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// The exit status of the program, 128 + the signal when a signal ended it.
int wait_for(Child pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the program has ended (its status is still to be waited for).
bool has_ended(Child pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}
#endif

// Runs the program with `args` in `directory`, standard input from `in`
// when given.
Outcome run(const std::vector<std::string> &args, const fs::path &directory = ORVANE_SOURCE_DIR,
            const fs::path &in = {}) {
    TempDir capture;
    const fs::path out = capture.path / "out", err = capture.path / "err";
    Outcome r;
    r.status = wait_for(start(args, directory, out, err, in));
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

std::vector<std::string> split_tabs(const std::string &line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

std::vector<std::vector<std::string>> tsv(const fs::path &path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') rows.push_back(split_tabs(line));
    }
    return rows;
}

// The command line that reads a corpus file of a kind (see make_corpus.py).
std::vector<std::string> corpus_command(const std::string &kind, const std::string &file) {
    if (kind == "calibration") return {"analyse", "base_session.json", "--calibration", file};
    if (kind == "benchtop") return {"benchtop", file};
    if (kind == "diagnostics") return {"diagnostics", file};
    return {"analyse", file};
}

TEST(EndToEnd, ExitStatuses) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char *in_output;  // text the results must hold
    } cases[] = {
        {{"codes"}, 0, "30200"},
        {{"version"}, 0, "orvane 2.2.0 (library 2.2.0)"},
        {{"--version"}, 0, "orvane 2.2.0"},
        {{"--help"}, 0, "analyse"},
        {{"analyse", "examples/data/archive/wheat-21.json"}, 0, "wheat-21"},
        {{"analyze", "examples/data/archive/wheat-21.json"}, 0, "wheat-21"},
        {{"reference", "examples/data/session.json"}, 0, "reference spectrum"},
        {{"diagnostics", "examples/data/diagnostics.json"}, 0, "noise"},
        {{"benchtop", "examples/data/benchtop.json"}, 0, "hectolitre weight"},
        // The lamp drift of barley-17 and the blocked cell of wheat-24.
        {{"analyse", "examples/data/session.json"}, 1, "10610"},
        {{"analyse", "examples/data/archive"}, 1, "80000"},
        {{}, 1, "barley-17"},
        {{"analyse"}, 2, ""},
        {{"analyse", "examples/data/session.json", "--jobs", "0"}, 2, ""},
        {{"analyse", "--json", "--csv", "examples/data/session.json"}, 2, ""},
        {{"--bogus"}, 2, ""},
        {{"reference"}, 2, ""},
        {{"analyse", "no/such/file.json"}, 2, ""},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.in_output), std::string::npos) << r.out;
        if (c.status != 2) {
            EXPECT_EQ(r.err, "");
        }
        if (c.status == 2) {
            EXPECT_EQ(r.out, "");
            // One line for the problem.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

TEST(EndToEnd, EveryMalformedFileIsRefusedWithItsLine) {
    const auto cases = tsv(fs::path(ORVANE_CLI_CORPUS) / "expected.tsv");
    ASSERT_GE(cases.size(), 30u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        TempDir target;
        std::vector<std::string> args = corpus_command(c[1], c[0]);
        args.insert(args.end(), {"--out", (target.path / "results.json").string()});
        const Outcome r = run(args, ORVANE_CLI_CORPUS);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c[2] + "\n");
        // No output file, and no temporary file left behind; a session with
        // good samples besides the bad one has the good ones evaluated.
        const bool partial = c[1] == "partial_session";
        EXPECT_EQ(target.entries(), partial ? std::vector<std::string>{"results.json"}
                                            : std::vector<std::string>{});
    }
}

TEST(EndToEnd, OutputFileIsReplacedInOneStep) {
    TempDir dir;
    const fs::path out = dir.path / "results.json";
    std::ofstream(out, std::ios::binary) << "old results\n";
    const std::vector<std::string> session = {"analyse", "examples/data/session.json", "--json"};

    // A failed run leaves the old file as it was.
    std::vector<std::string> bad = {"analyse", "tests/cli/corpus/truncated.json", "--json",
                                    "--out", out.string()};
    EXPECT_EQ(run(bad).status, 2);
    EXPECT_EQ(slurp(out), "old results\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"results.json"});

    // A good run replaces it with exactly what it would print.
    std::vector<std::string> good = session;
    good.insert(good.end(), {"--out", out.string()});
    const Outcome written = run(good);
    EXPECT_EQ(written.status, 1);
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(slurp(out), run(session).out);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"results.json"});
    // With the permissions of a new file, not those of a private temporary.
    EXPECT_NE(fs::status(out).permissions() & fs::perms::others_read, fs::perms::none);

    // A directory that does not exist: status 2, nothing created.
    std::vector<std::string> nowhere = session;
    nowhere.insert(nowhere.end(), {"--out", (dir.path / "missing" / "r.json").string()});
    const Outcome failed = run(nowhere);
    EXPECT_EQ(failed.status, 2);
    EXPECT_NE(failed.err.find("cannot write"), std::string::npos);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"results.json"});
}

TEST(EndToEnd, BatchSkipsBadFilesAndEvaluatesTheRest) {
    const Outcome r = run({"analyse", "examples/data/session.json", "tests/cli/corpus/pixel_axis_short.json",
                       "examples/data/archive/wheat-21.json"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "tests/cli/corpus/pixel_axis_short.json: instrument.pixel_axis: wrong length "
              "(expected 8 values, one per pixel, found 7)\n");
    EXPECT_NE(r.out.find("wheat-01"), std::string::npos);
    EXPECT_NE(r.out.find("wheat-21"), std::string::npos);
    EXPECT_NE(r.out.find("not evaluated: tests/cli/corpus/pixel_axis_short.json"), std::string::npos);
}

TEST(EndToEnd, ResultsDoNotDependOnTheNumberOfJobs) {
    const std::vector<std::vector<std::string>> commands = {
        {"analyse", "examples/data", "--json"},
        {"analyse", "examples/data", "--csv", "--calibration", "examples/data/calibration_gpr.json"},
        {"analyse", "examples/data/archive", "examples/data/session.json"},
    };
    for (const auto &command : commands) {
        std::vector<std::string> one = command, eight = command;
        one.insert(one.end(), {"--jobs", "1"});
        eight.insert(eight.end(), {"--jobs", "8"});
        const Outcome a = run(one), b = run(eight);
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.err, b.err);
        EXPECT_FALSE(a.out.empty());
    }
}

TEST(EndToEnd, BatchOfALargeDirectoryComesOutInNameOrderWhateverTheJobs) {
    // Enough files that the threads read while the directory is still being
    // listed and then take the rest in name order; a bad file, a file passed
    // over and a subdirectory among them.
    TempDir dir;
    const fs::path data = fs::path(ORVANE_SOURCE_DIR) / "examples" / "data";
    for (const char *name : {"session.json", "calibration_sbc.json"}) {
        fs::copy_file(data / name, dir.path / name);
    }
    const fs::path archive = dir.path / "archive";
    fs::create_directories(archive / "later");
    std::vector<fs::path> samples;
    for (const auto &e : fs::directory_iterator(data / "archive")) samples.push_back(e.path());
    std::sort(samples.begin(), samples.end());
    for (int i = 0; i < 1500; ++i) {
        const fs::path &sample = samples[static_cast<std::size_t>(i) % samples.size()];
        const std::string name = "m-" + std::to_string(7919 * i % 1500) + ".json";
        fs::copy_file(sample, archive / name);
    }
    // A sample names its session relative to its own directory.
    std::string deeper = slurp(samples[0]);
    const std::size_t at = deeper.find("\"../session.json\"");
    ASSERT_NE(at, std::string::npos);
    deeper.replace(at, 17, "\"../../session.json\"");
    std::ofstream(archive / "later" / "z.json", std::ios::binary) << deeper;
    std::ofstream(archive / "m-77x.json") << "{\"format\": \"orvane/sample\", ";
    fs::copy_file(data / "calibration_sbc.json", archive / "m-5x.json");

    std::vector<Outcome> runs;
    for (const char *jobs : {"1", "8", "3"}) {
        runs.push_back(run({"analyse", "archive", "--csv", "--jobs", jobs}, dir.path));
    }
    const Outcome to_file = run({"analyse", "archive", "--csv", "--jobs", "8", "--out", "r.csv"},
                                dir.path);
    const Outcome &one = runs[0];
    EXPECT_EQ(one.status, 2);
    EXPECT_NE(one.err.find("archive/m-77x.json: "), std::string::npos) << one.err;
    EXPECT_NE(one.err.find("archive/m-5x.json: passed over"), std::string::npos) << one.err;
    for (const Outcome &r : runs) {
        EXPECT_EQ(r.status, one.status);
        EXPECT_EQ(r.out, one.out);
        EXPECT_EQ(r.err, one.err);
    }
    EXPECT_EQ(to_file.status, one.status);
    EXPECT_EQ(to_file.err, one.err);
    EXPECT_EQ(slurp(dir.path / "r.csv"), one.out);
    // One row per sample file, in name order (each directory's files in
    // name order, "archive/later/z.json" among them by its path).
    std::vector<std::string> files;
    std::istringstream rows(one.out);
    std::string row;
    std::getline(rows, row);  // the header
    while (std::getline(rows, row)) files.push_back(row.substr(0, row.find(',')));
    ASSERT_EQ(files.size(), 1501u);
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
    EXPECT_EQ(std::count(files.begin(), files.end(), "archive/later/z.json"), 1);
}

TEST(EndToEnd, BatchWhoseCalibrationCannotBeReadSaysOnlyThat) {
    // The calibration is read while the files are listed and read; a large
    // one that fails at its end lets the threads read many files first. A
    // bad sample among them would have a line of its own.
    TempDir dir;
    const fs::path data = fs::path(ORVANE_SOURCE_DIR) / "examples" / "data";
    for (const char *name : {"session.json", "calibration_sbc.json"}) {
        fs::copy_file(data / name, dir.path / name);
    }
    fs::create_directories(dir.path / "archive");
    for (int i = 0; i < 400; ++i) {
        fs::copy_file(data / "archive" / "wheat-21.json",
                      dir.path / "archive" / ("m-" + std::to_string(i) + ".json"));
    }
    std::ofstream(dir.path / "archive" / "m-bad.json") << "{\"format\": \"orvane/sample\", ";
    nlohmann::json calibration = nlohmann::json::parse(slurp(data / "calibration_gpr.json"));
    calibration["pixel_cuont"] = 1;
    std::ofstream(dir.path / "bad_calibration.json") << calibration.dump();
    std::ofstream(dir.path / "bad_composition.json") << "{\"format\": ";
    const std::string bad_calibration =
        "bad_calibration.json: pixel_cuont: unknown field (did you mean pixel_count?)\n";
    const std::string good_calibration = (data / "calibration_gpr.json").string();

    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--calibration", "bad_calibration.json", "--jobs", "8"}, bad_calibration},
        {{"--calibration", "bad_calibration.json", "--jobs", "1"}, bad_calibration},
        // Of the two, the calibration's line.
        {{"--calibration", "bad_calibration.json", "--composition", "bad_composition.json",
          "--jobs", "8"},
         bad_calibration},
        {{"--calibration", good_calibration, "--composition", "bad_composition.json"},
         "bad_composition.json: line 1, column 12: not valid JSON (expected '[', '{', or a "
         "literal, found end of input)\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"analyse", "archive", "--csv", "--out", "r.csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args[6] + " " + args.back());
        const Outcome r = run(args, dir.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(dir.path / "r.csv"));
    }
}

// Golden outputs: golden/commands.tsv names each file and the arguments that
// produce it; tests/cli/update_golden.sh writes them after a change that is
// meant to move them.
TEST(EndToEnd, GoldenOutputs) {
    const fs::path golden = ORVANE_CLI_GOLDEN;
    const auto commands = tsv(golden / "commands.tsv");
    ASSERT_FALSE(commands.empty());
    for (const auto &c : commands) {
        SCOPED_TRACE(c[0]);
        const std::vector<std::string> args(c.begin() + 2, c.end());
        const Outcome r = run(args);
        EXPECT_EQ(r.status, std::stoi(c[1])) << r.err;
        ASSERT_TRUE(fs::exists(golden / c[0]))
            << "golden output missing: run tests/cli/update_golden.sh BUILD_DIR and review it";
        EXPECT_EQ(r.out, slurp(golden / c[0]));
    }
}

// The source tree as a full path, for files named from another directory
// (under Wine ORVANE_SOURCE_DIR is a path without a drive).
fs::path source_dir() { return fs::absolute(ORVANE_SOURCE_DIR); }

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A sample file that names the example session by its absolute path, so it
// can be copied anywhere; `format` replaces its format.
std::string example_sample(const std::string &format = "orvane/sample") {
    nlohmann::ordered_json sample = nlohmann::ordered_json::parse(
        slurp(source_dir() / "examples/data/archive/wheat-21.json"));
    sample["format"] = format;
    sample["session"] = (source_dir() / "examples/data/session.json").string();
    return sample.dump(2) + "\n";
}

TEST(EndToEnd, CsvColumnsFitEveryRowWhenSessionsNameOtherConstituents) {
    // The rows of a batch whose sessions all name the same constituents are
    // made as the measurements are evaluated; a batch of other names gets
    // numbered columns, and every row must then have them.
    TempDir dir;
    const fs::path data = source_dir() / "examples/data";
    nlohmann::ordered_json calibration =
        nlohmann::ordered_json::parse(slurp(data / "calibration_sbc.json"));
    calibration["sbc_constituents"][0]["name"] = "starch";
    std::ofstream(dir.path / "renamed.json") << calibration.dump(2) << "\n";
    nlohmann::ordered_json session = nlohmann::ordered_json::parse(slurp(data / "session.json"));
    session["calibration"] = (dir.path / "renamed.json").string();
    const fs::path renamed = dir.path / "session_renamed.json";
    std::ofstream(renamed) << session.dump(2) << "\n";
    const std::string example = (data / "session.json").string();

    const auto fields = [](const std::string &line) {
        return std::count(line.begin(), line.end(), ',') + 1;
    };
    for (const std::string jobs : {"1", "8"}) {
        SCOPED_TRACE(jobs);
        const Outcome same = run({"analyse", example, example, "--csv", "--jobs", jobs});
        const Outcome mixed =
            run({"analyse", example, renamed.string(), "--csv", "--jobs", jobs});
        ASSERT_EQ(mixed.status, 1) << mixed.err;
        const std::vector<std::string> by_name = lines_of(same.out), numbered = lines_of(mixed.out);
        ASSERT_EQ(by_name.size(), 41u);
        ASSERT_EQ(numbered.size(), 41u);
        EXPECT_EQ(by_name[0].find("constituent_1"), std::string::npos);
        EXPECT_NE(by_name[0].find("protein_percentage"), std::string::npos);
        EXPECT_NE(numbered[0].find(",constituent_1,percentage_1,milligrams_1,"), std::string::npos);
        for (const auto *lines : {&by_name, &numbered}) {
            for (const std::string &line : *lines) EXPECT_EQ(fields(line), fields((*lines)[0]));
        }
        EXPECT_NE(numbered[1].find(",protein,"), std::string::npos) << numbered[1];
        EXPECT_NE(numbered[40].find(",starch,"), std::string::npos) << numbered[40];
    }
}

TEST(EndToEnd, DirectoryNamesEveryFilePassedOverAndRefusesAMisspeltFormat) {
    TempDir dir;
    const fs::path data = source_dir() / "examples/data";
    std::ofstream(dir.path / "a_sample.json") << example_sample();
    fs::copy_file(data / "calibration_sbc.json", dir.path / "b_calibration.json");
    std::ofstream(dir.path / "c_notes.json") << "{\"comment\": \"not a measurement\"}\n";
    std::ofstream(dir.path / "d_other.json") << "{\"format\": \"acme/report\"}\n";
    const Outcome results = run({"analyse", (data / "archive/wheat-21.json").string(), "--json"});
    std::ofstream(dir.path / "e_results.json") << results.out;
    std::ofstream(dir.path / "notes.txt") << "not JSON, not read\n";
    // Files found in a directory are named with "/" on every system.
    const std::string d = dir.path.generic_string() + "/";

    // Every .json file passed over gets its line; the sample is evaluated.
    const Outcome passed = run({"analyse", dir.path.string()});
    EXPECT_EQ(passed.status, 0) << passed.err;
    EXPECT_EQ(
        lines_of(passed.err),
        (std::vector<std::string>{
            d + "b_calibration.json: passed over (a calibration file, not a session or sample)",
            d + "c_notes.json: passed over (no \"format\": not a session or sample file)",
            d + "d_other.json: passed over (format \"acme/report\" is not a session or sample)",
            d + "e_results.json: passed over (results written by orvane, not a session or "
                "sample)"}));
    EXPECT_NE(passed.out.find("1 measurement, 0 with codes\n"), std::string::npos) << passed.out;

    // A misspelt format, or none on a file with the fields of a sample, is
    // an error of that file, not a skip.
    std::ofstream(dir.path / "f_sampel.json") << example_sample("orvane/sampel");
    nlohmann::ordered_json unnamed = nlohmann::ordered_json::parse(example_sample());
    unnamed.erase("format");
    std::ofstream(dir.path / "g_unnamed.json") << unnamed.dump();
    const Outcome refused = run({"analyse", dir.path.string()});
    EXPECT_EQ(refused.status, 2);
    const std::vector<std::string> err = lines_of(refused.err);
    ASSERT_EQ(err.size(), 6u) << refused.err;
    EXPECT_EQ(err[4], d + "f_sampel.json: format: unknown format (expected \"orvane/session\" or "
                          "\"orvane/sample\", found \"orvane/sampel\")");
    EXPECT_EQ(err[5], d + "g_unnamed.json: format: missing (expected a value)");
    EXPECT_NE(refused.out.find("1 measurement, 0 with codes; 2 files not evaluated: " + d +
                               "f_sampel.json " + d + "g_unnamed.json\n"),
              std::string::npos)
        << refused.out;
}

TEST(EndToEnd, DashIsStandardInputAndStandardOutput) {
    const fs::path data = source_dir() / "examples/data";
    // A session from standard input names its calibration relative to the
    // working directory.
    const Outcome session = run({"analyse", "-"}, data, data / "session.json");
    EXPECT_EQ(session.status, 1) << session.err;
    EXPECT_EQ(session.err, "");
    EXPECT_NE(session.out.find("session (standard input)\n"), std::string::npos) << session.out;
    EXPECT_NE(session.out.find("barley-17"), std::string::npos);

    // The same results as from the file, but for its name.
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"diagnostics", "diagnostics.json"},
        {"benchtop", "benchtop.json"},
        {"reference", "session.json"}};
    for (const auto &[command, file] : commands) {
        SCOPED_TRACE(command);
        const Outcome piped = run({command, "-", "--json"}, data, data / file);
        std::string expected = run({command, file, "--json"}, data).out;
        const std::string quoted = "\"" + file + "\"";
        for (std::size_t at; (at = expected.find(quoted)) != std::string::npos;) {
            expected.replace(at, quoted.size(), "\"(standard input)\"");
        }
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, expected);
    }

    // Errors name standard input; it can be read once only.
    TempDir dir;
    std::ofstream(dir.path / "broken") << "{\"format\": ";
    const Outcome broken = run({"analyse", "-"}, data, dir.path / "broken");
    EXPECT_EQ(broken.status, 2);
    EXPECT_EQ(broken.err.rfind("(standard input): line 1, column ", 0), 0u) << broken.err;
    const Outcome twice = run({"analyse", "-", "-"}, data, data / "session.json");
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.err, "orvane: standard input (-) can be read only once\n");

    // --out - writes to standard output and creates no file named "-".
    const Outcome plain = run({"analyse", (data / "session.json").string(), "--csv"}, dir.path);
    const Outcome dash =
        run({"analyse", (data / "session.json").string(), "--csv", "--out", "-"}, dir.path);
    EXPECT_EQ(dash.status, 1);
    EXPECT_EQ(dash.out, plain.out);
    EXPECT_FALSE(fs::exists(dir.path / "-"));
}

TEST(EndToEnd, CodesDescribesTheCodesGiven) {
    const Outcome two = run({"codes", "10610", "30100"});
    EXPECT_EQ(two.status, 0);
    const std::vector<std::string> all = lines_of(run({"codes"}).out);
    auto line_of = [&](const std::string &code) {
        return *std::find_if(all.begin(), all.end(),
                             [&](const std::string &l) { return l.rfind(code + " ", 0) == 0; });
    };
    // In the order given, with the columns of the whole list.
    const std::vector<std::string> lines = lines_of(two.out);
    ASSERT_EQ(lines.size(), 3u) << two.out;
    EXPECT_EQ(lines[1], line_of("10610"));
    EXPECT_EQ(lines[2], line_of("30100"));
    EXPECT_EQ(run({"codes", "30100", "--csv"}).out,
              "code,flag_bit,meaning\n30100,20,a spike in the reference spectrum: a pixel stands "
              "out from its neighbours\n");

    for (const std::string bad : {"12345", "abc", "-1", "99999999999"}) {
        SCOPED_TRACE(bad);
        const Outcome r = run({"codes", "10610", bad});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "orvane: codes: " + bad +
                             " is not a quality code (orvane codes lists them all)\n");
    }
}

TEST(EndToEnd, EveryHelpListsTheExitStatuses) {
    for (const char *command :
         {"", "analyse", "reference", "benchtop", "diagnostics", "codes", "version"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args;
        if (*command) args.push_back(command);
        args.push_back("--help");
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0);
        for (const char *line :
             {"Exit status:\n", "\n  0    ", "\n  1    ", "\n  2    ", "\n  130  interrupted"}) {
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        }
    }
}

TEST(EndToEnd, BadOutputPathIsFoundBeforeAnyWork) {
    TempDir dir;
    const std::string missing = (dir.path / "missing" / "r.json").string();
    // Found before the input is read: its error is not reached.
    const Outcome r = run({"analyse", "tests/cli/corpus/truncated.json", "--out", missing});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "orvane: cannot write " + missing + " (No such file or directory)\n");

    const std::string file = (dir.path / "file").string();
    std::ofstream(file) << "a file, not a directory\n";
    const struct {
        std::string out, reason;
    } cases[] = {
        {dir.path.string(), "Is a directory"},
        {file + "/r.json", "Not a directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        const Outcome bad = run({"codes", "--out", c.out});
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.err, "orvane: cannot write " + c.out + " (" + c.reason + ")\n");
    }
#if !defined(_WIN32)  // permission bits of a directory are a POSIX thing
    if (::geteuid() != 0) {  // root may write anywhere
        const fs::path locked = dir.path / "locked";
        fs::create_directory(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        const Outcome denied = run({"codes", "--out", (locked / "r.json").string()});
        EXPECT_EQ(denied.status, 2);
        EXPECT_NE(denied.err.find("(Permission denied)"), std::string::npos) << denied.err;
        fs::permissions(locked, fs::perms::owner_all);
    }
#endif
}

#if defined(_WIN32)
// The program's status: on Windows the exit code is all there is.
int exit_status(Child child) { return wait_for(child); }

// Interrupts go as the console delivers Ctrl-C: a console control event to
// the program's process group. Under Wine, and on Windows when the tests run
// without a console, the console the tests inherit cannot carry control
// events; a console of their own can. Made before the program is started,
// which shares it.
bool can_interrupt() {
    if (GetConsoleWindow() != nullptr) return true;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE),
                 err = GetStdHandle(STD_ERROR_HANDLE);
    FreeConsole();
    const bool made = AllocConsole() != 0;
    SetStdHandle(STD_INPUT_HANDLE, in);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
    return made;
}

// An event that comes before the program has set up its handler is lost (a
// new process group starts with Ctrl-C ignored), so it is sent again until
// the program has ended; a program still running after that is ended here.
bool interrupt(Child child) {
    for (int attempt = 0; attempt < 60; ++attempt) {
        if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, GetProcessId(child))) break;
        if (WaitForSingleObject(child, 500) != WAIT_TIMEOUT) return true;
    }
    TerminateProcess(child, 255);
    return false;
}
#else
// The status of a process that ended by exit(), or -1.
int exit_status(Child pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool can_interrupt() { return true; }
bool interrupt(Child pid) { return ::kill(pid, SIGINT) == 0; }
#endif

TEST(EndToEnd, InterruptStopsWithStatus130AndLeavesNoFile) {
    ASSERT_TRUE(can_interrupt());
    TempDir capture, target;
    const fs::path results = target.path / "results.json";
    auto batch = [&](int files) {
        std::vector<std::string> args = {"analyse", "--jobs", "2", "--json", "--out",
                                         results.string()};
        // Short names: a Windows command line holds 32767 characters.
        for (int i = 0; i < files; ++i) args.push_back("session.json");
        return start(args, source_dir() / "examples/data", capture.path / "out",
                     capture.path / "err", {}, true);
    };
    // While evaluating: the program ends itself with 130, writing nothing.
    Child child = batch(2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(interrupt(child));
    EXPECT_EQ(exit_status(child), 130);
    EXPECT_EQ(slurp(capture.path / "out"), "");
    EXPECT_TRUE(target.entries().empty());

    // While writing the results (when the temporary file is seen in time):
    // the temporary file is removed and the target never appears.
    child = batch(400);
    bool seen = false;
    while (!seen && !has_ended(child)) {
        for (const std::string &name : target.entries()) {
            seen = seen || name.find(".tmp-") != std::string::npos;
        }
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (seen) {
        ASSERT_TRUE(interrupt(child));
        EXPECT_EQ(exit_status(child), 130);
        EXPECT_TRUE(target.entries().empty());
    } else {
        EXPECT_EQ(exit_status(child), 1);
        EXPECT_EQ(target.entries(), std::vector<std::string>{"results.json"});
    }
}

// The CSV of a benchtop run and of a reference carries every value that
// the table shows, with the bits of the JSON.
TEST(EndToEnd, CsvCarriesWhatTheTableShows) {
    struct Csv {
        std::vector<std::string> header;
        std::vector<std::vector<std::string>> rows;
        std::string at(std::size_t row, const std::string &column) const {
            const auto it = std::find(header.begin(), header.end(), column);
            EXPECT_NE(it, header.end()) << column;
            return it == header.end() ? "" : rows.at(row).at(it - header.begin());
        }
    };
    auto parse_csv = [](const std::string &text) {
        Csv csv;
        std::vector<std::string> lines = lines_of(text);
        auto fields = [](const std::string &line) {
            std::vector<std::string> out;
            std::istringstream in(line);
            for (std::string f; std::getline(in, f, ',');) out.push_back(f);
            if (!line.empty() && line.back() == ',') out.push_back("");
            return out;
        };
        csv.header = fields(lines.at(0));
        for (std::size_t i = 1; i < lines.size(); ++i) {
            csv.rows.push_back(fields(lines[i]));
            EXPECT_EQ(csv.rows.back().size(), csv.header.size()) << lines[i];
        }
        return csv;
    };
    auto number = [](const std::string &text) {
        const std::optional<double> value = orvane_cli::parse_double_text(text);
        EXPECT_TRUE(value) << text;
        return value.value_or(-1.0);
    };

    const std::string benchtop = "examples/data/benchtop.json";
    const nlohmann::json doc = nlohmann::json::parse(run({"benchtop", benchtop, "--json"}).out);
    const Csv csv = parse_csv(run({"benchtop", benchtop, "--csv"}).out);
    const std::size_t n = doc["measurements"].size();
    ASSERT_EQ(csv.rows.size(), n + 5);
    const char *stats[] = {"mean", "median", "minimum", "maximum", "standard_deviation"};
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(csv.at(n + k, "measurement"), stats[k]);
        for (const auto &entry : doc["statistics"]) {
            const std::string column = entry["name"].get<std::string>() + "_percentage";
            EXPECT_EQ(number(csv.at(n + k, column)), entry[stats[k]].get<double>()) << column;
        }
    }
    for (std::size_t row = 0; row < csv.rows.size(); ++row) {
        EXPECT_EQ(number(csv.at(row, "kernel_temperature")),
                  doc["kernel_temperature"].get<double>());
        EXPECT_EQ(number(csv.at(row, "hectolitre_weight")),
                  doc["hectolitre_weight"]["value"].get<double>());
        EXPECT_EQ(csv.at(row, "hectolitre_unit"), doc["hectolitre_weight"]["unit"]);
        EXPECT_EQ(csv.at(row, "hectolitre_grain"), doc["hectolitre_weight"]["grain"]);
        EXPECT_EQ(csv.at(row, "autostop_after"), std::to_string(doc["autostop_after"].get<int>()));
    }

    // A reference that raises codes: one row per pixel, each with the codes
    // and the window levels.
    TempDir dir;
    nlohmann::ordered_json session = nlohmann::ordered_json::parse(
        slurp(source_dir() / "examples/data/session.json"));
    session["calibration"] =
        (source_dir() / "examples/data/calibration_sbc.json").string();
    session["limits"]["dark_max_limit"] = 10.0;
    std::ofstream(dir.path / "session.json") << session.dump();
    const std::vector<std::string> args = {"reference", (dir.path / "session.json").string()};
    std::vector<std::string> as_json = args, as_csv = args;
    as_json.push_back("--json");
    as_csv.push_back("--csv");
    const Outcome table = run(args);
    ASSERT_EQ(table.status, 1) << table.err;
    const nlohmann::json ref = nlohmann::json::parse(run(as_json).out)["reference"];
    const Csv pixels = parse_csv(run(as_csv).out);
    std::string codes;
    for (const auto &c : ref["codes"]) {
        codes += (codes.empty() ? "" : " ") + std::to_string(c["code"].get<int>());
    }
    ASSERT_FALSE(codes.empty());
    EXPECT_NE(table.out.find("codes               " + codes + "\n"), std::string::npos)
        << table.out;
    ASSERT_EQ(pixels.rows.size(), ref["dark_spectrum"].size());
    for (std::size_t row = 0; row < pixels.rows.size(); ++row) {
        EXPECT_EQ(pixels.at(row, "codes"), codes);
        EXPECT_EQ(number(pixels.at(row, "dark_max")), ref["dark_max"].get<double>());
        EXPECT_EQ(number(pixels.at(row, "reference_max")), ref["reference_max"].get<double>());
        EXPECT_EQ(pixels.at(row, "reference_scan_count"),
                  std::to_string(ref["reference_scan_count"].get<int>()));
    }
}

}  // namespace

TEST(EndToEnd, FilesLargerThanTheSizeLimitAreRefusedUnlessRaised) {
    // The example session padded past 1 MiB with white space: refused under
    // a limit of 1 MiB, from a file and from standard input, evaluated under
    // a limit of 2 MiB.
    const fs::path data = source_dir() / "examples/data";
    TempDir dir;
    const fs::path padded = dir.path / "padded.json";
    {
        std::ofstream out(padded, std::ios::binary);
        out << slurp(data / "session.json") << std::string(std::size_t{1} << 20, ' ');
    }
    const std::string size = std::to_string(fs::file_size(padded));
    const Outcome file = run({"analyse", padded.string(), "--max-file-size", "1"}, data);
    EXPECT_EQ(file.status, 2);
    EXPECT_EQ(file.out, "");
    EXPECT_EQ(file.err, padded.string() + ": (file): is too large (expected at most 1048576 bytes, "
                                           "found " + size + ")\n");
    const Outcome piped = run({"analyse", "-", "--max-file-size", "1"}, data, padded);
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.err, "(standard input): (file): is too large (expected at most 1048576 bytes, "
                         "found more than 1048576)\n");
    const Outcome raised = run({"analyse", "-", "--max-file-size", "2"}, data, padded);
    EXPECT_EQ(raised.status, 1) << raised.err;
    EXPECT_NE(raised.out.find("barley-17"), std::string::npos);
    const Outcome zero = run({"reference", padded.string(), "--max-file-size", "0"}, data);
    EXPECT_EQ(zero.status, 2);
}
