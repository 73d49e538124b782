#include "vd_viewer/win/events.hpp"

#include <vd_platform/win/window.hpp>

namespace vd_viewer::win {

std::uint8_t WindowEvent::tag() const {
    struct Tagger {
        std::uint8_t operator()(const Session& s) const { return s.event.tag(); }
        std::uint8_t operator()(const CursorShape&) const { return 17; }
        std::uint8_t operator()(const VideoLabel&) const { return 18; }
        std::uint8_t operator()(const PictureSizeChanged&) const { return 19; }
        std::uint8_t operator()(const Raise&) const { return 20; }
        std::uint8_t operator()(const NetworkChanged&) const { return 22; }
        std::uint8_t operator()(const MicLevel&) const { return 23; }
        std::uint8_t operator()(const AudioDevicesChanged&) const { return 24; }
        std::uint8_t operator()(const SamePcReady&) const { return 25; }
    };
    return std::visit(Tagger{}, kind);
}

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
