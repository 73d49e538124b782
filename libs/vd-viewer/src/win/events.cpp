#include "vd_viewer/win/events.hpp"

#include <vd_platform/win/window.hpp>

namespace vd_viewer::win {

std::optional<std::uint64_t> WindowEvent::generation() const {
    if (auto* s = std::get_if<Session>(&kind)) return s->generation;
    if (auto* c = std::get_if<CursorShape>(&kind)) return c->generation;
    return std::nullopt;
}

bool WindowEvents::send(WindowEvent event) const {
    if (!sender_.send(std::move(event))) return false;
    vd_platform::win::post_message(hwnd_, WM_WINDOW_EVENTS);
    return true;
}

}  // namespace vd_viewer::win
