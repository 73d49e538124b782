/*
 * Checks that base64 encoding and decoding undo each other, and that decoding refuses every listed
 * text that encoding would not produce.
 */
#include "vd_base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vd_base;

namespace {

std::string bytes_text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

}  // namespace

TEST(Base64, RoundTripsTheRfcVectors) {
    struct Case {
        std::string plain, text;
    };
    // The last case needs its explicit length of 3 to keep the zero byte.
    for (const auto& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"},
                          Case{std::string("\xff\xfe\x00", 3), "//4A"}}) {
        EXPECT_EQ(base64::encode(c.plain), c.text);
        auto back = base64::decode(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(bytes_text(*back), c.plain);
    }
}

TEST(Base64, RefusesEveryNonCanonicalText) {
    // Zh== carries the same byte as Zg== but has unused bits set, as Zm9= has against Zm8=. The
    // others have wrong padding, white space, or the - and _ of the URL alphabet.
    for (const char* bad : {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Z===", "====", "Zm 9v", "Zm9v\n", "Zm-v",
                            "Zm_v", "Zg==Zg==", "=Zm9", "Z=g="}) {
        EXPECT_FALSE(base64::decode(bad)) << bad;
    }
}
