/*
 * Pins the text that format_number, append_string and Writer produce, and reads much of it back to
 * show that nothing is lost. Tables of fixed cases hold the boundaries, and a long pseudo-random
 * run checks the general properties of number texts. The last test sends one sequence of calls
 * through a compact and a pretty Writer, so the two differ in white space alone.
 */
#include "vd_base/json_reader.hpp"
#include "vd_base/json_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <regex>

using namespace vd_base::json;

TEST(JsonWriter, WritesDoublesInTheShortestRoundTripForm) {
    struct Case {
        double value;
        const char* text;
    };
    // Magnitudes from 1e-5 up to but not including 1e16 are written plainly, others with a signed
    // exponent. A whole value keeps ".0", so that 2.0 does not turn into an integer when read.
    // JSON has no spelling for infinity or NaN, hence null.
    for (const auto& c : {
             Case{0.5, "0.5"},
             Case{2.0, "2.0"},
             Case{0.0, "0.0"},
             Case{-0.0, "-0.0"},
             Case{0.00001, "0.00001"},
             Case{0.0000123, "0.0000123"},
             Case{1e-6, "1e-6"},
             Case{1.5e-7, "1.5e-7"},
             Case{1e-7, "1e-7"},
             Case{1e16, "1e+16"},
             Case{1.2345e20, "1.2345e+20"},
             Case{1e15, "1000000000000000.0"},
             Case{123456789012345.6, "123456789012345.6"},
             Case{100.0, "100.0"},
             Case{-1.5, "-1.5"},
             Case{0.1, "0.1"},
             Case{1.0 / 3.0, "0.3333333333333333"},
             Case{5e-324, "5e-324"},
             Case{DBL_MAX, "1.7976931348623157e+308"},
             Case{-2.5e-300, "-2.5e-300"},
             Case{1920.0, "1920.0"},
             Case{std::numeric_limits<double>::infinity(), "null"},
             Case{-std::numeric_limits<double>::infinity(), "null"},
             Case{std::numeric_limits<double>::quiet_NaN(), "null"},
         }) {
        EXPECT_EQ(format_number(c.value), c.text) << c.text;
    }
}

TEST(JsonWriter, EveryFiniteDoubleReadsBackBitForBit) {
    std::mt19937_64 rng(20240611);
    // The plain form demands a digit after the point and allows no needless leading zero.
    const std::regex plain(R"(-?(0|[1-9][0-9]*)\.[0-9]+)");
    // The exponent form has one nonzero digit before the point, no trailing zeros and no padded
    // exponent: 1e-6 fits, 1.0e-06 does not.
    const std::regex exponent(R"(-?[1-9](\.[0-9]*[1-9])?e[+-][1-9][0-9]*)");
    for (int i = 0; i < 40000; ++i) {
        // Random bit patterns spread over the whole exponent range, so few of them land in the
        // plain range. Patterns for infinity and NaN are passed over.
        double v = std::bit_cast<double>(rng());
        if (!std::isfinite(v)) continue;
        // Every fourth round therefore takes a 53-bit integer, which a double holds exactly, and
        // divides it by a power of two up to 2^79. The result is below 2^53, about 9.0e15, and so
        // mostly within the plain range.
        if (i % 4 == 0) v = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80));
        std::string text = format_number(v);
        double back = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(ec, std::errc{}) << text;
        ASSERT_EQ(end, text.data() + text.size()) << text;
        // Bits are compared because == takes -0.0 and 0.0 for equal and would miss a lost sign.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v)) << text;
        double magnitude = std::fabs(v);
        bool plain_range = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16);
        ASSERT_TRUE(std::regex_match(text, plain_range ? plain : exponent)) << text;
        // What the reader makes of it is a float again.
        auto parsed = parse(text);
        ASSERT_TRUE(parsed) << text;
        ASSERT_EQ(parsed->as_number()->form(), Number::Form::Float) << text;
    }
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
    struct Case {
        std::string text, json;
    };
    // The NUL case needs an explicit length, since a plain literal would end at the NUL. Literals
    // are split after \xff because the b that follows would count as another hex digit. A cut-off
    // sequence such as E2 82 gives two replacement characters here, whereas utf8::lossy gives one
    // for a cut-off sequence.
    for (const auto& c : {
             Case{"", R"("")"},
             Case{"plain text", R"("plain text")"},
             Case{"\"", R"("\"")"},
             Case{"\\", R"("\\")"},
             Case{"\b\t\n\f\r", R"("\b\t\n\f\r")"},
             Case{std::string("\0", 1), R"("\u0000")"},
             Case{"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},
             Case{"/\x7f", "\"/\x7f\""},
             Case{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
             // Bytes that are no UTF-8 become U+FFFD, one for each byte.
             Case{"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
             Case{"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
             Case{"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
             Case{"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
             Case{"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
         }) {
        std::string out;
        append_string(out, c.text);
        EXPECT_EQ(out, c.json);
        auto back = parse(out);
        ASSERT_TRUE(back) << out;
    }
    // Each control character by its rule.
    for (int c = 0; c < 0x20; ++c) {
        std::string out;
        append_string(out, std::string(1, static_cast<char>(c)));
        auto back = parse(out);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back->as_string(), std::string(1, static_cast<char>(c)));
        bool short_escape = c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
        EXPECT_EQ(out.size(), short_escape ? 4u : 8u) << c;
    }
}

TEST(JsonWriter, CompactAndPrettyForms) {
    // The calls name only keys, values and nesting; commas, colons and line breaks come from the
    // Writer.
    auto fill = [](Writer& w) {
        w.begin_object();
        w.key("a");
        w.integer(-3);
        w.key("b");
        w.begin_array();
        w.boolean(true);
        w.null();
        w.number(0.5);
        w.begin_object();
        w.end_object();
        w.end_array();
        w.key("c");
        w.begin_array();
        w.end_array();
        w.key("d");
        // This is 2^64 - 1, which would come out as -1 if it went through a signed 64-bit integer.
        w.integer(std::uint64_t{18446744073709551615u});
        w.end_object();
    };
    Writer compact;
    fill(compact);
    EXPECT_EQ(compact.text(), R"({"a":-3,"b":[true,null,0.5,{}],"c":[],"d":18446744073709551615})");
    Writer pretty = Writer::pretty(2);
    fill(pretty);
    // Empty objects and arrays stay closed on one line in the pretty form as well.
    EXPECT_EQ(pretty.text(),
              "{\n"
              "  \"a\": -3,\n"
              "  \"b\": [\n"
              "    true,\n"
              "    null,\n"
              "    0.5,\n"
              "    {}\n"
              "  ],\n"
              "  \"c\": [],\n"
              "  \"d\": 18446744073709551615\n"
              "}");
}
