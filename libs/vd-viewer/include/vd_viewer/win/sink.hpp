#pragma once
// The window's end of one session: the session thread hands every event to
// it, in order. Video and receive statistics go straight to the decode
// thread and sound packets straight to the player; everything else travels
// to the window thread, marked with this session's generation.

#include "vd_viewer/win/decode.hpp"
#include "vd_viewer/win/events.hpp"
#include "vd_viewer/win/shared.hpp"

#include <vd_session/event.hpp>

#include <cstdint>
#include <memory>

namespace vd_viewer::win {

struct WindowSink {
    decode::DecodeSender decode;
    WindowEvents events;
    std::shared_ptr<Shared> shared;
    std::uint64_t generation = 0;

    // On the session thread.
    void on_session_event(vd_session::SessionEvent event) const;
};

}  // namespace vd_viewer::win
