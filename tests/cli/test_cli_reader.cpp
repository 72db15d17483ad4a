// The file reader takes a fast way through the documents our files hold and
// leaves everything else to the general parser: whatever the way, a text
// must give the general parser's value, with the same types and bits, or
// the same refusal.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "json_io.h"

using namespace orvane_cli;

namespace {

// Same kinds of value all the way down, numbers of the same type and bits.
::testing::AssertionResult same(const json &a, const json &b, const std::string &where = "") {
    if (a.type() != b.type()) {
        return ::testing::AssertionFailure()
               << where << ": " << a.type_name() << " against " << b.type_name() << " (" << a.dump()
               << " / " << b.dump() << ")";
    }
    switch (a.type()) {
        case json::value_t::number_float: {
            const double x = a.get<double>(), y = b.get<double>();
            if (std::memcmp(&x, &y, sizeof x) != 0) {
                return ::testing::AssertionFailure()
                       << where << ": " << a.dump() << " / " << b.dump();
            }
            return ::testing::AssertionSuccess();
        }
        case json::value_t::array:
            if (a.size() != b.size()) return ::testing::AssertionFailure() << where << ": sizes";
            for (std::size_t i = 0; i < a.size(); ++i) {
                auto r = same(a[i], b[i], where + "[" + std::to_string(i) + "]");
                if (!r) return r;
            }
            return ::testing::AssertionSuccess();
        case json::value_t::object: {
            if (a.size() != b.size()) return ::testing::AssertionFailure() << where << ": sizes";
            for (auto it = a.begin(); it != a.end(); ++it) {
                if (!b.contains(it.key())) {
                    return ::testing::AssertionFailure() << where << ": no " << it.key();
                }
                auto r = same(it.value(), b.at(it.key()), where + "." + it.key());
                if (!r) return r;
            }
            return ::testing::AssertionSuccess();
        }
        default:
            if (a != b) return ::testing::AssertionFailure() << where << ": " << a.dump();
            return ::testing::AssertionSuccess();
    }
}

// What the general parser makes of a text: the value, or nothing when it
// refuses it.
std::optional<json> general(const std::string &text) {
    try {
        return json::parse(text);
    } catch (const json::exception &) {
        return std::nullopt;
    }
}

// Reads `text` both ways and compares.
::testing::AssertionResult agrees(const std::string &text) {
    const std::optional<json> expected = general(text);
    try {
        const json got = parse_json_text(text, "t.json");
        if (!expected) return ::testing::AssertionFailure() << "accepted: " << text;
        return same(got, *expected);
    } catch (const InputError &e) {
        // The general parser keeps the last of two equal fields, which the
        // host refuses; it has no memory budget either.
        const std::string problem = e.problem();
        if (!expected || problem.find("duplicate field") == 0 ||
            problem.find("too many tiny values") == 0) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "refused (" << e.what() << "): " << text;
    }
}

TEST(Reader, TypesAndBitsAreTheGeneralParsers) {
    const char *texts[] = {
        // Integers are unsigned without a sign, signed with one, doubles
        // beyond 64 bits; -0 is the integer 0, -0.0 the double.
        "[0, -0, 7, -7, 18446744073709551615, 18446744073709551616, -9223372036854775808,"
        " -9223372036854775809, 123456789012345678901234567890]",
        "[-0.0, 0.0, 1.5, -2.25e3, 1E+2, 1e-2, 5e0, 0.1, 0.30000000000000004, 12035.01]",
        // The edges of the double: the largest, the smallest normal and
        // subnormal, halfway cases, and values that round to zero.
        "[1.7976931348623157e308, 2.2250738585072014e-308, 2.2250738585072011e-308,"
        " 4.9e-324, 2.4703282292062327e-324, 2.4703282292062328e-324, 1e-400, -1e-400]",
        "[9007199254740993, 9007199254740993.0, "
        "1.00000000000000011102230246251565404236316680908203125,"
        " 123456789012345678e-30, 0.000000000000000000000000000000000000000000001]",
        // Texts: plain, with escapes, outside ASCII, with DEL.
        R"({"a": "plain", "b": "tab\tand \"quotes\"", "c": "\u00e9\ud83d\ude00",)"
        R"( "d": "é", "e": "x)"
        "\x7f\"}",
        // Literals, empty containers, deep and wide nesting, white space.
        " \t\r\n{ \"t\" : true , \"f\":false,\"n\" :null, \"e\": [ ], \"o\": { } } \n",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
        // A mark before the document, as some editors write; NUL after it.
        "\xef\xbb\xbf{\"a\": 1}",
    };
    for (const char *text : texts) EXPECT_TRUE(agrees(text)) << text;
    EXPECT_TRUE(agrees(std::string("{\"a\": 1}\0junk", 13)));
    // Deeper than the fast way goes.
    EXPECT_TRUE(agrees(std::string(500, '[') + "0" + std::string(500, ']')));
    // Numbers as writers print them, at every precision.
    std::mt19937_64 rng(7);
    std::string text = "[";
    for (int i = 0; i < 4000; ++i) {
        std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) continue;
        if (i % 2)
            v = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(bits % 80) - 60);
        char number[64];
        std::snprintf(number, sizeof number, i % 3 ? "%.*g" : "%.*e", 1 + i % 17, v);
        text += std::string(i ? "," : "") + number;
    }
    EXPECT_TRUE(agrees(text + "]"));
    // Decimals as instruments write them: few digits, a few places.
    text = "[";
    for (int i = 0; i < 4000; ++i) {
        const std::uint64_t bits = rng();
        char number[64];
        const int places = static_cast<int>(bits % 8);
        const double v = static_cast<double>(bits >> (12 + bits % 40)) / std::pow(10.0, places);
        std::snprintf(number, sizeof number, i % 2 ? "%.*f" : "-%.*f", places, v);
        text += std::string(i ? "," : "") + number;
    }
    EXPECT_TRUE(agrees(text + "]"));
}

TEST(Reader, BrokenTextsAreRefusedAsTheGeneralParserRefusesThem) {
    // A sample-like document, broken at random byte by byte.
    const std::string base =
        R"({"format": "orvane/sample", "n": [[11624.83, -1.5e3, 0], [7, 8]],)"
        R"( "h": {"k": [true, null]}})";
    std::string alphabet = "0123456789.-+eE,:[]{}\" \\\n\tatrufnlx\x7f\x1f\xc3\xa9";
    alphabet.push_back('\0');
    std::mt19937 rng(11);
    int refused = 0, accepted = 0;
    for (int i = 0; i < 6000; ++i) {
        std::string text = base;
        for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
            const std::size_t at = rng() % (text.size() + 1);
            const char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 3) {
                case 0:
                    text.insert(text.begin() + static_cast<long>(at), c);
                    break;
                case 1:
                    if (at < text.size()) text.erase(at, 1);
                    break;
                default:
                    if (at < text.size()) text[at] = c;
                    break;
            }
        }
        ASSERT_TRUE(agrees(text)) << i;
        (general(text) ? accepted : refused)++;
    }
    // Both kinds were tried.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 1000);
}

TEST(Reader, MessagesAreTheGeneralParsers) {
    const struct {
        const char *text, *message;
    } cases[] = {
        {"[1, 2,]",
         "t.json: line 1, column 7: not valid JSON (expected '[', '{', or a literal, "
         "found ']')"},
        {"{\"a\": 01}",
         "t.json: line 1, column 8: not valid JSON (expected '}', found number literal)"},
        {"[1e999]",
         "t.json: line 1, column 2: number out of range (expected a finite double or "
         "\"Infinity\" or \"-Infinity\", found 1e999)"},
        {"{\"a\": NaN}",
         "t.json: line 1, column 7: not valid JSON (expected \"NaN\" in quotes, "
         "found NaN)"},
        {"{\"a\": [1], \"a\": 2}", "t.json: a: duplicate field (expected each field once)"},
    };
    for (const auto &c : cases) {
        try {
            parse_json_text(c.text, "t.json");
            ADD_FAILURE() << c.text << " accepted";
        } catch (const InputError &e) {
            EXPECT_STREQ(e.what(), c.message) << c.text;
        }
    }
}

// One thread reads file after file into the same room: each file is read
// alone, whatever was read before it (a longer file, a file larger than
// the room kept, an empty file).
TEST(Reader, FilesReadOneAfterAnotherAreEachReadAlone) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("orvane-reader-seq-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    struct Remove {
        std::filesystem::path path;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } remove{dir};
    const auto numbers = [](int count) {
        std::string text = "[";
        for (int i = 0; i < count; ++i) text += std::to_string(i) + ".25,";
        return text + "-1]";
    };
    const struct {
        std::string text;
        std::size_t size;  // of the array read; 0 for an error
        double last;
    } files[] = {
        {numbers(2000), 2001, -1}, {"[7]", 1, 7},  {numbers(150000), 150001, -1},
        {"[8, 9]", 2, 9},          {"", 0, 0},     {numbers(10), 11, -1},
    };
    for (std::size_t i = 0; i < std::size(files); ++i) {
        const std::filesystem::path path = dir / ("f" + std::to_string(i) + ".json");
        std::ofstream(path, std::ios::binary) << files[i].text;
        SCOPED_TRACE(path.string());
        if (files[i].size == 0) {
            EXPECT_THROW(read_json_file(path.string()), InputError);
            continue;
        }
        const json read = read_json_file(path.string());
        ASSERT_EQ(read.size(), files[i].size);
        EXPECT_EQ(read.back().get<double>(), files[i].last);
    }
}

#if !defined(_WIN32)
// A file that tells no size (a pipe) is read to its end, within the limit.
TEST(Reader, PipesAreReadWithinTheLimit) {
    signal(SIGPIPE, SIG_IGN);  // the reader may stop before the writer does
    const std::filesystem::path fifo =
        std::filesystem::temp_directory_path() / ("orvane-reader-" + std::to_string(getpid()));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Remove {
        std::filesystem::path path;
        ~Remove() {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    } remove{fifo};
    std::string text = "[";
    for (int i = 0; i < 30000; ++i) text += std::to_string(i) + ".5,";
    text += "0]";  // well beyond the first buffer
    auto write_all = [&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    };
    {
        std::thread writer(write_all);
        const json read = read_json_file(fifo.string());
        writer.join();
        EXPECT_EQ(read.size(), 30001u);
        EXPECT_EQ(read[29999].get<double>(), 29999.5);
    }
    struct Restore {
        ~Restore() { set_file_size_limit(default_file_size_limit); }
    } restore;
    set_file_size_limit(100000);
    {
        std::thread writer(write_all);
        try {
            read_json_file(fifo.string());
            ADD_FAILURE() << "read";
        } catch (const InputError &e) {
            EXPECT_EQ(e.problem(),
                      "is too large (expected at most 100000 bytes, found more than "
                      "100000)");
        }
        writer.join();
    }
}
#endif

}  // namespace
