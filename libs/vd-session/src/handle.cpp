#include "vd_session/handle.hpp"

namespace vd_session {

void SessionHandle::send(SessionCommand command) const {
    // A failed send means the session thread has gone; the command goes with it.
    (void)commands_.send(std::move(command));
    net::wake(waker_);
}

void SessionHandle::send_input(vd_proto::input::InputEvent event) const {
    send({SessionCommand::Input{std::move(event)}});
}

void SessionHandle::send_mic(Bytes packet) const { send({SessionCommand::Mic{std::move(packet)}}); }

void SessionHandle::send_clipboard(Bytes bytes, bool binary) const {
    send({SessionCommand::Clipboard{std::move(bytes), binary}});
}

void SessionHandle::send_clipboard_items(std::vector<Bytes> items) const {
    send({SessionCommand::ClipboardItems{std::move(items)}});
}

void SessionHandle::request_keyframe() const { send({SessionCommand::RequestKeyframe{}}); }

void SessionHandle::close() const { send({SessionCommand::Close{}}); }

}  // namespace vd_session
