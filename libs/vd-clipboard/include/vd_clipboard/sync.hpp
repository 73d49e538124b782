#pragma once
// The clipboard sync: one thread, "vd-clipboard", per session window that
// shares the clipboard. It owns the local clipboard and the peers (the
// session's host is peer 1). On "check now" it reads the clipboard when its
// change number moved and sends the copy to every peer that takes copies; a
// peer's completed copy is written locally and the number that write gave is
// remembered, so the copy is not sent back. Each event becomes one status
// line for the window's log.
//
//     auto sync = vd_clipboard::sync::spawn(backend, 0xFFFFFFFF, log_line);
//     sync.add_peer(1, send_to_host);     // the clipboard channel opened
//     sync.peer_message(1, bytes);        // each message from the host
//     sync.check_now();                   // the window became active
//
// `Sync` is the thread's state, driven one command at a time; tests drive it
// directly with a clock of their own.

#include "vd_clipboard/item.hpp"
#include "vd_clipboard/win.hpp"
#include "vd_clipboard/wire.hpp"

#include <vd_base/channel.hpp>
#include <vd_base/time.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace vd_clipboard::sync {

using PeerSender = std::function<void(std::vector<Bytes>)>;
using Status = std::function<void(const std::string&)>;
using ClockFn = std::function<vd_base::Instant()>;

struct AttachPeer {
    std::uint64_t peer = 0;
    PeerSender sender;
};
struct PeerMessage {
    std::uint64_t peer = 0;
    Bytes bytes;
};
struct DetachPeer {
    std::uint64_t peer = 0;
};
struct CheckNow {};
using Command = std::variant<AttachPeer, PeerMessage, DetachPeer, CheckNow>;

class Sync {
public:
    Sync(Backend backend, Status status, ClockFn clock = vd_base::Clock::now, std::uint32_t first_transfer = 1);

    void handle(Command command);
    void check_change();
    // Sends the copy to every peer that takes copies; gives its transfer id.
    std::uint32_t send_items(const Items& items);

private:
    struct Peer {
        std::uint64_t id = 0;
        PeerSender sender;
        bool receive = true;
        wire::Receiver receiver;
        std::optional<vd_base::Instant> started;
    };
    void on_message(PeerMessage message);
    double since_ms(vd_base::Instant start) const;

    std::optional<std::int64_t> last_seen_;
    std::vector<Peer> peers_;
    Backend backend_;
    Status status_;
    ClockFn clock_;
    std::uint32_t next_transfer_;
};

// The sending end of the thread's channel, and the thread's owner: the
// thread ends, its peers and any half-received copies with it, when the
// handle goes. Commands never block; after the thread has ended they are
// dropped.
class Handle {
public:
    Handle() = default;
    Handle(Handle&&) noexcept = default;
    Handle& operator=(Handle&&) noexcept;
    ~Handle();

    void add_peer(std::uint64_t peer, PeerSender sender) const;
    void peer_message(std::uint64_t peer, Bytes bytes) const;
    void remove_peer(std::uint64_t peer) const;
    void check_now() const;

private:
    friend Handle spawn(Backend, std::uint32_t, Status);
    void stop();
    vd_base::Sender<Command> commands_;
    std::thread thread_;
};

// `reserved` is taken for the callers that pass it (the window passes
// 0xFFFFFFFF) and has no effect.
Handle spawn(Backend backend, std::uint32_t reserved, Status status);

// Runs the thread's loop until every sender of `commands` has gone.
void run(vd_base::Receiver<Command> commands, Sync sync);

}  // namespace vd_clipboard::sync
