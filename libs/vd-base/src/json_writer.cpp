/*
 * Writes JSON text into one growing string, compact or indented. A stack holds one level per open
 * container, with its kind and whether it is still empty; values consult it for commas and line
 * breaks before they append themselves, and `key` does the same for object members. Calls must
 * nest properly: in an object each value follows its own key, and containers close in reverse
 * order. Debug builds assert this.
 */
#include "vd_base/json_writer.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vd_base::json {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // The length is tested first, so a sequence cut off by the end of the text counts as invalid
    // and nothing is read past it.
    auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall through to 0, as stray
    // continuation bytes do.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
        if (c == 0xF4 && b(1) > 0x8F) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of plain printable ASCII go out in one append.
        std::size_t run = i;
        while (run < text.size()) {
            auto c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size()) break;

        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t n = utf8_sequence(text.substr(i));
            if (n == 0) {
                // One byte becomes one U+FFFD and the scan resumes at the next: a text ending in
                // E2 82 gives two of them.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.data() + i, n);
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += hex_digits[c >> 4];
            out += hex_digits[c & 15];
        }
        ++i;
    }
    out += '"';
}

void append_number(std::string& out, double value) {
    // JSON has no NaN or infinity, so these do not read back as numbers.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Scientific form gives the shortest round-trip digits with the exponent
    // of the first digit: "-1.2345e+20", "5e-01", "0e+00".
    std::array<char, 32> buf;
    // The longest result has 24 characters: sign, 17 digits, point, e, exponent sign and three
    // exponent digits.
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    assert(ec == std::errc{});
    std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));

    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    std::size_t e_at = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_at);
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_at + 1);
    // from_chars accepts a minus sign but no plus, which is skipped by hand.
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);

    std::array<char, 20> digits;
    std::size_t count = 0;
    for (char c : mantissa) {
        if (c != '.') digits[count++] = c;
    }
    std::string_view d(digits.data(), count);

    if (negative) out += '-';
    // Exponents from -5 to 15 are written without an exponent, others in scientific form.
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            // 1.234e-05 needs 5 - 1 = 4 zeros after the point: 0.00001234.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += d;
        } else {
            // The number of digits before the point. 1234.5 has the digits 12345 and exponent 3,
            // so four go before the point and one after.
            auto whole = static_cast<std::size_t>(exponent) + 1;
            if (d.size() <= whole) {
                out += d;
                out.append(whole - d.size(), '0');
                // 1200 has the digits 12, gets two zeros and ends as 1200.0. Without the .0 it
                // would read back as an integer, which is a different form of Number.
                out += ".0";
            } else {
                out += d.substr(0, whole);
                out += '.';
                out += d.substr(whole);
            }
        }
        return;
    }
    // 5e-07 comes out as 5e-7, without the padding zero. No .0 is needed, as the exponent already
    // marks a fraction form.
    out += d.front();
    if (d.size() > 1) {
        out += '.';
        out += d.substr(1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    std::array<char, 8> e;
    auto [e_end, e_ec] = std::to_chars(e.data(), e.data() + e.size(), exponent < 0 ? -exponent : exponent);
    (void)e_ec;
    out.append(e.data(), e_end);
}

std::string format_number(double value) {
    std::string out;
    append_number(out, value);
    return out;
}

Writer::Writer() { out_.reserve(128); }

// An indent of 0 gives compact text, since every line break depends on a positive indent.
Writer Writer::pretty(int indent) {
    Writer w;
    w.indent_ = indent;
    return w;
}

void Writer::newline(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

void Writer::before_value() {
    // A value at the top has no separator before it.
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (level.object) {
        // A member's value follows its key directly.
        assert(after_key_);
        // The comma and line break were written by `key`, so the value adds none.
        after_key_ = false;
        return;
    }
    if (!level.empty) out_ += ',';
    level.empty = false;
    // The depth is the number of open containers: inside two of them, with an indent of 2, the
    // line starts with four spaces.
    if (indent_ > 0) newline(levels_.size());
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void Writer::signed_integer(std::int64_t value) {
    before_value();
    // Enough for the longest 64-bit value, 20 characters with its sign.
    std::array<char, 24> buf;
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    (void)ec;
    out_.append(buf.data(), end);
}

void Writer::unsigned_integer(std::uint64_t value) {
    before_value();
    std::array<char, 24> buf;
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    (void)ec;
    out_.append(buf.data(), end);
}

void Writer::number(double value) {
    before_value();
    append_number(out_, value);
}

void Writer::string(std::string_view text) {
    before_value();
    append_string(out_, text);
}

void Writer::begin_object() {
    // Has to run before the push: the new container is itself a value of its parent, and the comma
    // belongs to the parent's level.
    before_value();
    out_ += '{';
    levels_.push_back({true});
}

void Writer::key(std::string_view name) {
    assert(!levels_.empty() && levels_.back().object && !after_key_);
    Level& level = levels_.back();
    if (!level.empty) out_ += ',';
    level.empty = false;
    if (indent_ > 0) newline(levels_.size());
    append_string(out_, name);
    out_ += indent_ > 0 ? ": " : ":";
    // Tells the next value that its separator is already there, and makes a second key in a row
    // fail the assertion.
    after_key_ = true;
}

void Writer::end_object() {
    assert(!levels_.empty() && levels_.back().object && !after_key_);
    // Read before the pop discards the level. The line break comes after it, so the closing brace
    // lines up with the line that opened the object; an empty object stays {} on one line.
    bool empty = levels_.back().empty;
    levels_.pop_back();
    if (indent_ > 0 && !empty) newline(levels_.size());
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    levels_.push_back({false});
}

void Writer::end_array() {
    // No key can be pending here, since beginning the array used up the one before it.
    assert(!levels_.empty() && !levels_.back().object);
    bool empty = levels_.back().empty;
    levels_.pop_back();
    if (indent_ > 0 && !empty) newline(levels_.size());
    out_ += ']';
}

}  // namespace vd_base::json
