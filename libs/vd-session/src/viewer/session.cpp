#include "vd_session/viewer.hpp"

#include "vd_base/log.hpp"
#include "vd_base/thread.hpp"
#include "vd_session/timer_resolution.hpp"
#include "vd_session/viewer/answer.hpp"
#include "vd_session/viewer/event_loop.hpp"
#include "../text.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>

namespace vd_session::viewer {
namespace {

using namespace std::chrono_literals;
using vd_base::Clock;
using vd_proto::signal::SignalMessage;

constexpr const char* log_target = "vd_session::viewer";
constexpr vd_base::Duration connect_timeout = 5s;
constexpr vd_base::Duration offer_limit = 15s;
constexpr vd_base::Duration offer_poll = 250ms;

void send(EventSink& sink, SessionEvent::Kind event) { sink.on_session_event(SessionEvent{std::move(event)}); }

}  // namespace

SessionHandle spawn_session(std::unique_ptr<EventSink> sink, SessionTarget target,
                            std::optional<std::uint32_t> display) {
    std::string query = display ? fmt::format("display={}", *display) : std::string{};
    auto [sender, receiver] = vd_base::channel<SessionCommand>();
    net::NetWaker waker;
    auto budget = std::make_shared<Budget>();
    // The thread body is a std::function, which must be copyable: the thread's own things travel in one box.
    struct Start {
        std::unique_ptr<EventSink> sink;
        SessionTarget target;
        std::string query;
        vd_base::Receiver<SessionCommand> commands;
        net::NetWaker waker;
        std::shared_ptr<Budget> budget;
    };
    auto start = std::make_shared<Start>(Start{std::move(sink), std::move(target), std::move(query),
                                               std::move(receiver), waker, budget});
    try {
        vd_base::spawn_thread("vd-viewer-session", [start] {
            session_thread_main(std::move(start->sink), std::move(start->target), std::move(start->query),
                                std::move(start->commands), std::move(start->waker), std::move(start->budget));
        }).detach();
    } catch (const std::exception& e) {
        vd_base::log::error(log_target, "spawn session thread: {}", e.what());
        std::abort();
    }
    return SessionHandle{std::move(sender), std::move(waker), std::move(budget)};
}

void session_thread_main(std::unique_ptr<EventSink> sink, SessionTarget target, std::string query,
                         vd_base::Receiver<SessionCommand> commands, net::NetWaker waker,
                         std::shared_ptr<Budget> budget) {
    timer_resolution_begin();
    SessionEnd end;
    try {
        end = run_session(*sink, target, query, commands, waker, std::move(budget));
    } catch (const std::exception& e) {
        end = SessionEnd::failed(e.what());
    }
    net::close_waker(waker);
    try {
        send(*sink, SessionEvent::Ended{std::move(end)});
    } catch (const std::exception& e) {
        vd_base::log::error(log_target, "session sink: {}", e.what());
    }
    sink.reset();
    timer_resolution_end();
}

SessionEnd run_session(EventSink& sink, const SessionTarget& target, const std::string& query,
                       vd_base::Receiver<SessionCommand>& commands, const net::NetWaker& waker,
                       std::shared_ptr<Budget> budget) {
    const auto start = Clock::now();
    auto connection = vd_signal::connect(target.address, query, connect_timeout);
    if (!connection) {
        const auto& e = connection.error();
        if (e.kind == SignalError::Kind::Handshake && e.text.find("403") != std::string::npos)
            return SessionEnd::refused(e.text);
        return end_from_signal_error(e);
    }
    auto signalling = connection_signalling(std::move(*connection));
    return run_signalled(*signalling, sink, target, commands, waker, std::move(budget), start);
}

SessionEnd run_signalled(Signalling& signalling, EventSink& sink, const SessionTarget& target,
                         vd_base::Receiver<SessionCommand>& commands, const net::NetWaker& waker,
                         std::shared_ptr<Budget> budget, vd_base::Instant start) {
    using M = SignalMessage;
    std::vector<Ice> pending;
    std::string offer;
    for (;;) {
        if (Clock::now() - start > offer_limit) return SessionEnd::connection_lost("no offer from the host");

        // Only signalling can go out yet. The window sends its view size when
        // "features" arrives, which may come before the offer: it must not be lost.
        for (;;) {
            auto command = commands.try_recv();
            if (!command) break;
            if (std::holds_alternative<SessionCommand::Close>(command->kind)) return SessionEnd::disconnected();
            if (auto* signal = std::get_if<SessionCommand::Signal>(&command->kind)) {
                if (auto sent = signalling.send(signal->message); !sent)
                    vd_base::log::debug(log_target, "signaling send: {}", sent.error().display());
            }
        }

        auto got = signalling.recv_timeout(offer_poll);
        if (!got) return end_from_signal_error(got.error());
        if (!*got) continue;
        auto& m = **got;
        if (auto* o = std::get_if<M::Offer>(&m.kind)) {
            offer = std::move(o->sdp);
            break;
        }
        if (auto* w = std::get_if<M::Welcome>(&m.kind)) send(sink, SessionEvent::Welcome{w->mic, w->host, w->user});
        else if (auto* f = std::get_if<M::HostFeatures>(&m.kind)) send(sink, SessionEvent::Features{f->features});
        else if (auto* d = std::get_if<M::Displays>(&m.kind))
            send(sink, SessionEvent::Displays{std::move(d->displays), d->current});
        else if (std::holds_alternative<M::VirtualDisplay>(m.kind) || std::holds_alternative<M::Curtain>(m.kind) ||
                 std::holds_alternative<M::Other>(m.kind))
            send(sink, SessionEvent::PassThrough{std::move(m)});
        else if (auto* ice = std::get_if<M::Ice>(&m.kind)) pending.push_back(std::move(*ice));
        else if (auto* e = std::get_if<M::Error>(&m.kind)) return SessionEnd::refused(e->text);
        else if (std::holds_alternative<M::Bye>(m.kind)) return SessionEnd::other_side_left();
    }

    vd_base::log::info(log_target, "offer after {}", text::duration(Clock::now() - start));
    auto state = accept_offer(signalling, offer, std::move(pending), target.local_ip, waker, std::move(budget));
    if (!state) {
        (void)signalling.send(M{M::Bye{}});
        signalling.close();
        return state.error().failed ? SessionEnd::failed(state.error().text)
                                    : SessionEnd::connection_lost(state.error().text);
    }
    return event_loop(*state, signalling, commands, sink, start);
}

}  // namespace vd_session::viewer
