// The host's displays and the view size.

#include "vd_viewer/win/displays.hpp"

#include "vd_viewer/log.hpp"
#include "vd_viewer/win/window.hpp"

#include <vd_platform/win/window.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace vd_viewer::win::displays {

namespace pw = vd_platform::win;
using vd_proto::signal::SignalMessage;

namespace {

void send_signal(Shared& shared, SignalMessage message) {
    shared.with_session([&](const vd_session::SessionHandle& s) {
        s.send(vd_session::SessionCommand{vd_session::SessionCommand::Signal{std::move(message)}});
    });
}

}  // namespace

void choose(Window& w, std::size_t index) {
    if (index >= w.displays.size()) return;  // the list changed while the menu was open
    const auto& d = w.displays[index];
    if (d.id == w.current_display.value_or(0)) return;
    log_line(fmt::format("asking {} for display {} ({})", w.shared->name(), d.id, d.name));
    // The host's next "displays" confirms the switch; `current` waits for it.
    send_signal(*w.shared, SignalMessage{SignalMessage::Display{d.id}});
}

void send_view_size(Window& w) {
    const pw::Rect client = pw::get_client_rect(w.screen);
    const auto width = static_cast<std::uint32_t>(std::max(client.width(), 0));
    const auto height = static_cast<std::uint32_t>(std::max(client.height(), 0));
    if (!w.mic.features_known || !w.features.has(vd_proto::signal::Feature::View)) return;
    if (width < 1 || height < 1) return;
    const std::pair size{width, height};
    if (w.sent_view == size) return;
    w.sent_view = size;
    log_line(fmt::format("view {}×{} px → {}", width, height, w.shared->name()));
    send_signal(*w.shared, SignalMessage{SignalMessage::View{width, height}});
}

}  // namespace vd_viewer::win::displays
