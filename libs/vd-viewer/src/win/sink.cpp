/*
 * Sorts a session's events by who needs them: frames and receive statistics go to the decode
 * thread, sound goes straight into the player, and cursor shapes and everything else are sent to
 * the window. What goes through a channel carries the sink's generation, so that a receiver can
 * tell a replaced session's events from the current ones.
 */
#include "vd_viewer/win/sink.hpp"

namespace vd_viewer::win {

void WindowSink::on_session_event(vd_session::SessionEvent event) const {
    using E = vd_session::SessionEvent;
    if (auto* frame = std::get_if<E::VideoFrame>(&event.kind)) {
        (void)decode.send({decode::DecodeCommand::Frame{frame->network_time, std::move(frame->data), frame->contiguous,
                                                         generation}});
        return;
    }
    if (auto* cursor = std::get_if<E::CursorShape>(&event.kind)) {
        events.send({WindowEvent::CursorShape{std::move(cursor->shape), generation}});
        return;
    }
    if (auto* sound = std::get_if<E::SoundPacket>(&event.kind)) {
        // Straight into the player on this thread: the window thread is not
        // involved, and a replaced session's packets never reach it.
        std::lock_guard lock{shared->sound_mutex};
        if (shared->sound && shared->generation.load() == generation) {
            shared->sound->push_packet(sound->bytes);
            shared->sound_packets.fetch_add(1);
        }
        return;
    }
    if (auto* stats = std::get_if<E::ReceiveStats>(&event.kind)) {
        (void)decode.send({decode::DecodeCommand::Stats{stats->rtt, stats->fps, stats->mbps, stats->assemble_ms,
                                                         stats->nack, stats->pli, generation}});
        return;
    }
    // The flag drops here, before the window thread has drained the event. The generation check
    // keeps an old session's late end from clearing its successor's flag.
    if (std::holds_alternative<E::Ended>(event.kind) && shared->generation.load() == generation) {
        shared->session_live = false;
    }
    events.send({WindowEvent::Session{std::move(event), generation}});
}

}  // namespace vd_viewer::win
