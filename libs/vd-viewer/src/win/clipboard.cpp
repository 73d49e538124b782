#include "vd_viewer/win/clipboard.hpp"

#include "vd_viewer/log.hpp"

#include <vd_clipboard/pasteboard.hpp>
#include <vd_clipboard/wire.hpp>
#include <vd_platform/clipboard/clipboard.hpp>
#include <vd_platform/win/window.hpp>

namespace vd_viewer::win {

namespace pw = vd_platform::win;

namespace clipboard {

void send_items(Shared& shared, std::vector<vd_session::Bytes> items) {
    shared.with_session([&](const vd_session::SessionHandle& s) { s.send_clipboard_items(std::move(items)); });
}

void log(const std::string& text) { log_line(text); }

}  // namespace clipboard

namespace {

// The peer of the sync is always the window's current session.
constexpr std::uint64_t host_peer = 1;
// Taken by the sync and without effect; kept as the window has always passed it.
constexpr std::uint32_t sync_reserved = 0xFFFFFFFF;

vd_clipboard::Backend local_clipboard() {
    if (auto board = vd_clipboard::pasteboard::open()) {
        clipboard::log("clipboard: syncing " + vd_clipboard::describe(*board));
        return *board;
    }
    // The desktop's clipboard on the display the windows are on; none when
    // the windows themselves have no display (the null backend of the tests).
    if (pw::configured_backend() == pw::Backend::Null) return vd_clipboard::SystemClipboard{};
    return vd_platform::clipboard::shared(pw::native_display());
}

}  // namespace

Clipboard::Clipboard(bool enabled, std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    if (enabled) sync_.emplace(vd_clipboard::sync::spawn(local_clipboard(), sync_reserved, clipboard::log));
}

void Clipboard::channel_opened(bool window_active) {
    if (shared_) {
        shared_->with_session([&](const vd_session::SessionHandle& s) {
            s.send_clipboard(vd_clipboard::wire::hello(sync_.has_value()), true);
        });
    }
    if (!sync_) {
        clipboard::log("clipboard: off (Settings); the host was told not to send");
        return;
    }
    sync_->add_peer(host_peer, [shared = shared_](std::vector<vd_session::Bytes> items) {
        if (shared) clipboard::send_items(*shared, std::move(items));
    });
    attached_ = true;
    if (window_active) sync_->check_now();
}

void Clipboard::incoming(const vd_session::Bytes& bytes) {
    if (sync_ && attached_) sync_->peer_message(host_peer, bytes);
}

void Clipboard::end_session() {
    if (!attached_) return;
    attached_ = false;
    if (sync_) sync_->remove_peer(host_peer);
}

void Clipboard::window_activated() {
    if (sync_ && attached_) sync_->check_now();
}

}  // namespace vd_viewer::win
