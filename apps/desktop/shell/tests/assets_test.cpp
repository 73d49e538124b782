/*
 * Checks that both page tables hold an index page, that each packed file unpacks to its recorded
 * size and type, and that unknown paths and cut data give nothing.
 */
#include "vd_launcher/assets.hpp"

#include <gtest/gtest.h>

namespace vd_launcher::shell {
AssetTable test_page_assets();
}  // namespace vd_launcher::shell

namespace {

using namespace vd_launcher::shell;

TEST(Assets, EveryFileOfThePageIsPackedAndComesBackWhole) {
    for (auto table : {page_assets(), test_page_assets()}) {
        ASSERT_FALSE(table.empty());
        bool index = false;
        for (const auto& a : table) {
            std::string_view mime;
            auto bytes = open_asset(table, a.path, &mime);
            ASSERT_TRUE(bytes) << a.path;
            EXPECT_EQ(bytes->size(), a.original_size);
            EXPECT_EQ(mime, a.mime);
            index = index || a.path == "index.html";
        }
        EXPECT_TRUE(index);
    }
    std::string_view mime;
    EXPECT_TRUE(open_asset(test_page_assets(), "assets/test.js", &mime));
    EXPECT_EQ(mime, "text/javascript");
    // Paths are compared as whole table keys, so climbing out of the folder or naming a bare
    // folder matches no entry.
    EXPECT_FALSE(open_asset(test_page_assets(), "../CMakeLists.txt"));
    EXPECT_FALSE(open_asset(test_page_assets(), "assets"));
}

TEST(Assets, ATruncatedEntryIsRefused) {
    auto table = test_page_assets();
    Asset cut = table[0];
    // With half its packed bytes gone the Brotli stream ends early, so unpacking must fail.
    cut.size /= 2;
    const Asset one[] = {cut};
    EXPECT_FALSE(open_asset(one, cut.path));
}

}  // namespace
