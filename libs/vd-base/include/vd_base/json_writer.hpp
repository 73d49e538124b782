#pragma once
// The one JSON writer of the system. Its output is byte-exact because peers and
// signatures depend on it: compact by default (no white space at all), strings
// escaped with the short escapes for \b \t \n \f \r, \u00xx (lowercase) for the
// other control characters and nothing else escaped, and doubles in their
// shortest round-trip digits laid out as format_number describes. A pretty form
// (members on their own lines, "key": value) serves files people may open.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vd_base::json {

// Appends `text` as a JSON string. Bytes that are not valid UTF-8 are written as
// U+FFFD, so the output is always a text a strict reader takes.
void append_string(std::string& out, std::string_view text);

// Appends the shortest digits that read back to the same double: plain notation
// with at least one digit after the point when the decimal exponent of the first
// digit is -5 to 15 (0.5, 2.0, 0.00001, -0.0), else d[.ddd]e±N (1e-6, 1e+16,
// 1.2345e+20). Infinity and not-a-number are written as null.
void append_number(std::string& out, double value);
std::string format_number(double value);

class Writer {
public:
    // Compact output into a buffer that starts at 128 bytes.
    Writer();
    // Pretty output with `indent` spaces per level; empty arrays and objects
    // stay "[]" and "{}".
    static Writer pretty(int indent);

    void null();
    void boolean(bool value);
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    void integer(I value) {
        if constexpr (std::is_signed_v<I>) {
            signed_integer(value);
        } else {
            unsigned_integer(value);
        }
    }
    void number(double value);
    void string(std::string_view text);

    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    struct Level {
        bool object;
        bool empty = true;
    };

    void signed_integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void before_value();
    void newline(std::size_t depth);

    std::string out_;
    std::vector<Level> levels_;
    int indent_ = 0;
    bool after_key_ = false;
};

}  // namespace vd_base::json
