#pragma once
// The clipboard's home in a session window. With the `clipboard` setting on
// it starts the clipboard sync (a private pasteboard when VD_PASTEBOARD names
// one, else the desktop's clipboard), introduces it to each session when the
// host opens the "clipboard" channel (the session is always peer 1), hands
// it what the host sends, and has it look at the local clipboard whenever
// the window comes to the front. With the setting off the host is still told
// not to send. Window thread only; the sync calls `send_items` and `log` on
// its own thread.

#include "vd_viewer/win/shared.hpp"

#include <vd_clipboard/sync.hpp>
#include <vd_session/channels.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd_viewer::win {

namespace clipboard {
// The host's sender: the sync's messages for the session's "clipboard"
// channel, dropped when no session runs.
void send_items(Shared& shared, std::vector<vd_session::Bytes> items);
// The sync's status lines, into the log file.
void log(const std::string& text);
}  // namespace clipboard

class Clipboard {
public:
    Clipboard() = default;
    Clipboard(bool enabled, std::shared_ptr<Shared> shared);

    // The session's "clipboard" channel opened; `window_active`: look at the clipboard at once.
    void channel_opened(bool window_active);
    // Clipboard data from the host.
    void incoming(const vd_session::Bytes& bytes);
    // The session is no longer the sync's peer (a new start, its end, the window going).
    void end_session();
    // The window came to the front.
    void window_activated();

    bool enabled() const { return sync_.has_value(); }
    bool attached() const { return attached_; }

private:
    std::optional<vd_clipboard::sync::Handle> sync_;
    std::shared_ptr<Shared> shared_;
    bool attached_ = false;
};

}  // namespace vd_viewer::win
