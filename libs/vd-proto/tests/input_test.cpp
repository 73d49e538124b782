/*
 * Checks the two directions of the input format: events are only written here, cursor shapes are
 * only read. Event texts are compared exactly, which fixes the short keys, their order and the way
 * numbers are printed. Cursor shapes are read from an object or from an array of six values, and
 * the text of one error is fixed as well.
 */
#include "vd_proto/input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vd_proto::input;
using E = InputEvent;

TEST(InputEvent, WritesEveryKindWithItsShortKeys) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        InputEvent event;
        std::string json;
    };
    for (const auto& c : std::vector<Case>{
             {{E::MouseMove{0.5, 0.5}}, R"({"t":"mm","x":0.5,"y":0.5})"},
             {{E::MouseMove{0.0, 0.0}}, R"({"t":"mm","x":0.0,"y":0.0})"},
             {{E::MouseMove{1e-7, 0.25}}, R"({"t":"mm","x":1e-7,"y":0.25})"},
             {{E::MouseMove{0.123456789, 1.0}}, R"({"t":"mm","x":0.123456789,"y":1.0})"},
             {{E::MouseDown{MouseButton::right(), 1.0, 1.0}}, R"({"t":"md","x":1.0,"y":1.0,"b":2})"},
             {{E::MouseUp{MouseButton::middle(), 0.5, 0.75}}, R"({"t":"mu","x":0.5,"y":0.75,"b":1})"},
             {{E::MouseDown{MouseButton::left(), 0.1, 0.2}}, R"({"t":"md","x":0.1,"y":0.2,"b":0})"},
             {{E::MouseDown{MouseButton::other(3), 0.5, 0.5}}, R"({"t":"md","x":0.5,"y":0.5,"b":3})"},
             {{E::MouseUp{MouseButton::other(4), 0.5, 0.5}}, R"({"t":"mu","x":0.5,"y":0.5,"b":4})"},
             {{E::MouseUp{MouseButton::other(255), 0.5, 0.5}}, R"({"t":"mu","x":0.5,"y":0.5,"b":255})"},
             {{E::Wheel{0.0, -120.0}}, R"({"t":"wh","dx":0.0,"dy":-120.0})"},
             {{E::Wheel{1.5, -0.0}}, R"({"t":"wh","dx":1.5,"dy":-0.0})"},
             {{E::Wheel{inf, std::nan("")}}, R"({"t":"wh","dx":null,"dy":null})"},
             {{E::KeyDown{"NumLock"}}, R"({"t":"kd","code":"NumLock"})"},
             {{E::KeyUp{"KeyA"}}, R"({"t":"ku","code":"KeyA"})"},
             {{E::Paste{""}}, R"({"t":"paste","text":""})"},
             {{E::Paste{"line\n\"quoted\"\t\x01/"}}, R"({"t":"paste","text":"line\n\"quoted\"\t\u0001/"})"},
             {{E::VirtualDisplay{2560, 1440}}, R"({"t":"virtual-display","w":2560,"h":1440})"},
             {{E::TakeOverDisplay{1920, 1080}}, R"({"t":"take-over-display","w":1920,"h":1080})"},
         }) {
        EXPECT_EQ(c.event.to_json(), c.json);
    }
}

TEST(CursorShape, ReadsObjectsAndSixValueArrays) {
    // The fields follow the order of the array form: png, w, h, hx, hy, sw.
    const CursorShape expected{"", 32, 32, 0, 0, 1920};
    struct Case {
        std::string json;
        std::optional<CursorShape> shape;
    };
    // The numbers are doubles, so 32, 32.5 and 3.2e1 all read, and 18446744073709551616, which no
    // 64-bit integer can hold, is accepted too. The png text is not checked for being base64. Each
    // field is required and none may be null; the array must hold exactly six values, while an
    // object may carry extra keys but not repeat one.
    for (const auto& c : std::vector<Case>{
             {R"({"png":"","w":32,"h":32,"hx":0,"hy":0,"sw":1920})", expected},
             {R"({"sw":1920,"hy":0,"hx":0,"h":32,"w":32,"png":"","scale":2})", expected},
             {R"(["",32,32,0,0,1920])", expected},
             {R"({"png":"iVBORw0KGgo=","w":32.5,"h":3.2e1,"hx":-1,"hy":0.0,"sw":0})",
              CursorShape{"iVBORw0KGgo=", 32.5, 32, -1, 0, 0}},
             {R"({"png":"not base64 at all","w":1,"h":1,"hx":1,"hy":1,"sw":18446744073709551616})",
              CursorShape{"not base64 at all", 1, 1, 1, 1, 18446744073709551616.0}},
             {R"({"png":"","w":32,"h":32,"hx":0,"hy":0})", std::nullopt},
             {R"({"png":"","w":null,"h":32,"hx":0,"hy":0,"sw":1920})", std::nullopt},
             {R"({"png":"","w":"32","h":32,"hx":0,"hy":0,"sw":1920})", std::nullopt},
             {R"({"png":"","w":true,"h":32,"hx":0,"hy":0,"sw":1920})", std::nullopt},
             {R"({"png":null,"w":32,"h":32,"hx":0,"hy":0,"sw":1920})", std::nullopt},
             {R"({"png":"","w":32,"h":32,"hx":0,"hy":0,"sw":1920,"w":1})", std::nullopt},
             {R"(["",32,32,0,0])", std::nullopt},
             {R"(["",32,32,0,0,1920,1])", std::nullopt},
             {R"({"png":"","w":32,"h":32,"hx":0,"hy":0,"sw":1920} [])", std::nullopt},
             {R"("cursor")", std::nullopt},
         }) {
        auto shape = CursorShape::from_json(c.json);
        // Compares presence first, so that the values are only dereferenced when both exist; a
        // one-sided result is already reported here.
        EXPECT_EQ(shape.has_value(), c.shape.has_value()) << c.json;
        if (shape && c.shape) {
            EXPECT_EQ(*shape, *c.shape) << c.json;
        }
    }
    auto bad = CursorShape::from_json(R"({"png":"","w":32,"h":32,"hx":0,"hy":0})");
    ASSERT_FALSE(bad);
    // The position given for a missing key is column 1, where the object opens, not the place
    // where its text ends.
    EXPECT_EQ(bad.error().text(), "missing key \"sw\" at line 1, column 1");
}
