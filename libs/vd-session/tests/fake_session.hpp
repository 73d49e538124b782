#pragma once
// Stand-ins for what the session's event loop drives, so that its turns run
// on a fake clock: a stack that hands out scripted outputs, a network whose
// wait only moves the clock on (and runs the test's script), a signalling
// connection with queued host messages, and a sink that keeps every event.

#include "vd_session/sink.hpp"
#include "vd_session/viewer/link.hpp"
#include "vd_session/viewer/rtc.hpp"
#include "vd_session/viewer/signalling.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace vd_session::testing {

using namespace std::chrono_literals;

class ScriptedRtc final : public viewer::Rtc {
public:
    struct Write {
        ChannelId id;
        bool binary;
        Bytes bytes;
    };

    std::deque<vd_rtc::Output> outputs;  // handed out, then the deadline
    vd_base::Instant deadline = vd_base::Instant{} + std::chrono::hours{1000};  // after every test's clock
    std::optional<std::string> failure;
    std::map<ChannelId, std::size_t> channels;  // open channels and their buffered amount
    std::vector<Write> writes;
    std::deque<WriteResult> write_results;  // for the next writes; then every write succeeds
    bool sender = false;
    std::optional<std::string> refuse_keyframes;
    int keyframe_requests = 0;  // granted ones
    int keyframe_attempts = 0;
    std::vector<vd_rtc::Candidate> remote_candidates;
    std::vector<vd_base::Instant> timeouts;
    std::uint64_t polls = 0;

    std::expected<void, std::string> add_local_candidate(const net::LocalCandidate&) override { return {}; }
    bool accepts(const net::Datagram&) const override { return true; }
    std::expected<void, std::string> handle_input(vd_base::Instant, const net::Datagram&) override { return {}; }
    std::expected<void, std::string> handle_timeout(vd_base::Instant now) override {
        timeouts.push_back(now);
        return {};
    }
    bool has_channel(ChannelId id) const override { return channels.contains(id); }
    std::size_t buffered_amount(ChannelId id) const override {
        auto it = channels.find(id);
        return it == channels.end() ? 0 : it->second;
    }
    std::size_t buffered_total() const override {
        std::size_t total = 0;
        for (const auto& [id, n] : channels) total += n;
        return total;
    }
    std::uint64_t max_message_size() const override { return 0; }
    WriteResult write(ChannelId id, bool binary, std::span<const std::uint8_t> bytes) override {
        writes.push_back({id, binary, Bytes(bytes.begin(), bytes.end())});
        if (!write_results.empty()) {
            auto r = write_results.front();
            write_results.pop_front();
            return r;
        }
        return WriteResult::written();
    }
    std::expected<vd_rtc::Output, std::string> poll_output() override {
        if (failure) return std::unexpected(*failure);
        // A loop that never reaches its network wait would hang its test: the stack ends it instead.
        if (++polls > 1'000'000) return std::unexpected("the loop spins");
        if (outputs.empty()) return vd_rtc::Output{vd_rtc::Deadline{deadline}};
        auto out = std::move(outputs.front());
        outputs.pop_front();
        return out;
    }
    bool has_sender(std::string_view) const override { return sender; }
    std::expected<void, std::string> request_keyframe(std::string_view) override {
        ++keyframe_attempts;
        if (refuse_keyframes) return std::unexpected(*refuse_keyframes);
        ++keyframe_requests;
        return {};
    }
    std::expected<void, std::string> add_remote_candidate(const vd_rtc::Candidate& c) override {
        remote_candidates.push_back(c);
        return {};
    }

    void event(vd_rtc::Event e) { outputs.push_back(std::move(e)); }
    // The texts written on one channel, in order.
    std::vector<std::string> texts(ChannelId id) const {
        std::vector<std::string> out;
        for (const auto& w : writes)
            if (w.id == id) out.emplace_back(w.bytes.begin(), w.bytes.end());
        return out;
    }
};

class FakeLink final : public viewer::Link {
public:
    vd_base::Instant clock = vd_base::Instant{} + std::chrono::hours{100};
    vd_base::Instant received = clock;  // the last receive
    int waits = 0;
    // Runs at the end of every wait, with the number of the wait (1 for the first).
    std::function<void(int)> on_wait;
    std::vector<net::Transmit> sent;
    std::optional<std::pair<vd_net::SocketAddress, vd_net::SocketAddress>> selected;
    std::vector<vd_net::SocketAddress> remote_relays;
    std::optional<std::pair<bool, std::string>> label;
    std::optional<net::WaitError> wait_error;

    vd_base::Instant now() const override { return clock; }
    std::expected<void, net::WaitError> wait_input(net::Stack& stack, vd_base::Instant deadline,
                                                   vd_base::Duration max_wait) override {
        if (wait_error) return std::unexpected(*wait_error);
        clock += std::clamp<vd_base::Duration>(deadline - clock, 1ms, max_wait);
        if (clock >= deadline) (void)stack.handle_timeout(clock);
        ++waits;
        if (on_wait) on_wait(waits);
        return {};
    }
    void send_datagram(const net::Transmit& t) override { sent.push_back(t); }
    vd_base::Instant last_receive() const override { return received; }
    void set_selected_pair(std::optional<std::pair<vd_net::SocketAddress, vd_net::SocketAddress>> pair) override {
        selected = std::move(pair);
    }
    void add_remote_relay(const vd_net::SocketAddress& a) override { remote_relays.push_back(a); }
    std::optional<std::pair<bool, std::string>> path_label() const override { return label; }
    std::string no_path_message() const override { return "no path"; }
};

class FakeSignalling final : public viewer::Signalling {
public:
    using Received = std::expected<std::optional<viewer::SignalMessage>, viewer::SignalError>;
    std::deque<Received> incoming;
    std::vector<viewer::SignalMessage> sent;
    bool closed = false;
    bool filter = false;
    std::vector<net::IceServer> servers;

    std::optional<viewer::SignalError> send_error;  // every send fails with it

    std::expected<void, viewer::SignalError> send(const viewer::SignalMessage& m) override {
        if (send_error) return std::unexpected(*send_error);
        sent.push_back(m);
        return {};
    }
    Received try_recv() override {
        if (incoming.empty()) return std::nullopt;
        auto r = std::move(incoming.front());
        incoming.pop_front();
        return r;
    }
    // Runs in every wait for a message, with the time waited for, before the message is taken.
    std::function<void(vd_base::Duration)> on_wait;

    Received recv_timeout(vd_base::Duration timeout) override {
        if (on_wait) on_wait(timeout);
        return try_recv();
    }
    void close() override { closed = true; }
    bool has_filter() const override { return filter; }
    const std::vector<net::IceServer>& ice_servers() const override { return servers; }
    bool relay_only() const override { return false; }
    std::optional<vd_net::IpAddress> peer_ip() const override { return vd_net::IpAddress::v4(127, 0, 0, 1); }

    void from_host(viewer::SignalMessage m) { incoming.push_back(std::optional{std::move(m)}); }
    bool said(std::string_view type) const {
        return std::any_of(sent.begin(), sent.end(), [&](const auto& m) { return m.type() == type; });
    }
};

class RecordingSink final : public EventSink {
public:
    std::vector<SessionEvent> events;
    void on_session_event(SessionEvent e) override { events.push_back(std::move(e)); }

    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& e : events)
            if (auto* t = std::get_if<T>(&e.kind)) out.push_back(*t);
        return out;
    }
};

}  // namespace vd_session::testing
