#pragma once
// The window's way into its session: commands go into the session's
// unbounded channel and then the session thread is woken, so a command waits
// at most until the thread's current step ends. Any thread may hold and use a
// handle; nothing here blocks and nothing fails loudly: a command for a
// session that has ended is dropped.

#include "vd_base/channel.hpp"
#include "vd_session/budget.hpp"
#include "vd_session/command.hpp"
#include "vd_session/net/waker.hpp"

#include <memory>

namespace vd_session {

class SessionHandle {
public:
    SessionHandle(vd_base::Sender<SessionCommand> commands, net::NetWaker waker, std::shared_ptr<Budget> budget)
        : commands_(std::move(commands)), waker_(std::move(waker)), budget_(std::move(budget)) {}

    void send(SessionCommand command) const;
    void send_input(vd_proto::input::InputEvent event) const;
    void send_mic(Bytes packet) const;
    void send_clipboard(Bytes bytes, bool binary) const;
    void send_clipboard_items(std::vector<Bytes> items) const;
    void request_keyframe() const;
    void close() const;

    // The session's count of file bytes not yet written.
    const std::shared_ptr<Budget>& budget() const { return budget_; }

private:
    vd_base::Sender<SessionCommand> commands_;
    net::NetWaker waker_;
    std::shared_ptr<Budget> budget_;
};

}  // namespace vd_session
