/*
 * Checks the strict JSON reader: what it accepts, what it refuses, and the positions and texts of
 * its errors. Accepted trees are mostly compared through their compact rewrite, so one string
 * shows structure, order and values together. Numbers and positions are checked on the parsed
 * values themselves, because the rewrite does not show them fully.
 */
#include "vd_base/json_reader.hpp"
#include "vd_base/json_record.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vd_base::json;

namespace {

// The compact rewrite of what was read: shows the whole tree in one string.
std::string reread(std::string_view text) {
    auto v = parse(text);
    // A refusal becomes ordinary text, so a failed comparison prints the reason.
    if (!v) return "error: " + v.error().text();
    return to_text(*v);
}

// All openings come before all closings: depth 2 with brackets gives [[]].
std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open;
    for (std::size_t i = 0; i < depth; ++i) s += close;
    return s;
}

}  // namespace

TEST(JsonReader, TakesOneValueWithJsonWhiteSpaceAround) {
    struct Case {
        std::string text, tree;
    };
    // Some texts change on the way back: -0 is written as 0, an escaped surrogate pair becomes one
    // four-byte character, and \/ loses its backslash. The zero character stays escaped.
    for (const auto& c : {
             Case{" \t\r\n{\"a\" : [ 1 , -2 , 3.5 , true , false , null , \"x\" ] }\n\r\t ",
                  R"({"a":[1,-2,3.5,true,false,null,"x"]})"},
             Case{"[]", "[]"},
             Case{"{}", "{}"},
             Case{"\"\"", "\"\""},
             Case{"0", "0"},
             Case{"-0", "0"},
             Case{"null", "null"},
             Case{R"("\u00e9\ud83d\ude00\/\b\"\\")", "\"\xC3\xA9\xF0\x9F\x98\x80/\\b\\\"\\\\\""},
             Case{R"("\u0000")", R"("\u0000")"},
             // Repeated keys are kept; refusing them is the record reader's job.
             Case{R"({"a":1,"a":2})", R"({"a":1,"a":2})"},
         }) {
        EXPECT_EQ(reread(c.text), c.tree) << c.text;
    }
}

TEST(JsonReader, RefusesEverythingButOneStrictValue) {
    // Among these are a byte order mark, comments, an overlong form (C0 AF), surrogates as raw
    // bytes or lone escapes, and numbers too large for a double (1e400). Form feed, vertical tab
    // and the no-break space are not JSON white space. Texts with a zero byte are built with an
    // explicit length, as a plain literal would end at that byte.
    for (const std::string& text : std::vector<std::string>{
             "", " ", "{}x", "{} {}", "1 2", "{}\n,", "\xEF\xBB\xBF{}", "{\"a\":1,}", "[1,]", "[,1]",
             "// c\n{}", "/* c */{}", "{'a':1}", "{a:1}", "01", "1.", ".5", "+1", "-", "1e", "NaN",
             "Infinity", "-Infinity", "tru", "True", "nul", "\"\x01\"", "\"a\nb\"", "\"\xff\"",
             "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\x\"", "\"\\u12\"", "\"abc",
             "[1e400]", "[-1e400]", "{\"a\" 1}", "{\"a\":}", "{1:2}", "[", "]", "\f{}", "\v{}", "\xC2\xA0{}",
             std::string("{}\0", 3), std::string("{}\0x", 4), std::string("{}\n\0", 4), std::string("\0{}", 3),
             std::string("[\0]", 3),
         }) {
        auto v = parse(text);
        EXPECT_FALSE(v) << text;
    }
}

TEST(JsonReader, LimitsNestingTo128LevelsAnywhere) {
    EXPECT_TRUE(parse(nested(128, "[", "]")));
    EXPECT_FALSE(parse(nested(129, "[", "]")));
    std::string objects;
    // Objects count towards the same limit as arrays: 128 of them still pass, and the number
    // inside adds no level.
    for (int i = 0; i < 128; ++i) objects += "{\"k\":";
    objects += "1";
    for (int i = 0; i < 128; ++i) objects += "}";
    EXPECT_TRUE(parse(objects));
    // Depth counts inside values no record will ever look at.
    std::string deep_unknown = R"({"type":"bye","x":)" + nested(128, "[", "]") + "}";
    // The outer object is level 1, so the 128 arrays inside it reach level 129 and the text is
    // refused, though the same arrays pass alone.
    auto v = parse(deep_unknown);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().what.find("nesting deeper than 128 levels"), std::string::npos);
}

TEST(JsonReader, KeepsNumbersAsWritten) {
    struct Case {
        std::string text;
        Number::Form form;
        double value;
    };
    // The form follows the spelling and the range: 1.0 and 1e2 are Float although their values are
    // whole, and -0 is Signed because of its minus. An integer outside 64 bits becomes BigInteger:
    // 18446744073709551615 is the largest Unsigned, and one more no longer fits.
    for (const auto& c : {
             Case{"0", Number::Form::Unsigned, 0},
             Case{"-0", Number::Form::Signed, 0},
             Case{"18446744073709551615", Number::Form::Unsigned, 18446744073709551615.0},
             Case{"18446744073709551616", Number::Form::BigInteger, 18446744073709551616.0},
             Case{"-9223372036854775808", Number::Form::Signed, -9223372036854775808.0},
             Case{"-9223372036854775809", Number::Form::BigInteger, -9223372036854775809.0},
             Case{"1.0", Number::Form::Float, 1},
             Case{"1e2", Number::Form::Float, 100},
             Case{"1E+2", Number::Form::Float, 100},
             Case{"-2.5e-3", Number::Form::Float, -0.0025},
         }) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text;
        // Stops the test here, before the lines below would follow a null pointer.
        ASSERT_NE(v->as_number(), nullptr);
        EXPECT_EQ(v->as_number()->form(), c.form) << c.text;
        EXPECT_EQ(v->as_number()->as_double(), c.value) << c.text;
    }
    // The double cannot prove these digits: 18446744073709551615 rounds to the same double as
    // 18446744073709551616. The integer accessors show that the limits are kept exactly.
    EXPECT_EQ(parse("18446744073709551615")->as_number()->as_uint64(), 18446744073709551615u);
    EXPECT_EQ(parse("-9223372036854775808")->as_number()->as_int64(), INT64_MIN);
}

TEST(JsonReader, ErrorsGiveLineAndColumn) {
    struct Case {
        std::string text;
        std::uint32_t line, column;
    };
    for (const auto& c : {
             Case{"{]", 1, 2},
             Case{"{\n  \"a\": tru\n}", 2, 11},
             Case{"[1,\n2,\n]", 3, 1},
             Case{"{}\n\n  x", 3, 3},
             Case{"[1", 1, 3},
         }) {
        auto v = parse(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().at, (Position{c.line, c.column})) << c.text << ": " << v.error().text();
        EXPECT_NE(v.error().text().find("at line " + std::to_string(c.line) + ", column "), std::string::npos);
    }
}

TEST(JsonReader, ErrorTextsNeverQuoteTheText) {
    // Input may hold private data, so neither keys, strings, stray words nor the digits of an
    // overflowing number may show up in an error.
    for (std::string text : {
             "SECRETWORD", "{\"a\":SECRETWORD}", "\"SECRETWORD\x01\"", "[\"SECRETWORD\" 1]", "{\"SECRETWORD\"}",
             "{\"SECRETWORD\":1 2}", "\"SECRETWORD\\q\"", "\"SECRETWORD\xff\"", "[17977777e999]",
             "{\"SECRETWORD\":1}SECRETWORD",
         }) {
        auto v = parse(text);
        ASSERT_FALSE(v) << text;
        std::string shown = v.error().text();
        // Looking for each half of the word also catches an error that quotes only a part of it.
        EXPECT_EQ(shown.find("SECRET"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("WORD"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("17977777"), std::string::npos) << shown;
    }
}

TEST(JsonReader, ValuesCarryTheirPositions) {
    auto v = parse("{\"a\": 12,\n \"b\": [true, \"xy\"],\n \"c\": 5\n}");
    ASSERT_TRUE(v);
    // The object carries the position of its opening brace, while the scalars below carry that of
    // their last character.
    EXPECT_EQ(v->at, (Position{1, 1}));
    EXPECT_EQ(v->find("a")->at, (Position{1, 8}));  // the number's last digit, not the comma read after it
    const Array& b = *v->find("b")->as_array();
    // The e of true: the bracket is in column 7 and the word fills columns 8 to 11.
    EXPECT_EQ(b[0].at, (Position{2, 11}));
    // The closing quote of "xy", whose opening quote is in column 14.
    EXPECT_EQ(b[1].at, (Position{2, 17}));
    EXPECT_EQ(v->find("c")->at, (Position{3, 7}));  // a number that ends its line
}
