/*
 * Drives from_text and to_text through structs that describe themselves with a field list. Each
 * type in sample has a json_record or json_names overload in its own namespace, where
 * argument-dependent lookup on std::type_identity<T> reaches it. The tests read and write whole
 * records, pin the error texts, and let a tag choose between variant alternatives. The defaulted
 * operator== of the structs makes each comparison cover every member.
 */
#include "vd_base/json_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sample {

enum class Colour { Red, Green, Blue };
// Names stand in the order of the enumerators: Green has the value 1 and goes with the second
// name, "green". An added enumerator needs its name at the same position and a larger array size.
constexpr auto json_names(std::type_identity<Colour>) { return std::array<std::string_view, 3>{"red", "green", "blue"}; }

struct Inner {
    std::string name;
    std::uint8_t level = 0;
    bool operator==(const Inner&) const = default;
};
// With or_array the reader also takes the values by position, in the order of this list: ["b"]
// gives name "b" and leaves level at 0. Writing still uses the object form.
constexpr auto json_record(std::type_identity<Inner>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("name", &Inner::name), defaulted("level", &Inner::level)).or_array();
}

struct Sample {
    std::string id;
    std::int32_t count = 0;
    bool flag = false;
    std::optional<std::uint32_t> size;
    std::optional<std::string> note;
    std::vector<Inner> items;
    std::optional<Colour> colour;
    double scale = 1.0;
    bool operator==(const Sample&) const = default;
};
// The order of this list is the order of the written keys. A missing required key is an error,
// while a missing defaulted key leaves the member's initialiser, though null is refused there.
// Both optional and nullable read a missing key or null as empty. They differ in writing: an empty
// optional is left out, an empty nullable is written as null.
constexpr auto json_record(std::type_identity<Sample>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("id", &Sample::id), required("count", &Sample::count),
                                 defaulted("flag", &Sample::flag), optional("size", &Sample::size),
                                 nullable("note", &Sample::note), defaulted("items", &Sample::items),
                                 optional("colour", &Sample::colour), defaulted("scale", &Sample::scale));
}

struct Ping {
    std::uint32_t n = 0;
    bool operator==(const Ping&) const = default;
};
struct Pong {
    std::string text;
    bool operator==(const Pong&) const = default;
};
constexpr auto json_record(std::type_identity<Ping>) {
    using namespace vd_base::json::fields;
    // The tag is no member of the struct; it is checked on reading and written before the fields.
    // Ping and Pong share the key "type", so its value alone tells them apart.
    return vd_base::json::record(required("n", &Ping::n)).tagged("type", "ping");
}
constexpr auto json_record(std::type_identity<Pong>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("text", &Pong::text)).tagged("type", "pong");
}
using Message = std::variant<Ping, Pong>;

}  // namespace sample

using namespace vd_base::json;
using sample::Sample;

namespace {

// "ok" or the error's text, so that a table row shows both outcomes.
template <typename T>
std::string outcome(std::string_view text) {
    auto r = from_text<T>(text);
    return r ? "ok" : r.error().text();
}

}  // namespace

TEST(JsonRecord, ReadsByTheFieldRules) {
    // The keys come in another order than the declared one, and the unknown key is skipped
    // together with its nested value. The whole number 2 is accepted for the double scale, and 255
    // is the largest level that fits its eight bits.
    auto r = from_text<Sample>(
        R"({"scale":2,"items":[{"name":"a","level":255},["b"]],"unknown":{"x":[1,{"y":null}]},"count":-5,)"
        R"("id":"s","note":null,"size":7,"colour":"blue"})");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, (Sample{"s", -5, false, 7u, std::nullopt, {{"a", 255}, {"b", 0}}, sample::Colour::Blue, 2.0}));

    // Only the required keys have values here. The nulls for size and colour count as absent, and
    // flag, items and scale keep their initialisers, so scale is 1.0 and not 0.
    auto minimal = from_text<Sample>(R"({"id":"s","count":0,"size":null,"colour":null})");
    ASSERT_TRUE(minimal) << minimal.error().text();
    EXPECT_EQ(*minimal, (Sample{"s", 0, false, std::nullopt, std::nullopt, {}, std::nullopt, 1.0}));
}

TEST(JsonRecord, RefusesWhatBreaksARule) {
    struct Case {
        std::string text, error;
    };
    // Each expected text is searched for as a part of the message, so a row may leave out the
    // position or the end of a range. The number rows sit just past a limit, such as 2147483648
    // for a signed 32-bit count. An integer is judged by its spelling: 1.0 and 1e2 are refused
    // although their values are whole.
    for (const auto& c : {
             // A missing key is reported where its object starts, and a repeated one at the
             // closing quote of its second appearance: in the next row that "id" covers columns 21
             // to 24. A repeated key that the record does not know is refused too, but its name
             // stays out of the message.
             Case{R"({"count":1})", "missing key \"id\" at line 1, column 1"},
             Case{R"({"id":"s","count":1,"id":"t"})", "repeated key \"id\" at line 1, column 24"},
             Case{R"({"id":"s","count":1,"size":null,"size":null})", "repeated key \"size\""},
             Case{R"({"id":"s","count":1,"x":1,"x":2})", "repeated key at line 1, column 29"},
             Case{R"({"id":null,"count":1})", "\"id\": expected a string, found null"},
             Case{R"({"id":"s","count":1,"flag":null})", "\"flag\": expected a boolean, found null"},
             Case{R"({"id":"s","count":1,"flag":1})", "\"flag\": expected a boolean, found a number"},
             Case{R"({"id":"s","count":1.0})", "\"count\": expected an integer, found a number with a fraction"},
             Case{R"({"id":"s","count":1e2})", "\"count\": expected an integer, found a number with a fraction"},
             Case{R"({"id":"s","count":"1"})", "\"count\": expected an integer, found a string"},
             Case{R"({"id":"s","count":2147483648})", "\"count\": integer out of range -2147483648 to 2147483647"},
             Case{R"({"id":"s","count":-2147483649})", "\"count\": integer out of range"},
             Case{R"({"id":"s","count":99999999999999999999})", "\"count\": integer out of range"},
             Case{R"({"id":"s","count":1,"size":-1})", "\"size\": integer out of range 0 to 4294967295"},
             Case{R"({"id":"s","count":1,"size":4294967296})", "\"size\": integer out of range"},
             Case{R"({"id":"s","count":1,"items":{}})", "\"items\": expected an array, found an object"},
             Case{R"({"id":"s","count":1,"items":[{"name":"a","level":256}]})", "\"level\": integer out of range 0 to 255"},
             Case{R"({"id":"s","count":1,"items":[{"level":1}]})", "missing key \"name\""},
             Case{R"({"id":"s","count":1,"items":[["a",1,2]]})", "\"items\": too many elements in the array form (at most 2)"},
             Case{R"({"id":"s","count":1,"items":[[]]})", "missing key \"name\""},
             Case{R"({"id":"s","count":1,"items":[7]})", "\"items\": expected an object or an array, found a number"},
             Case{R"({"id":"s","count":1,"colour":"Blue"})", "\"colour\": expected \"red\", \"green\" or \"blue\""},
             Case{R"({"id":"s","count":1,"scale":"2"})", "\"scale\": expected a number, found a string"},
             Case{R"(["s",1])", "expected an object, found an array"},
             Case{R"({"id":"s","count":1} x)", "syntax error"},
         }) {
        std::string got = outcome<Sample>(c.text);
        EXPECT_NE(got.find(c.error), std::string::npos) << c.text << " gave: " << got;
    }
}

TEST(JsonRecord, ErrorsNeverQuoteTheValues) {
    // The word stands in turn as an enum name, as an unknown key and as a string in place of a
    // number. Names from the field list may appear in an error, text from the input may not.
    // Searching for the first six letters also catches a quotation that was cut short.
    for (std::string text : {
             R"({"id":"s","count":1,"colour":"SECRETWORD"})",
             R"({"id":"s","count":1,"SECRETWORD":1,"SECRETWORD":2})",
             R"({"id":"SECRETWORD","count":"SECRETWORD"})",
         }) {
        std::string got = outcome<Sample>(text);
        EXPECT_EQ(got.find("SECRET"), std::string::npos) << got;
    }
}

TEST(JsonRecord, WritesInDeclaredOrderLeavingOutAbsentOptionals) {
    Sample s{"s", -5, true, std::nullopt, std::nullopt, {{"a", 1}}, std::nullopt, 0.25};
    // size and colour are empty and vanish, while the equally empty note stays as null. Once all
    // three are set below, they appear at their declared places, not at the end.
    EXPECT_EQ(to_text(s), R"({"id":"s","count":-5,"flag":true,"note":null,"items":[{"name":"a","level":1}],"scale":0.25})");
    s.size = 9;
    s.note = "n";
    s.colour = sample::Colour::Green;
    EXPECT_EQ(to_text(s),
              R"({"id":"s","count":-5,"flag":true,"size":9,"note":"n","items":[{"name":"a","level":1}],"colour":"green","scale":0.25})");
    // Equality after the round trip holds for scale too, because 0.25 is exact in binary and is
    // written in full.
    auto back = from_text<Sample>(to_text(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
}

TEST(JsonRecord, ReadsTaggedVariantsWhereverTheTagStands) {
    using sample::Message;
    struct Case {
        std::string text;
        std::optional<Message> message;
    };
    // The tag may follow the fields, so the fields can't be judged before it is found. In the
    // "pong" row n holds a string, which does no harm because Pong has no such field. A second tag
    // is refused even when it repeats the same value, and an unknown, missing or non-string tag
    // matches no alternative.
    for (const auto& c : {
             Case{R"({"type":"ping","n":3})", sample::Ping{3}},
             Case{R"({"n":3,"type":"ping"})", sample::Ping{3}},
             Case{R"({"text":"t","type":"pong","n":"skipped"})", sample::Pong{"t"}},
             Case{R"({"type":"ping","n":3,"type":"ping"})", std::nullopt},
             Case{R"({"type":"ping","n":3,"type":"pong"})", std::nullopt},
             Case{R"({"type":"PING","n":3})", std::nullopt},
             Case{R"({"type":"ping","text":"t"})", std::nullopt},
             Case{R"({"n":3})", std::nullopt},
             Case{R"({"type":1,"n":3})", std::nullopt},
             Case{R"(["ping",3])", std::nullopt},
         }) {
        auto r = from_text<Message>(c.text);
        EXPECT_EQ(r.has_value(), c.message.has_value()) << c.text;
        if (r && c.message) {
            // Comparing variants checks the held alternative as well as its value, so a Pong could
            // never pass for a Ping.
            EXPECT_EQ(*r, *c.message) << c.text;
        }
    }
    EXPECT_EQ(to_text(Message{sample::Pong{"x"}}), R"({"type":"pong","text":"x"})");
    // Name lookup is exact about case, and an unknown name gives an empty optional.
    EXPECT_EQ(name_of(sample::Colour::Green), "green");
    EXPECT_EQ(from_name<sample::Colour>("blue"), sample::Colour::Blue);
    EXPECT_EQ(from_name<sample::Colour>("Blue"), std::nullopt);
}
