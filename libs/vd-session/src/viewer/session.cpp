#include "vd_session/viewer.hpp"

#include "vd_base/log.hpp"
#include "vd_base/thread_group.hpp"
#include "vd_session/timer_resolution.hpp"
#include "vd_session/viewer/answer.hpp"
#include "vd_session/viewer/event_loop.hpp"

#include <fmt/format.h>
#include "vd_session/viewer/event_loop.hpp"
#include "vd_session/viewer/host_message.hpp"
#include "../text.hpp"

#include <chrono>
#include <cstdlib>
#include <deque>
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

vd_base::ThreadGroup& session_threads() {
    // Never destroyed: a session still running when the program gives up
    // waiting must not find its group gone; the program then ends without
    // static destruction.
    static auto* group = new vd_base::ThreadGroup;
    return *group;
}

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
        session_threads().spawn("vd-viewer-session", [start] {
            session_thread_main(std::move(start->sink), std::move(start->target), std::move(start->query),
                                std::move(start->commands), std::move(start->waker), std::move(start->budget));
        });
    } catch (const std::exception& e) {
        vd_base::log::error(log_target, "spawn session thread: {}", e.what());
        std::abort();
    }
    return SessionHandle{std::move(sender), std::move(waker), std::move(budget)};
}

bool wait_for_sessions(vd_base::Duration timeout) { return session_threads().wait_all(timeout); }

void session_thread_main(std::unique_ptr<EventSink> sink, SessionTarget target, std::string query,
                         vd_base::Receiver<SessionCommand> commands, net::NetWaker waker,
                         std::shared_ptr<Budget> budget) {
    timer_resolution_begin();
    SessionEnd end;
    SetupPhases phases;
    try {
        end = run_session(*sink, target, query, commands, waker, std::move(budget), &phases);
    } catch (const std::exception& e) {
        end = SessionEnd::failed(e.what());
    }
    net::close_waker(waker);
    try {
        send(*sink, SessionEvent::Ended{std::move(end), std::move(phases)});
    } catch (const std::exception& e) {
        vd_base::log::error(log_target, "session sink: {}", e.what());
    }
    sink.reset();
    timer_resolution_end();
}

SessionEnd run_session(EventSink& sink, const SessionTarget& target, const std::string& query,
                       vd_base::Receiver<SessionCommand>& commands, const net::NetWaker& waker,
                       std::shared_ptr<Budget> budget, SetupPhases* phases) {
    const auto start = Clock::now();
    auto connection = vd_signal::connect(target.address, query, connect_timeout);
    if (!connection) {
        const auto& e = connection.error();
        if (e.kind == SignalError::Kind::Handshake && e.text.find("403") != std::string::npos)
            return SessionEnd::refused(e.text);
        return end_from_signal_error(e);
    }
    auto signalling = connection_signalling(std::move(*connection));
    return run_signalled(*signalling, sink, target, commands, waker, std::move(budget), start, Clock::now, phases);
}

SessionEnd run_signalled(Signalling& signalling, EventSink& sink, const SessionTarget& target,
                         vd_base::Receiver<SessionCommand>& commands, const net::NetWaker& waker,
                         std::shared_ptr<Budget> budget, vd_base::Instant start, const Now& now,
                         SetupPhases* phases) {
    using M = SignalMessage;
    std::deque<Ice> pending;
    const HostMessageContext context{Phase::BeforeOffer, sink, pending};
    std::string offer;
    for (;;) {
        if (now() - start > offer_limit) return SessionEnd::connection_lost("no offer from the host");

        // Only signalling can go out yet. The window sends its view size when
        // "features" arrives, which may come before the offer: it must not be lost.
        for (;;) {
            auto command = commands.try_recv();
            if (!command) {
                // The window has gone: nobody would see this session.
                if (command.error() == vd_base::TryRecvError::Disconnected) return SessionEnd::disconnected();
                break;
            }
            if (std::holds_alternative<SessionCommand::Close>(command->kind)) return SessionEnd::disconnected();
            if (auto* signal = std::get_if<SessionCommand::Signal>(&command->kind)) {
                if (auto end = send_from_window(signalling, signal->message)) return *end;
            }
        }

        auto got = signalling.recv_timeout(offer_poll);
        if (!got) return end_from_signal_error(got.error());
        if (!*got) continue;
        auto outcome = on_host_message(context, **got);
        if (outcome.end) return *outcome.end;
        if (outcome.offer) {
            offer = std::move(*outcome.offer);
            break;
        }
    }

    const auto offer_read = now();
    vd_base::log::info(log_target, "offer after {}", text::duration(offer_read - start));
    auto state = accept_offer(signalling, offer, std::move(pending), target.local_ip, waker, std::move(budget));
    if (!state) {
        (void)signalling.send(M{M::Bye{}});
        signalling.close();
        return state.error().failed ? SessionEnd::failed(state.error().text)
                                    : SessionEnd::connection_lost(state.error().text);
    }
    state->offer_read = offer_read;
    state->answer_sent = now();
    auto end = event_loop(*state, signalling, commands, sink, start);
    auto timeline = setup_phases(*state, start);
    std::string line;
    for (const auto& [name, ms] : timeline) line += fmt::format(" {} {:.1f}", name, ms);
    vd_base::log::debug(log_target, "set-up timeline (ms):{}", line);
    if (phases) *phases = std::move(timeline);
    return end;
}

}  // namespace vd_session::viewer
