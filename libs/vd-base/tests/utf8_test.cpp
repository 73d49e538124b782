#include "vd_base/utf8.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace vd_base {
namespace {

TEST(Utf8, ReplacesEachMaximalInvalidSubpartOnce) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"\xe1\x80" "A", "\xef\xbf\xbd" "A"},                            // truncated three-byte sequence: one
        {"\xe0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},                        // overlong start: two
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},        // surrogate: three
        {"\xf4\x90\x80\x80", std::string(4, '?')},                       // past U+10FFFF: four
        {"\xf0\x9f\x98", "\xef\xbf\xbd"},                                // cut at the end
    };
    for (const auto& [in, out] : cases) {
        auto want = out;
        if (want == std::string(4, '?')) {
            want.clear();
            for (int i = 0; i < 4; ++i) want += "\xef\xbf\xbd";
        }
        EXPECT_EQ(vd_base::utf8::lossy(in), want);
        EXPECT_EQ(vd_base::utf8::valid(in), in == out);
    }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {" \t\r\n\v\fx y\n", "x y"},
        {"\xc2\xa0x\xe3\x80\x80", "x"},             // no-break space, ideographic space
        {"\xe2\x80\xa8x\xe2\x81\x9f", "x"},        // line separator, medium mathematical space
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},        // zero-width space is not white space
        {"   ", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(vd_base::utf8::trim(in), out);
}

}  // namespace
}  // namespace vd_base
