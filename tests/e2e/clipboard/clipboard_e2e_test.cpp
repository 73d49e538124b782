// The clipboard through a whole session: the stand-in host's copies land on
// this side's X clipboard, copies made here reach the host as the wire
// protocol's messages, and nothing echoes back.
#include "clipboard_scene.hpp"

#include <vd_base/base64.hpp>
#include <vd_clipboard/dib.hpp>

#include <vd_testsupport/eventually.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace vd_e2e {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Colour bytes follow i * 7 cut to eight bits and each fourth byte, the alpha, is 255: the first
// pixel is 0, 7, 14, 255 and the second starts at 28. The same size therefore gives the same
// picture each time.
Bytes png_of(std::uint32_t w, std::uint32_t h) {
    vd_clipboard::dib::Picture pic{Bytes(std::size_t{w} * h * 4), w, h, false};
    for (std::size_t i = 0; i < pic.rgba.size(); ++i) pic.rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 7);
    return *vd_clipboard::dib::encode_png(pic);
}

std::filesystem::path write_file(const vd_testsupport::TempDir& dir, const std::string& name, const Bytes& data) {
    auto path = dir.path() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a host is given the path to read.
    std::ofstream{path, std::ios::binary}.write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    return path;
}

Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Gives a null record when no copy arrives in time, which callers use both as a failure and as
// proof that nothing was sent.
nlohmann::json host_copy(StandInHost& host, std::chrono::milliseconds timeout = 20s) {
    return host.wait_for_record([](const nlohmann::json& r) { return r.value("event", "") == "clipboard-copy"; },
                                timeout);
}

TEST(ClipboardSession, TheHostsCopyPastesHereInEachForm) {
    vd_testsupport::TempDir files{"vd-clipboard-items"};
    const Bytes png = png_of(16, 8);
    // The files' directory is declared before the scene, so it is removed only after the host that
    // was given the paths is gone.
    ClipboardScene scene{{"--clipboard-item", "text/plain=" + write_file(files, "t", b("from the host")).string(),
                          "--clipboard-item", "text/html=" + write_file(files, "h", b("<b>host</b>")).string(),
                          "--clipboard-item", "image/png=" + write_file(files, "p", png).string()}};
    // The space after the 1 keeps the prefix from matching copy 10 and later.
    auto received = scene.wait_status("clipboard: received copy 1 ", 20s);
    ASSERT_TRUE(received);
    // "from the host" is 13 bytes and "<b>host</b>" is 11. The PNG's size is left out because it
    // depends on the encoder.
    EXPECT_NE(received->find("(text/plain 13 B, text/html 11 B, image/png "), std::string::npos) << *received;
    // The host was told this side takes copies.
    auto hello = scene.host().wait_for_record(
        [](const nlohmann::json& r) { return r.value("event", "") == "clipboard-hello"; }, 5s);
    ASSERT_FALSE(hello.is_null());
    EXPECT_TRUE(hello["receive"].get<bool>());

    EXPECT_EQ(scene.paste_there("UTF8_STRING"), b("from the host"));
    EXPECT_EQ(scene.paste_there("text/html"), b("<b>host</b>"));
    EXPECT_EQ(scene.paste_there("image/png"), png);
    // The host offered no bitmap; this side adds it from the PNG. A refused paste becomes an empty
    // vector and fails the size check.
    EXPECT_TRUE(scene.paste_there("image/bmp").value_or(Bytes{}).size() > 124);

    // What was written here is not sent back.
    scene.sync().check_now();
    // Absence can only be shown by waiting, so a passing run spends the full 1.5 seconds here.
    EXPECT_TRUE(host_copy(scene.host(), 1500ms).is_null());
}

TEST(ClipboardSession, ACopyMadeHereReachesTheHost) {
    ClipboardScene scene{{}};
    // The host becomes a peer of the sync only when the channel opens; a check made earlier would
    // have nobody to send to.
    ASSERT_TRUE(scene.wait_channel_open(20s));
    scene.copy_there("UTF8_STRING", b("copied here"));
    scene.sync().check_now();
    auto copy = host_copy(scene.host());
    ASSERT_FALSE(copy.is_null());
    EXPECT_EQ(copy["transfer"], 1);
    ASSERT_EQ(copy["items"].size(), 1u);
    EXPECT_EQ(copy["items"][0]["type"], "text/plain");
    EXPECT_EQ(vd_base::base64::decode(copy["items"][0]["b64"].get<std::string>()).value_or(Bytes{}), b("copied here"));
    // No change since: the next check sends nothing.
    scene.sync().check_now();
    EXPECT_FALSE(scene.wait_status("clipboard: sent copy 2", 1s));
}

TEST(ClipboardSession, TwentyMebibyteImagesBothWays) {
    // 2560 * 2048 * 4 is exactly 20 MiB of pixels. Noise hardly compresses, so the PNG's own
    // overhead takes it past the limit asserted below.
    vd_clipboard::dib::Picture pic{Bytes(std::size_t{2560} * 2048 * 4), 2560, 2048, true};
    std::uint32_t v = 9;
    // The seed is fixed, so each run sends the same bytes. The top byte is used because the low
    // bits of such a generator repeat after short periods.
    for (auto& x : pic.rgba) x = static_cast<std::uint8_t>((v = v * 1664525u + 1013904223u) >> 24);
    const Bytes png = *vd_clipboard::dib::encode_png(pic);
    ASSERT_GT(png.size(), 20u << 20);
    vd_testsupport::TempDir files{"vd-clipboard-items"};
    ClipboardScene scene{{"--clipboard-item", "image/png=" + write_file(files, "big", png).string()}};
    ASSERT_TRUE(scene.wait_status("clipboard: received copy 1 (image/png ", 60s));
    EXPECT_EQ(scene.paste_there("image/png"), png);

    // And back: another big image copied here goes to the host.
    auto other = png;
    other[other.size() / 2] ^= 0xFF;  // same size, other bytes (the PNG's check sum is not looked at by xclip)
    scene.copy_there("image/png", other);
    scene.sync().check_now();
    auto copy = host_copy(scene.host(), 60s);
    ASSERT_FALSE(copy.is_null());
    // Only the size is compared on the way back, not the content.
    EXPECT_EQ(copy["items"][0]["size"], other.size());
}

TEST(ClipboardSession, KeysTypedWhileABigCopyGoesOutAllArrive) {
    ClipboardScene scene{{}};
    ASSERT_TRUE(scene.wait_channel_open(20s));
    // The input channel opens separately, so an open clipboard channel does not show that keys can
    // be sent yet.
    ASSERT_FALSE(scene.host()
                     .wait_for_record([](const nlohmann::json& r) {
                         return r.value("event", "") == "channel-open" && r.value("label", "") == "input";
                     }, 10s)
                     .is_null());
    // These bytes are plain noise and not a real PNG; the type given to copy_there is only a label
    // for them.
    Bytes big(20u << 20);
    std::uint32_t v = 5;
    for (auto& x : big) x = static_cast<std::uint8_t>((v = v * 1664525u + 1013904223u) >> 24);
    scene.copy_there("image/png", big);
    scene.sync().check_now();
    // Keys go while the copy fills the channel's send buffer.
    ASSERT_TRUE(scene.wait_status("clipboard: sent copy 1", 20s));
    constexpr int keys = 200;
    for (int i = 0; i < keys; ++i) {
        scene.with_session([&](const vd_session::SessionHandle& s) {
            // Only key-down events are sent, one per call, so 200 calls should give 200 records at
            // the host.
            s.send_input({vd_proto::input::InputEvent::KeyDown{i % 2 ? "KeyA" : "KeyB"}});
        });
    }
    ASSERT_FALSE(host_copy(scene.host(), 60s).is_null());
    auto typed = [&] {
        int n = 0;
        // This counts every message on the input channel, so the comparison with keys also fails
        // if other input keeps the total above 200.
        for (const auto& r : scene.host().records()) n += r.value("channel", "") == "input";
        return n;
    };
    EXPECT_TRUE(vd_testsupport::eventually([&] { return typed() == keys; }, 10s)) << typed() << " of " << keys;
}

}  // namespace
}  // namespace vd_e2e
