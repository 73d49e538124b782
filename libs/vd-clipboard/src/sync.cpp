#include "vd_clipboard/sync.hpp"

#include <vd_base/log.hpp>
#include <vd_base/thread.hpp>

#include <fmt/format.h>

#include <cstdlib>

namespace vd_clipboard::sync {

namespace {

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};

std::string ms_text(double ms) { return fmt::format("{:.0f}", ms); }

}  // namespace

Sync::Sync(Backend backend, Status status, ClockFn clock, std::uint32_t first_transfer)
    : backend_(std::move(backend)),
      status_(std::move(status)),
      clock_(std::move(clock)),
      next_transfer_(first_transfer == 0 ? 1 : first_transfer) {}

double Sync::since_ms(vd_base::Instant start) const {
    return std::chrono::duration<double, std::milli>(clock_() - start).count();
}

void Sync::handle(Command command) {
    std::visit(overloaded{
                   [&](AttachPeer& a) {
                       std::erase_if(peers_, [&](const Peer& p) { return p.id == a.peer; });
                       peers_.push_back(Peer{a.peer, std::move(a.sender), true, {}, std::nullopt});
                   },
                   [&](PeerMessage& m) { on_message(std::move(m)); },
                   [&](DetachPeer& d) { std::erase_if(peers_, [&](const Peer& p) { return p.id == d.peer; }); },
                   [&](CheckNow&) { check_change(); },
               },
               command);
}

void Sync::on_message(PeerMessage message) {
    auto peer = std::find_if(peers_.begin(), peers_.end(), [&](const Peer& p) { return p.id == message.peer; });
    if (peer == peers_.end()) return;
    const auto before = peer->receiver.open_transfer();
    auto outcome = peer->receiver.accept(message.bytes);
    const auto now_open = peer->receiver.open_transfer();
    if (now_open && (!before || *before != *now_open)) peer->started = clock_();
    if (!outcome) {
        peer->started.reset();
        status_("clipboard: dropped a copy: " + outcome.error().text());
        return;
    }
    if (auto* hello = std::get_if<wire::Hello>(&*outcome)) {
        peer->receive = hello->receive;
        status_(fmt::format("clipboard: the other side {} copies", hello->receive ? "takes" : "doesn't take"));
        return;
    }
    auto* copy = std::get_if<wire::Copy>(&*outcome);
    if (!copy) return;
    const double elapsed = peer->started ? since_ms(*peer->started) : 0.0;
    peer->started.reset();
    if (copy->items.empty()) return;
    const auto write_start = clock_();
    last_seen_ = win::write(backend_, copy->items);
    const double write_ms = since_ms(write_start);
    status_(fmt::format("clipboard: received copy {} ({}) in {} ms, written in {} ms", copy->transfer,
                        wire::summary(copy->items), ms_text(elapsed), ms_text(write_ms)));
}

void Sync::check_change() {
    if (std::none_of(peers_.begin(), peers_.end(), [](const Peer& p) { return p.receive; })) return;
    const std::int64_t number = win::sequence_number(backend_);
    if (last_seen_ && *last_seen_ == number) return;
    // Seen before it is read: a read that yields nothing still counts the change as seen.
    last_seen_ = number;
    const auto start = clock_();
    Items items = win::read(backend_);
    const double read_ms = since_ms(start);
    if (items.empty()) {
        vd_base::log::debug("vd_clipboard::sync", "clipboard: changed, but nothing we carry");
        return;
    }
    const std::uint32_t id = send_items(items);
    status_(fmt::format("clipboard: sent copy {} ({}), read in {} ms", id, wire::summary(items), ms_text(read_ms)));
}

std::uint32_t Sync::send_items(const Items& items) {
    const std::uint32_t id = next_transfer_;
    next_transfer_ = next_transfer_ == 0xFFFFFFFFu ? 1 : next_transfer_ + 1;
    auto messages = wire::encode(id, items);
    for (auto& peer : peers_) {
        if (peer.receive) peer.sender(messages);
    }
    return id;
}

void run(vd_base::Receiver<Command> commands, Sync sync) {
    while (auto command = commands.recv()) sync.handle(std::move(*command));
}

Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        stop();
        commands_ = std::move(other.commands_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

Handle::~Handle() { stop(); }

void Handle::stop() {
    commands_ = {};
    if (thread_.joinable()) thread_.join();
}

void Handle::add_peer(std::uint64_t peer, PeerSender sender) const { commands_.send(AttachPeer{peer, std::move(sender)}); }
void Handle::peer_message(std::uint64_t peer, Bytes bytes) const { commands_.send(PeerMessage{peer, std::move(bytes)}); }
void Handle::remove_peer(std::uint64_t peer) const { commands_.send(DetachPeer{peer}); }
void Handle::check_now() const { commands_.send(CheckNow{}); }

Handle spawn(Backend backend, std::uint32_t /*reserved*/, Status status) {
    auto [tx, rx] = vd_base::channel<Command>();
    Handle handle;
    handle.commands_ = std::move(tx);
    Sync sync{std::move(backend), std::move(status)};
    handle.thread_ = vd_base::spawn_thread(
        "vd-clipboard", [rx = std::make_shared<vd_base::Receiver<Command>>(std::move(rx)),
                         sync = std::make_shared<Sync>(std::move(sync))]() mutable {
            run(std::move(*rx), std::move(*sync));
        });
    if (!handle.thread_.joinable()) {
        vd_base::log::error("vd_clipboard::sync", "spawn the clipboard thread");
        std::abort();
    }
    return handle;
}

}  // namespace vd_clipboard::sync
