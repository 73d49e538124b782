#pragma once
// One session with the stand-in host whose "clipboard" channel is attached
// to a clipboard sync over a private X server's clipboard, the way a
// session window attaches it: a hello when the channel opens, the host as
// peer 1, the host's messages handed to the sync, the sync's messages to the
// session. xclip is the other application on that X server.

#include "stand_in_host.hpp"
#include "xclip.hpp"
#include "xserver.hpp"

#include <vd_base/channel.hpp>
#include <vd_clipboard/sync.hpp>
#include <vd_session/handle.hpp>
#include <vd_testsupport/process.hpp>
#include <vd_testsupport/temp_dir.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vd_e2e {

class ClipboardScene {
public:
    // `check_on_open`: check the local clipboard as soon as the channel opens (a window in front).
    explicit ClipboardScene(std::vector<std::string> host_options, bool check_on_open = false);
    ~ClipboardScene();

    StandInHost& host() { return *host_; }
    vd_clipboard::SystemClipboard& clipboard() { return clip_; }
    vd_clipboard::sync::Handle& sync();
    vd_test::XServer& x() { return *x_; }

    // Waits for a status line of the sync that starts with `prefix`.
    std::optional<std::string> wait_status(const std::string& prefix, std::chrono::milliseconds timeout);
    // Waits until the session reported clipboard channel bytes adding up to `total`; the instant they did.
    std::optional<std::chrono::steady_clock::time_point> wait_clipboard_bytes(std::uint64_t total,
                                                                                 std::chrono::milliseconds timeout);
    bool wait_channel_open(std::chrono::milliseconds timeout);

    // Runs `f` with the session's handle, as the window's senders do.
    void with_session(const std::function<void(const vd_session::SessionHandle&)>& f);

    // Another application copies (xclip keeps the clipboard until the scene ends).
    void copy_there(const std::string& type, const std::vector<std::uint8_t>& data);
    // What another application pastes.
    std::optional<std::vector<std::uint8_t>> paste_there(const std::string& type);

    struct Wiring;

private:
    std::unique_ptr<vd_test::XServer> x_;
    vd_clipboard::SystemClipboard clip_;
    std::unique_ptr<StandInHost> host_;
    std::shared_ptr<Wiring> wiring_;
    std::optional<vd_test::Xclip> xclip_;
};

}  // namespace vd_e2e
