// Reading and writing the JSON files of the command-line host.
//
// Every problem found in an input file becomes one InputError whose text is
// the single line "FILE: FIELD: what is wrong (expected ..., found ...)".
// Doubles cross the file boundary without loss: a number is read with
// correct rounding and written in the shortest form that reads back to the
// same bits; NaN and the infinities are the strings "NaN", "Infinity" and
// "-Infinity".
#ifndef ORVANE_CLI_JSON_IO_H
#define ORVANE_CLI_JSON_IO_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane_cli {

using json = nlohmann::json;
// Output documents keep their fields in the order they were written.
using ordered_json = nlohmann::ordered_json;

class InputError : public std::runtime_error {
public:
    InputError(std::string file, std::string field, std::string problem);
    const std::string &file() const { return file_; }
    const std::string &field() const { return field_; }
    const std::string &problem() const { return problem_; }

private:
    std::string file_, field_, problem_;
};

// Text from a file made safe for a one-line message: control characters and
// bytes outside ASCII are escaped, long texts are shortened.
std::string printable(const std::string &text, std::size_t limit = 48);

// What a value is, for "found ..." in messages: 3.5, "abc", null, true,
// an array of 3 elements, an object.
std::string describe(const json &value);

// The largest file read_json_file reads, in bytes: 64 MiB unless the host
// sets another limit before reading (a parsed document takes up to about 30
// times the size of its file in memory, a file of numbers 4 to 16 times).
inline constexpr std::uint64_t default_file_size_limit = std::uint64_t{64} << 20;
void set_file_size_limit(std::uint64_t bytes);
std::uint64_t file_size_limit();

// Reads and parses a JSON file. Syntax errors, numbers that overflow a
// double, duplicate fields, unreadable files, directories and files larger
// than file_size_limit() are InputErrors; problems of the file as a whole
// have the field "(file)".
json read_json_file(const std::string &path);
// The same for a stream such as standard input, named `name` in messages.
json read_json_stream(std::istream &in, const std::string &name);
// The same for text already in memory (named `file` in messages).
json parse_json_text(const std::string &text, const std::string &file);

// A value inside a file, with the path that names it in messages
// ("reference.dark_scans[3]"). Cheap to copy: it refers to the document and
// to the file name, which must outlive it (temporaries are refused).
//
// An object notes the fields it hands out (at, find, has, allow); copies of
// a Node share the notes. finish() then reports the first field of the
// object that was never asked for, so a misspelt optional field is an error
// instead of being ignored, and names the closest field that was.
class Node {
public:
    Node(const json &value, const std::string &file, std::string path = "");
    Node(json &&, const std::string &, std::string = "") = delete;
    Node(const json &, std::string &&, std::string = "") = delete;

    const json &value() const { return *value_; }
    const std::string &file() const { return *file_; }
    // The path of this value; "(document)" for the top level.
    std::string where() const;
    // The path of a field below this value.
    std::string child_path(const std::string &key) const;

    [[noreturn]] void fail(const std::string &problem) const;

    // Objects.
    void require_object() const;
    bool has(const char *key) const;
    Node at(const char *key) const;  // the field must be present
    std::optional<Node> find(const char *key) const;
    // Fields the object may hold although they are not read this time
    // (they are read only when another field asks for them).
    void allow(std::initializer_list<const char *> keys) const;
    // Called when the object is read: its first field that was neither
    // handed out nor allowed is an error ("unknown field (did you mean
    // pixel_count?)").
    void finish() const;

    // Scalars.
    double number() const;         // a number, "NaN", "Infinity" or "-Infinity"
    double finite_number() const;  // a number, not NaN or an infinity
    std::uint32_t u32() const;     // an integer 0 ... 4294967295
    std::int32_t i32() const;      // an integer -2147483648 ... 2147483647
    bool boolean() const;
    std::string text() const;      // a non-empty string without NUL bytes

    // Arrays.
    std::size_t array_size() const;  // the value must be an array
    Node element(std::size_t index) const;
    // An array of exactly `count` doubles; `why` says where the count comes
    // from, as in "one per pixel".
    std::vector<double> numbers(std::size_t count, const std::string &why) const;
    // An array of `rows` arrays of `columns` doubles each, flattened row
    // after row.
    std::vector<double> rows(std::size_t rows, const std::string &rows_why, std::size_t columns,
                             const std::string &columns_why) const;

private:
    void note(const char *key) const;
    // A field of the object not asked for yet that looks like a misspelling
    // of `key`, or nullptr.
    const std::string *misspelling_of(const char *key) const;

    const json *value_;
    const std::string *file_;
    std::string path_;
    mutable std::shared_ptr<std::vector<std::string>> noted_;
};

// The candidate closest to `name` by edits (insert, delete, replace or swap
// two neighbouring characters) when it is close enough to be a likely
// misspelling; nullptr otherwise. The first of equally close ones.
const std::string *closest_name(const std::string &name,
                                const std::vector<std::string> &candidates);

// Writing: a double as a JSON value (a number, or "NaN", "Infinity",
// "-Infinity"), and as text in the shortest form that reads back exactly.
ordered_json json_double(double value);
std::string format_double(double value);
// A double as text for tables: fixed decimals, "NaN", "inf", "-inf".
std::string format_fixed(double value, int decimals);
// A double as text for tables with six significant digits.
std::string format_general(double value);
// Reads a double as format_double writes it (for the round-trip tests and
// CSV readers); nullopt when the text is not one.
std::optional<double> parse_double_text(const std::string &text);

}  // namespace orvane_cli

#endif
