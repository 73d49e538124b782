#include "vd_session/viewer/host_message.hpp"

#include "vd_base/overloaded.hpp"

#include <variant>

namespace vd_session::viewer {

using vd_base::overloaded;

HostMessageOutcome on_host_message(const HostMessageContext& c, vd_proto::signal::SignalMessage& m) {
    using M = vd_proto::signal::SignalMessage;
    const bool running = c.phase == Phase::Running;
    auto report = [&](SessionEvent::Kind event) {
        c.sink.on_session_event(SessionEvent{std::move(event)});
        return HostMessageOutcome{};
    };
    auto ignore = [] { return HostMessageOutcome{}; };
    return std::visit(
        overloaded{
            [&](M::Welcome& w) { return running ? ignore() : report(SessionEvent::Welcome{w.mic, w.host, w.user}); },
            [&](M::Offer& o) {
                // A second offer is not answered.
                if (running) return ignore();
                return HostMessageOutcome{std::nullopt, std::move(o.sdp)};
            },
            [&](M::Ice& ice) {
                c.candidates.push_back(std::move(ice));
                return ignore();
            },
            [&](M::Path& p) {
                if (!running) return ignore();
                // Through the cloud the host only knows its own side; our network knows whether we relay.
                if (auto ours = c.own_path ? c.own_path() : std::nullopt)
                    return report(SessionEvent::Path{ours->first, std::move(ours->second)});
                return report(SessionEvent::Path{p.direct, std::move(p.via)});
            },
            [&](M::Stats& st) { return running ? report(SessionEvent::HostStats{std::move(st.text)}) : ignore(); },
            [&](M::Mic& mic) { return running ? report(SessionEvent::HostMic{mic.state}) : ignore(); },
            [&](M::HostFeatures& f) { return report(SessionEvent::Features{f.features}); },
            [&](M::Displays& d) { return report(SessionEvent::Displays{std::move(d.displays), d.current}); },
            [&](M::VirtualDisplay&) { return report(SessionEvent::PassThrough{std::move(m)}); },
            [&](M::Curtain&) { return report(SessionEvent::PassThrough{std::move(m)}); },
            [&](M::Other&) { return report(SessionEvent::PassThrough{std::move(m)}); },
            [&](M::Error& e) { return HostMessageOutcome{SessionEnd::refused(e.text), std::nullopt}; },
            [&](M::Bye&) { return HostMessageOutcome{SessionEnd::other_side_left(), std::nullopt}; },
            // "answer", "display", "view" and "sound" are this side's to send.
            [&](auto&) { return ignore(); },
        },
        m.kind);
}

}  // namespace vd_session::viewer
