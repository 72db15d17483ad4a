// The program end to end: exit statuses, the malformed-file corpus through
// the commands, atomic output, batch results independent of --jobs, and the
// golden output of the bundled examples.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
        std::string pattern = (fs::temp_directory_path() / "orvane-cli-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(path)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Runs the program with `args` in `directory`; standard error is a file,
// not a terminal, so no progress line is drawn.
Outcome run(const std::vector<std::string> &args, const fs::path &directory = ORVANE_SOURCE_DIR) {
    TempDir capture;
    const fs::path out = capture.path / "out", err = capture.path / "err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) {
            ::_exit(126);
        }
        std::vector<char *> argv;
        std::string program = ORVANE_CLI_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string &a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
    std::ofstream(out) << "old results\n";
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

}  // namespace
