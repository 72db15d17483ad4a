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

// Reads and parses a JSON file. Syntax errors, numbers that overflow a
// double, duplicate fields and unreadable files are InputErrors.
json read_json_file(const std::string &path);
// The same for text already in memory (named `file` in messages).
json parse_json_text(const std::string &text, const std::string &file);

// A value inside a file, with the path that names it in messages
// ("reference.dark_scans[3]"). Cheap to copy: it refers to the document and
// to the file name, which must outlive it (temporaries are refused).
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
    // Fields not in `known` are errors, so a misspelt optional field is
    // reported instead of ignored.
    void allow_only(std::initializer_list<const char *> known) const;
    void allow_only(const std::vector<std::string> &known) const;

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
    const json *value_;
    const std::string *file_;
    std::string path_;
};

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
