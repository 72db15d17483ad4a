#include "json_io.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string_view>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvane_cli {

// A file name in a one-line message, escaped as printable() escapes texts
// from files but never shortened: a name holding a line break or an escape
// sequence (given on the command line, or inside another file) can neither
// split the message nor drive the terminal.
static std::string printable_name(const std::string &name) { return printable(name, name.size()); }

InputError::InputError(std::string file, std::string field, std::string problem)
    : std::runtime_error(printable_name(file) + ": " + field + ": " + problem),
      file_(std::move(file)),
      field_(std::move(field)),
      problem_(std::move(problem)) {}

std::string printable(const std::string &text, std::size_t limit) {
    std::string out;
    std::size_t shown = 0;
    for (unsigned char ch : text) {
        if (shown == limit) {
            out += "...";
            break;
        }
        if (ch < 0x20 || ch >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", ch);
            out += escaped;
        } else {
            out += static_cast<char>(ch);
        }
        ++shown;
    }
    return out;
}

std::string describe(const json &value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    case json::value_t::string:
        return "\"" + printable(value.get_ref<const std::string &>()) + "\"";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return value.dump();
    case json::value_t::array: {
        const std::size_t n = value.size();
        if (n == 0) return "an empty array";
        return "an array of " + std::to_string(n) + (n == 1 ? " element" : " elements");
    }
    case json::value_t::object:
        return "an object";
    default:
        return "a value of another kind";
    }
}

namespace {

// Line and column (both from 1) of a byte offset into text.
std::string position_of(const std::string &text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Turns the parser's "syntax error while parsing array - unexpected end of
// input; expected ']'" into "(expected ']', found end of input)".
std::string syntax_problem(const std::string &message) {
    std::string detail = message;
    const std::string marker = "syntax error while parsing ";
    if (std::size_t at = detail.find(marker); at != std::string::npos) {
        detail = detail.substr(at + marker.size());
        if (std::size_t dash = detail.find(" - "); dash != std::string::npos) {
            detail = detail.substr(dash + 3);
        }
    } else if (std::size_t colon = detail.find(": "); colon != std::string::npos) {
        detail = detail.substr(colon + 2);
    }
    std::string found = detail, expected;
    if (std::size_t at = detail.find("; expected "); at != std::string::npos) {
        found = detail.substr(0, at);
        expected = detail.substr(at + 11);
    }
    if (found.rfind("unexpected ", 0) == 0) found = found.substr(11);
    std::string problem = "not valid JSON (";
    if (!expected.empty()) problem += "expected " + printable(expected, 80) + ", ";
    problem += "found " + printable(found, 80) + ")";
    return problem;
}

// What the parsed document costs in memory, by the parser's events: the
// parsed values with their allocations and the room an array grows by
// (measured, rounded up), and the most it may cost: 16 bytes for each byte
// of text (and 1 MiB for any file), so that memory stays within a small
// multiple of the file's size whatever the file holds. A file of numbers
// costs 16 bytes per byte of text when it holds nothing but one-digit
// numbers, 4 to 6 for detector counts; many tiny arrays, objects or texts
// (as in [{},{},...]) are refused.
constexpr std::size_t value_cost = 32, array_cost = 64, object_cost = 96, member_cost = 176,
                      text_cost = 48;
constexpr std::size_t cost_per_byte = 16, cost_floor = std::size_t{1} << 20;

// Reads a document event by event into the parsed value. Events give no
// path, so the path of the value being read is kept here to name a field
// that occurs twice in one object, or the value at which the document takes
// too much memory.
class DocumentReader {
public:
    using Dom = nlohmann::detail::json_sax_dom_parser<json>;

    DocumentReader(const std::string &file, std::size_t text_size, json &result)
        : file_(file), budget_(cost_floor + cost_per_byte * text_size), dom_(result, true) {}

    bool null() { return value() && dom_.null(); }
    bool boolean(bool v) { return value() && dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return value() && dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value() && dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const std::string &text) {
        return value() && dom_.number_float(v, text);
    }
    bool string(std::string &v) {
        spend(text_cost + v.size());
        return value() && dom_.string(v);
    }
    bool binary(json::binary_t &v) { return value() && dom_.binary(v); }

    bool start_object(std::size_t size) {
        element_begins();
        spend(object_cost);
        frames_.push_back(frame_of(false));
        return dom_.start_object(size);
    }
    bool start_array(std::size_t size) {
        element_begins();
        spend(array_cost);
        frames_.push_back(frame_of(true));
        return dom_.start_array(size);
    }
    bool end_object() {
        if (!frames_.empty()) frames_.pop_back();
        return dom_.end_object();
    }
    bool end_array() {
        if (!frames_.empty()) frames_.pop_back();
        return dom_.end_array();
    }
    bool key(std::string &k) {
        Frame &frame = frames_.back();
        frame.key = k;
        // The member and the copy of its name in `keys`.
        spend(member_cost + 2 * k.size());
        if (!frame.keys.insert(frame.key).second) {
            throw InputError(file_, path(), "duplicate field (expected each field once)");
        }
        return dom_.key(k);
    }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string &token, const Exception &e) {
        return dom_.parse_error(position, token, e);  // throws e
    }

private:
    bool value() {
        element_begins();
        spend(value_cost);
        return true;
    }

    struct Frame {
        bool array = false;
        std::size_t index = 0;
        bool started = false;
        std::string key;
        std::set<std::string> keys;
    };

    static Frame frame_of(bool array) {
        Frame frame;
        frame.array = array;
        return frame;
    }

    void spend(std::size_t bytes) {
        spent_ += bytes;
        if (spent_ > budget_) {
            throw InputError(file_, path().empty() ? "(document)" : path(),
                             "too many tiny values (expected a document that needs at most " +
                                 std::to_string(cost_per_byte) +
                                 " times the size of its file in memory)");
        }
    }

    void element_begins() {
        if (frames_.empty() || !frames_.back().array) return;
        Frame &frame = frames_.back();
        if (frame.started) ++frame.index;
        frame.started = true;
    }

    std::string path() const {
        std::string out;
        for (const Frame &frame : frames_) {
            if (frame.array) {
                out += "[" + std::to_string(frame.index) + "]";
            } else {
                if (!out.empty()) out += ".";
                out += printable(frame.key);
            }
        }
        return out;
    }

    const std::string &file_;
    std::vector<Frame> frames_;
    std::size_t budget_, spent_ = 0;
    Dom dom_;
};

// The bare word at `offset` in the text, when it is one of the spellings
// of NaN and the infinities that JSON lacks but some writers produce
// (Python's json.dump writes NaN, Infinity and -Infinity); its start is
// stored in `start`.
std::optional<std::string> bare_special_number(const std::string &text, std::size_t offset,
                                               std::size_t &start) {
    auto word_char = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '-'; };
    if (offset >= text.size()) return std::nullopt;
    start = offset;
    while (start > 0 && word_char(text[start - 1])) --start;
    std::size_t end = offset;
    while (end < text.size() && word_char(text[end])) ++end;
    const std::string word = text.substr(start, end - start);
    for (const char *special : {"NaN", "Infinity", "-Infinity", "nan", "inf", "-inf", "-NaN"}) {
        if (word == special) return word;
    }
    return std::nullopt;
}

// The spelling a bare word stands for, as a JSON string.
std::string quoted_special(const std::string &word) {
    if (word.find("nf") != std::string::npos) {
        return word[0] == '-' ? "\"-Infinity\"" : "\"Infinity\"";
    }
    return "\"NaN\"";
}

// A reader for what nearly every file of ours holds: objects, arrays,
// numbers, true, false, null and texts of printable ASCII without escapes.
// It builds the value the event reader above builds, spends the same
// memory budget, and gives up (false) at anything else: an escape or a
// byte outside printable ASCII in a text, a number that overflows or
// underflows, any syntax error, a duplicate field, deep nesting, a
// document beyond its budget. The event reader then reads the file again
// from the start, so what it accepts and how it words a problem stay its
// own; this one only makes the common case fast (the event reader's lexer
// and strtod were most of the time of reading a file of numbers).
class QuickReader {
public:
    explicit QuickReader(const std::string &text)
        : p_(text.data()),
          end_(text.data() + text.size()),
          budget_(cost_floor + cost_per_byte * text.size()) {}

    bool read(json &result) {
        skip_space();
        if (!value(result, 0)) return false;
        skip_space();
        return p_ == end_;
    }

private:
    // Deeper documents are left to the event reader, which keeps no
    // frames on the stack.
    static constexpr unsigned max_depth = 200;

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool spend(std::size_t bytes) {
        spent_ += bytes;
        return spent_ <= budget_;
    }

    bool value(json &out, unsigned depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{':
                return object(out, depth + 1);
            case '[':
                return array(out, depth + 1);
            case '"': {
                std::string_view text;
                if (!string(text) || !spend(text_cost + text.size() + value_cost)) return false;
                out = std::string(text);
                return true;
            }
            case 't':
                return literal("true", 4) && spend(value_cost) && (out = true, true);
            case 'f':
                return literal("false", 5) && spend(value_cost) && (out = false, true);
            case 'n':
                return literal("null", 4) && spend(value_cost) && (out = nullptr, true);
            default:
                return number(out) && spend(value_cost);
        }
    }

    bool literal(const char *word, std::size_t size) {
        if (static_cast<std::size_t>(end_ - p_) < size || std::memcmp(p_, word, size) != 0) {
            return false;
        }
        p_ += size;
        return true;
    }

    // A text from its opening quote; `text` points into the document.
    bool string(std::string_view &text) {
        const char *start = ++p_;
        while (p_ != end_) {
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                text = std::string_view(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                return true;
            }
            if (c < 0x20 || c > 0x7e || c == '\\') return false;
            ++p_;
        }
        return false;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // A number as the event reader types it: an integer without a sign is
    // unsigned, one with a minus sign signed, anything with a fraction or
    // an exponent a double (correctly rounded, as strtod rounds).
    struct Number {
        enum { unsigned_integer, integer, floating } kind;
        std::uint64_t u;
        std::int64_t i;
        double d;
    };

    // Powers of ten that are doubles exactly.
    static constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

    bool number(Number &out) {
        const char *start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return false;
        // The digits before the exponent while there are at most 19 of them.
        std::uint64_t digits = 0;
        int count = 0;
        const auto take = [&] {
            if (count < 19) digits = 10 * digits + static_cast<unsigned>(*p_ - '0');
            ++count;
            ++p_;
        };
        if (*p_ == '0') {
            take();
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && digit(*p_)) take();
        } else {
            return false;
        }
        const char *integer_end = p_;
        bool integer = true;
        int scale = 0;  // the value is digits times ten to the power scale
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) {
                take();
                --scale;
            }
            integer = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            const bool down = p_ != end_ && *p_ == '-';
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            int exponent = 0;
            while (p_ != end_ && digit(*p_)) {
                if (exponent < 100000) exponent = 10 * exponent + (*p_ - '0');
                ++p_;
            }
            scale += down ? -exponent : exponent;
            integer = false;
        }
        if (integer) {
            std::uint64_t magnitude = 0;
            for (const char *d = start + (negative ? 1 : 0); d != integer_end; ++d) {
                if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
                    __builtin_add_overflow(magnitude, static_cast<unsigned>(*d - '0'),
                                           &magnitude)) {
                    return false;  // beyond 64 bits: the event reader makes it a double
                }
            }
            if (!negative) {
                out.kind = Number::unsigned_integer;
                out.u = magnitude;
                return true;
            }
            constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
            if (magnitude > most_negative) return false;
            out.kind = Number::integer;
            out.i = magnitude == most_negative ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude);
            return true;
        }
        out.kind = Number::floating;
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
        // Digits and a power of ten that are both doubles exactly: one
        // division or multiplication rounds the exact value once, which is
        // the correctly rounded double (the decimals files hold, as
        // 11624.83, are nearly all of this kind).
        if (count < 19 && digits <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
            const double m = static_cast<double>(digits);
            const double v = scale < 0 ? m / exact_powers[-scale] : m * exact_powers[scale];
            out.d = negative ? -v : v;
            return true;
        }
#endif
        const auto result = std::from_chars(start, p_, out.d);
        // Out of range either way (an infinity, or below the smallest
        // double) is the event reader's to judge.
        return result.ec == std::errc() && result.ptr == p_ && std::isfinite(out.d);
    }

    bool number(json &out) {
        Number n;
        if (!number(n)) return false;
        switch (n.kind) {
            case Number::unsigned_integer:
                out = static_cast<json::number_unsigned_t>(n.u);
                break;
            case Number::integer:
                out = static_cast<json::number_integer_t>(n.i);
                break;
            case Number::floating:
                out = n.d;
                break;
        }
        return true;
    }

    bool array(json &out, unsigned depth) {
        if (depth > max_depth || !spend(array_cost)) return false;
        ++p_;
        out = json::array();
        json::array_t &elements = *out.get_ptr<json::array_t *>();
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            skip_space();
            if (p_ != end_ && (digit(*p_) || *p_ == '-')) {
                // Numbers, the most of every file, made in their place.
                Number n;
                if (!number(n) || !spend(value_cost)) return false;
                switch (n.kind) {
                    case Number::unsigned_integer:
                        elements.emplace_back(static_cast<json::number_unsigned_t>(n.u));
                        break;
                    case Number::integer:
                        elements.emplace_back(static_cast<json::number_integer_t>(n.i));
                        break;
                    case Number::floating:
                        elements.emplace_back(n.d);
                        break;
                }
            } else {
                elements.emplace_back();
                if (!value(elements.back(), depth)) return false;
            }
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
            } else if (*p_ == ']') {
                ++p_;
                return true;
            } else {
                return false;
            }
        }
    }

    bool object(json &out, unsigned depth) {
        if (depth > max_depth || !spend(object_cost)) return false;
        ++p_;
        out = json::object();
        json::object_t &members = *out.get_ptr<json::object_t *>();
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skip_space();
            std::string_view key;
            if (p_ == end_ || *p_ != '"' || !string(key)) return false;
            if (!spend(member_cost + 2 * key.size())) return false;
            const auto [member, inserted] = members.emplace(std::string(key), json());
            if (!inserted) return false;  // the event reader names the duplicate
            skip_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_space();
            if (!value(member->second, depth)) return false;
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
            } else if (*p_ == '}') {
                ++p_;
                return true;
            } else {
                return false;
            }
        }
    }

    const char *p_;
    const char *end_;
    std::size_t budget_, spent_ = 0;
};

}  // namespace

json parse_json_text(const std::string &text, const std::string &file) {
    {
        json quick;
        if (QuickReader(text).read(quick)) return quick;
    }
    try {
        // Through the event interface: the parser with a callback walks
        // the siblings of every object it ends, which takes time
        // quadratic in the length of an array of objects.
        json result;
        DocumentReader reader(file, text.size(), result);
        json::sax_parse(text, &reader);
        return result;
    } catch (const json::parse_error &e) {
        // The parser counts the byte it stopped at from 1.
        const std::size_t offset = e.byte > 0 ? e.byte - 1 : 0;
        std::size_t start = 0;
        if (auto word = bare_special_number(text, offset, start)) {
            throw InputError(file, position_of(text, start),
                             "not valid JSON (expected " + quoted_special(*word) +
                                 " in quotes, found " + printable(*word) + ")");
        }
        throw InputError(file, position_of(text, offset), syntax_problem(e.what()));
    } catch (const json::out_of_range &e) {
        // A number beyond the range of a double: the message names it.
        std::string literal = e.what();
        std::string where = "(document)";
        if (std::size_t a = literal.find('\''); a != std::string::npos) {
            std::size_t b = literal.find('\'', a + 1);
            literal = literal.substr(a + 1, b == std::string::npos ? b : b - a - 1);
            if (std::size_t at = text.find(literal); at != std::string::npos) {
                where = position_of(text, at);
            }
        }
        throw InputError(file, where,
                         "number out of range (expected a finite double or \"Infinity\" or "
                         "\"-Infinity\", found " + printable(literal) + ")");
    }
}

namespace {

std::atomic<std::uint64_t> size_limit{default_file_size_limit};

[[noreturn]] void too_large(const std::string &path, std::uint64_t found, bool at_least) {
    throw InputError(path, "(file)",
                     "is too large (expected at most " + std::to_string(file_size_limit()) +
                         " bytes, found " + (at_least ? "more than " : "") +
                         std::to_string(found) + ")");
}

}  // namespace

void set_file_size_limit(std::uint64_t bytes) { size_limit.store(bytes); }

std::uint64_t file_size_limit() { return size_limit.load(); }

#if !defined(_WIN32)
// One open, one fstat and the reads: the file's size and kind come from the
// open file, so a batch of small files costs few system calls.
json read_json_file(const std::string &path) {
    const std::uint64_t limit = file_size_limit();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            throw InputError(path, "(file)", "is a directory (expected a file)");
        }
        throw InputError(path, "(file)",
                         std::string("cannot be read (") + std::strerror(error) + ")");
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (known && S_ISDIR(info.st_mode)) {
        throw InputError(path, "(file)", "is a directory (expected a file)");
    }
    // The size is checked before reading where the file tells it, and
    // while reading for anything else (a pipe, a file that grows).
    const bool regular = known && S_ISREG(info.st_mode);
    const std::uint64_t size = regular ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (regular && size > limit) too_large(path, size, false);
    // Each thread reads into a buffer of its own that keeps its room from
    // file to file (a batch reads thousands of files of much the same
    // size); the room of a file larger than a megabyte is given back.
    thread_local std::string content;
    struct GiveBack {
        std::string &content;
        ~GiveBack() {
            if (content.capacity() > (std::size_t{1} << 20)) std::string().swap(content);
        }
    } give_back{content};
    // One byte more than the file tells, so that a file that grew shows;
    // files that tell no size (as some system files) grow the buffer.
    content.resize(std::max<std::size_t>(static_cast<std::size_t>(size) + 1, 4096));
    std::size_t got = 0;
    for (;;) {
        if (got == content.size()) {
            if (got > limit) too_large(path, limit, true);
            content.resize(std::min<std::uint64_t>(2 * got, limit + 1));
        }
        const ssize_t n = ::read(fd, &content[got], content.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw InputError(path, "(file)",
                             std::string("cannot be read (") + std::strerror(errno) + ")");
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got > limit) too_large(path, limit, true);
        // A regular file that gave what it told and no more is read: a
        // read to find its end would only say so. One that gave more (it
        // grew) or less is read on to its end.
        if (regular && got == size && got < content.size()) break;
    }
    content.resize(got);
    return parse_json_text(content, path);
}
#else
json read_json_file(const std::string &path) {
    const std::uint64_t limit = file_size_limit();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        throw InputError(path, "(file)", "is a directory (expected a file)");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw InputError(path, "(file)",
                         std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    // The size is checked before reading where the file tells it, and
    // while reading for anything else (a pipe, a file that grows).
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > limit) too_large(path, size, false);
    return read_json_stream(in, path);
}
#endif

json read_json_stream(std::istream &in, const std::string &name) {
    const std::uint64_t limit = file_size_limit();
    std::string content;
    char chunk[1 << 16];
    while (in) {
        in.read(chunk, sizeof chunk);
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (content.size() + got > limit) too_large(name, limit, true);
        content.append(chunk, got);
    }
    if (in.bad()) {
        throw InputError(name, "(file)",
                         std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    return parse_json_text(content, name);
}

Node::Node(const json &value, const std::string &file, std::string path)
    : value_(&value), file_(&file), path_(std::move(path)) {}

std::string Node::where() const { return path_.empty() ? "(document)" : path_; }

std::string Node::child_path(const std::string &key) const {
    return path_.empty() ? key : path_ + "." + key;
}

void Node::fail(const std::string &problem) const { throw InputError(*file_, where(), problem); }

void Node::require_object() const {
    if (!value_->is_object()) {
        fail("wrong type (expected an object, found " + describe(*value_) + ")");
    }
}

void Node::note(const char *key) const {
    require_object();
    if (!noted_) noted_ = std::make_shared<std::vector<std::string>>();
    if (std::find(noted_->begin(), noted_->end(), key) == noted_->end()) noted_->emplace_back(key);
}

bool Node::has(const char *key) const {
    note(key);
    return value_->contains(key);
}

Node Node::at(const char *key) const {
    note(key);
    auto it = value_->find(key);
    if (it == value_->end()) {
        std::string problem = "missing (expected a value";
        if (const std::string *close = misspelling_of(key)) {
            problem += "; misspelt as " + printable(*close) + "?";
        }
        throw InputError(*file_, child_path(key), problem + ")");
    }
    return Node(*it, *file_, child_path(key));
}

std::optional<Node> Node::find(const char *key) const {
    note(key);
    auto it = value_->find(key);
    if (it == value_->end()) return std::nullopt;
    return Node(*it, *file_, child_path(key));
}

namespace {

// Whether a and b differ only in digits, as the names of sibling fields
// (hw_reading_1, hw_reading_2) do.
bool siblings(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && !(std::isdigit(static_cast<unsigned char>(a[i])) &&
                              std::isdigit(static_cast<unsigned char>(b[i])))) {
            return false;
        }
    }
    return true;
}

}  // namespace

const std::string *Node::misspelling_of(const char *key) const {
    // Fields not asked for yet, unless they are a sibling of the key (which
    // may well be asked for next).
    std::vector<std::string> unasked;
    for (auto it = value_->begin(); it != value_->end(); ++it) {
        const bool asked = std::find(noted_->begin(), noted_->end(), it.key()) != noted_->end();
        if (!asked && !siblings(it.key(), key)) unasked.push_back(it.key());
    }
    const std::string *close = closest_name(key, unasked);
    if (!close) return nullptr;
    for (auto it = value_->begin(); it != value_->end(); ++it) {
        if (it.key() == *close) return &it.key();
    }
    return nullptr;
}

void Node::allow(std::initializer_list<const char *> keys) const {
    for (const char *key : keys) note(key);
}

void Node::finish() const {
    require_object();
    static const std::vector<std::string> none;
    const std::vector<std::string> &known = noted_ ? *noted_ : none;
    for (auto it = value_->begin(); it != value_->end(); ++it) {
        if (std::find(known.begin(), known.end(), it.key()) != known.end()) continue;
        std::string problem = "unknown field";
        if (const std::string *close = closest_name(it.key(), known)) {
            problem += " (did you mean " + *close + "?)";
        }
        throw InputError(*file_, child_path(printable(it.key())), problem);
    }
}

namespace {

// Edits from a to b: insertions, deletions, replacements and swaps of two
// neighbouring characters.
std::size_t edit_distance(const std::string &a, const std::string &b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

}  // namespace

const std::string *closest_name(const std::string &name,
                                const std::vector<std::string> &candidates) {
    // Field names are short; a long text is no misspelling of one.
    if (name.size() > 128) return nullptr;
    // Up to one edit in three characters, at least one, at most three.
    const std::size_t allowed = std::clamp<std::size_t>(name.size() / 3, 1, 3);
    const std::string *best = nullptr;
    std::size_t best_distance = allowed + 1;
    for (const std::string &candidate : candidates) {
        const std::size_t distance = edit_distance(name, candidate);
        if (distance < best_distance) {
            best = &candidate;
            best_distance = distance;
        }
    }
    return best;
}

double Node::number() const {
    if (value_->is_number()) return value_->get<double>();
    if (value_->is_string()) {
        const std::string &s = value_->get_ref<const std::string &>();
        if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
        if (s == "Infinity") return std::numeric_limits<double>::infinity();
        if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    }
    fail("wrong type (expected a number or \"NaN\", \"Infinity\", \"-Infinity\", found " +
         describe(*value_) + ")");
}

double Node::finite_number() const {
    if (value_->is_number()) return value_->get<double>();
    fail("wrong type (expected a finite number, found " + describe(*value_) + ")");
}

std::uint32_t Node::u32() const {
    if (value_->is_number_unsigned()) {
        const auto v = value_->get<std::uint64_t>();
        if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
    } else if (value_->is_number_integer() && value_->get<std::int64_t>() >= 0) {
        const auto v = value_->get<std::int64_t>();
        if (v <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
            return static_cast<std::uint32_t>(v);
        }
    }
    fail("wrong type (expected an integer from 0 to 4294967295, found " + describe(*value_) + ")");
}

std::int32_t Node::i32() const {
    if (value_->is_number_integer() || value_->is_number_unsigned()) {
        if (value_->is_number_unsigned()) {
            const auto v = value_->get<std::uint64_t>();
            if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                return static_cast<std::int32_t>(v);
            }
        } else {
            const auto v = value_->get<std::int64_t>();
            if (v >= std::numeric_limits<std::int32_t>::min() &&
                v <= std::numeric_limits<std::int32_t>::max()) {
                return static_cast<std::int32_t>(v);
            }
        }
    }
    fail("wrong type (expected an integer from -2147483648 to 2147483647, found " +
         describe(*value_) + ")");
}

bool Node::boolean() const {
    if (value_->is_boolean()) return value_->get<bool>();
    fail("wrong type (expected true or false, found " + describe(*value_) + ")");
}

std::string Node::text() const {
    if (!value_->is_string()) fail("wrong type (expected a text, found " + describe(*value_) + ")");
    const std::string &s = value_->get_ref<const std::string &>();
    if (s.empty()) fail("empty text (expected at least one character)");
    // The library reads texts up to their terminating NUL.
    if (s.find('\0') != std::string::npos) {
        fail("text holds a NUL character (expected none, found \"" + printable(s) + "\")");
    }
    return s;
}

std::size_t Node::array_size() const {
    if (!value_->is_array()) {
        fail("wrong type (expected an array, found " + describe(*value_) + ")");
    }
    return value_->size();
}

Node Node::element(std::size_t index) const {
    return Node((*value_)[index], *file_, where() + "[" + std::to_string(index) + "]");
}

std::vector<double> Node::numbers(std::size_t count, const std::string &why) const {
    const std::size_t found = array_size();
    if (found != count) {
        fail("wrong length (expected " + std::to_string(count) + " values, " + why + ", found " +
             std::to_string(found) + ")");
    }
    std::vector<double> values(count);
    const json::array_t &elements = *value_->get_ptr<const json::array_t *>();
    for (std::size_t i = 0; i < count; ++i) {
        // The element's path is made only for the texts and the message.
        const json &e = elements[i];
        values[i] = e.is_number() ? e.get<double>() : element(i).number();
    }
    return values;
}

std::vector<double> Node::rows(std::size_t rows, const std::string &rows_why, std::size_t columns,
                               const std::string &columns_why) const {
    const std::size_t found = array_size();
    if (found != rows) {
        fail("wrong number of rows (expected " + std::to_string(rows) + ", " + rows_why +
             ", found " + std::to_string(found) + ")");
    }
    std::vector<double> values;
    values.reserve(rows * columns);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::vector<double> row = element(r).numbers(columns, columns_why);
        values.insert(values.end(), row.begin(), row.end());
    }
    return values;
}

ordered_json json_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return value;
}

std::string format_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string format_fixed(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[512];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string format_general(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::optional<double> parse_double_text(const std::string &text) {
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
    double value = 0.0;
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // from_chars also reads "nan" and "inf"; the spellings above are the
    // only ones for those values.
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace orvane_cli
