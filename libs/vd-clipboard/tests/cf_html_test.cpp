#include <vd_clipboard/cf_html.hpp>

#include <gtest/gtest.h>

namespace vd_clipboard::cf_html {
namespace {

TEST(CfHtml, WrapsBareHtmlWithExactOffsets) {
    const std::string out = wrap("<b>x</b>");
    EXPECT_EQ(out,
              "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000177\r\nStartFragment:0000000137\r\n"
              "EndFragment:0000000145\r\n<html><body><!--StartFragment--><b>x</b><!--EndFragment--></body></html>");
    EXPECT_EQ(out.size(), 177u);
    EXPECT_EQ(out.substr(137, 145 - 137), "<b>x</b>");
    EXPECT_EQ(unwrap(out), "<b>x</b>");
}

TEST(CfHtml, WrapsTheBodyOfADocument) {
    const std::string doc = "<HTML><BODY class=\"a\">caf\xC3\xA9 <i>y</i></Body></HTML>";
    const std::string out = wrap(doc);
    const std::string body = out.substr(105);
    EXPECT_EQ(body, "<HTML><BODY class=\"a\"><!--StartFragment-->caf\xC3\xA9 <i>y</i><!--EndFragment--></Body></HTML>");
    // Offsets count UTF-8 bytes.
    EXPECT_NE(out.find("StartFragment:0000000147"), std::string::npos);
    EXPECT_NE(out.find("EndFragment:0000000161"), std::string::npos);
    EXPECT_EQ(out.substr(147, 161 - 147), "caf\xC3\xA9 <i>y</i>");
    EXPECT_EQ(unwrap(out), body);

    // The plain document form is the one unwrapping strips again.
    EXPECT_EQ(unwrap(wrap("<html><body><p>z</p></body></html>")), "<p>z</p>");
    // A body tag without its end is no body.
    EXPECT_EQ(wrap("<body>x").substr(105), "<html><body><!--StartFragment--><body>x<!--EndFragment--></body></html>");
}

TEST(CfHtml, ReadsOtherApplicationsHeaders) {
    auto with = [](std::string header, std::string rest) { return header + rest; };
    const std::string frag = "<html><body><!--StartFragment-->AB<!--EndFragment--></body></html>";
    struct Case {
        const char* what;
        std::string data;
        std::optional<std::string> html;
    };
    const std::string pad(400, ' ');
    const std::vector<Case> cases{
        {"html offsets", with("Version:1.0\r\nStartHTML:39\r\nEndHTML:41\r\n", "XY"), "XY"},
        {"-1 falls back to fragment offsets",
         with("Version:1.0\r\nStartHTML:-1\r\nEndHTML:-1\r\nStartFragment:73\r\nEndFragment:75\r\n", "ABCD"), "AB"},
        {"a space after the colon", with("Version:1.0\r\nStartHTML: 29\r\nEndHTML: 31\r\n", "XY"), std::nullopt},
        {"no version", "StartHTML:10\r\nEndHTML:12\r\n", std::nullopt},
        {"too short", "Version", std::nullopt},
        {"end beyond the data", with("Version:1.0\r\nStartHTML:39\r\nEndHTML:99\r\n", "XY"), std::nullopt},
        {"end beyond a NUL, fragment used",
         with("Version:1.0\r\nStartHTML:73\r\nEndHTML:76\r\nStartFragment:73\r\nEndFragment:75\r\n", "AB") +
             std::string(1, '\0') + "C",
         "AB"},
        {"keys beyond 400 bytes", "Version:1.0" + pad + "StartHTML:0\r\nEndHTML:5\r\n", std::nullopt},
        {"keys beyond a NUL", std::string("Version:1.0\0StartHTML:0\r\nEndHTML:5\r\n", 37), std::nullopt},
        {"start not before end", with("Version:1.0\r\nStartHTML:30\r\nEndHTML:30\r\n", "XY"), std::nullopt},
        {"wrapping stripped", with("Version:1.0\r\nStartHTML:40\r\nEndHTML:106\r\n", frag), "AB"},
        {"invalid UTF-8 replaced", with("Version:1.0\r\nStartHTML:39\r\nEndHTML:41\r\n", "\xFFY"), "\xEF\xBF\xBDY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(unwrap(c.data), c.html);
    }
}

}  // namespace
}  // namespace vd_clipboard::cf_html
