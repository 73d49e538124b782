#pragma once
// The clipboard's home in a session window. This build has no clipboard
// sync, so no session is ever attached to one: the host's clipboard channel
// is left alone and what it sends is dropped. Window thread only.

#include <vd_session/channels.hpp>

namespace vd_viewer::win {

class Clipboard {
public:
    explicit Clipboard(bool enabled = true) : enabled_(enabled) {}

    // The session's "clipboard" channel opened.
    void channel_opened() {}
    // Clipboard data from the host.
    void incoming(const vd_session::Bytes&) {}
    // The session is no longer the sync's peer (a new start, its end, the window going).
    void detach() { attached_ = false; }
    // The window came to the front.
    void window_activated() {}

    bool enabled() const { return enabled_; }
    bool attached() const { return attached_; }

private:
    bool enabled_ = true;  // the launcher's `clipboard` setting
    bool attached_ = false;
};

}  // namespace vd_viewer::win
