// The session window's clipboard on the null backend, over a private
// pasteboard: the hello, the host attached as the sync's peer, copies both
// ways, the check when the window comes to the front, and the setting off.

#include "harness.hpp"

#include <vd_clipboard/pasteboard.hpp>
#include <vd_clipboard/wire.hpp>
#include <vd_testsupport/eventually.hpp>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using vd_viewer_test::Harness;
using E = vd_session::SessionEvent;
using C = vd_session::SessionCommand;
namespace cb = vd_clipboard;

struct Heard {
    std::vector<std::pair<vd_session::Bytes, bool>> messages;  // Clipboard commands
    std::vector<std::vector<vd_session::Bytes>> copies;      // ClipboardItems commands
};

void hear(vd_viewer_test::FakeSession& s, Heard& heard) {
    while (auto c = s.commands.try_recv()) {
        if (auto* m = std::get_if<C::Clipboard>(&c->kind)) heard.messages.emplace_back(m->bytes, m->binary);
        if (auto* items = std::get_if<C::ClipboardItems>(&c->kind)) heard.copies.push_back(items->items);
    }
}

cb::Items decoded(const std::vector<vd_session::Bytes>& messages) {
    cb::wire::Receiver r;
    for (const auto& m : messages) {
        auto out = r.accept(m);
        if (out && std::holds_alternative<cb::wire::Copy>(*out)) return std::get<cb::wire::Copy>(*out).items;
    }
    return {};
}

class WindowClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TMPDIR", tmp_.path().c_str(), 1);
        ::setenv("VD_PASTEBOARD", "window test", 1);
        board_ = *cb::pasteboard::open();
    }
    void TearDown() override {
        ::unsetenv("VD_PASTEBOARD");
        ::unsetenv("TMPDIR");
    }
    vd_testsupport::TempDir tmp_{"vd-window-clipboard"};
    cb::pasteboard::Pasteboard board_;
};

TEST_F(WindowClipboard, OffTellsTheHostNotToSend) {
    vd_viewer::win::SessionSettings settings;
    settings.clipboard = false;
    Harness h{settings};
    auto session = h.transport.last();
    session->emit(E::ChannelOpen{"clipboard"});
    h.pump();
    Heard heard;
    hear(*session, heard);
    ASSERT_EQ(heard.messages.size(), 1u);
    EXPECT_EQ(heard.messages[0], std::pair(cb::wire::hello(false), true));
    EXPECT_TRUE(h.logged("clipboard: off (Settings); the host was told not to send"));
    EXPECT_FALSE(h.logged("clipboard: syncing"));
    EXPECT_FALSE(h.window().clipboard.attached());
}

TEST_F(WindowClipboard, CarriesCopiesBothWaysAndChecksWhenTheWindowComesToTheFront) {
    cb::pasteboard::write(board_, {{"text/plain", cb::to_bytes("copied here")}});
    Harness h;
    EXPECT_TRUE(h.logged("clipboard: syncing private pasteboard \"window test\" (files in "));
    auto session = h.transport.last();

    // In the background when the channel opens: the clipboard waits for the window to come to the front.
    vd_platform::win::null::deactivate(h.hwnd);
    h.pump();
    session->emit(E::ChannelOpen{"clipboard"});
    h.pump();
    Heard heard;
    hear(*session, heard);
    ASSERT_EQ(heard.messages.size(), 1u);
    EXPECT_EQ(heard.messages[0], std::pair(cb::wire::hello(true), true));
    EXPECT_TRUE(h.window().clipboard.attached());
    EXPECT_TRUE(heard.copies.empty());

    vd_platform::win::null::activate(h.hwnd);
    h.pump();
    ASSERT_TRUE(vd_testsupport::eventually([&] {
        hear(*session, heard);
        return !heard.copies.empty();
    }));
    EXPECT_EQ(decoded(heard.copies[0]), (cb::Items{{"text/plain", cb::to_bytes("copied here")}}));

    // The host's copy lands in the pasteboard, and is not sent back on the next activation.
    const cb::Items from_host{{"text/plain", cb::to_bytes("from the host")}, {"text/html", cb::to_bytes("<b>h</b>")}};
    for (auto& m : cb::wire::encode(4, from_host)) session->emit(E::ClipboardData{true, m});
    h.pump();
    ASSERT_TRUE(vd_testsupport::eventually([&] { return cb::pasteboard::read(board_) == from_host; }));
    ASSERT_TRUE(vd_testsupport::eventually([&] { return h.logged("clipboard: received copy 4 (text/plain 13 B"); }));
    vd_platform::win::null::deactivate(h.hwnd);
    vd_platform::win::null::activate(h.hwnd);
    h.pump();
    // The sync takes its commands in order: once a later copy is in, that check has run.
    for (auto& m : cb::wire::encode(5, {{"text/plain", cb::to_bytes("later")}})) session->emit(E::ClipboardData{true, m});
    h.pump();
    ASSERT_TRUE(vd_testsupport::eventually([&] { return h.logged("clipboard: received copy 5 "); }));
    hear(*session, heard);
    EXPECT_EQ(heard.copies.size(), 1u);

    // A session that ends is detached; the next one is attached when its channel opens.
    session->emit(E::Ended{vd_session::SessionEnd::connection_lost("gone")});
    h.pump();
    EXPECT_FALSE(h.window().clipboard.attached());
    h.window().reconnect(vd_viewer::win::ReconnectReason::UserAsked);
    h.pump();
    ASSERT_EQ(h.transport.starts(), 2u);
    h.transport.last()->emit(E::ChannelOpen{"clipboard"});
    h.pump();
    EXPECT_TRUE(h.window().clipboard.attached());
}

}  // namespace
