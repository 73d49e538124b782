#pragma once
// Everything one answered session runs on, owned by its thread: the stack,
// the network, the host's data channels by label, the queues that feed them,
// and the one-second window of receive statistics.

#include "vd_proto/signal.hpp"
#include "vd_rtc/event.hpp"
#include "vd_session/budget.hpp"
#include "vd_session/bulk.hpp"
#include "vd_session/viewer/link.hpp"
#include "vd_session/viewer/rtc.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd_session::viewer {

// The ids of the channels the host opened, by label; empty before one opens and after it closes.
struct ChannelSlots {
    std::optional<ChannelId> input, cursor, mic, sound, clipboard, files;

    void clear(ChannelId id);
};

// An "input" or "mic" message.
struct DataMessage {
    ChannelId channel = 0;
    bool binary = false;
    Bytes bytes;
};

struct SessionState {
    std::unique_ptr<Rtc> rtc;
    std::unique_ptr<Link> net;
    ChannelSlots slots;
    std::deque<vd_proto::signal::SignalMessage> signal_queue;
    std::deque<DataMessage> data_queue;
    BulkQueue clipboard_queue;
    BulkQueue files_queue;
    std::deque<vd_proto::signal::SignalMessage::Ice> pending_candidates;
    vd_base::Instant stats_at{};
    std::optional<vd_rtc::InboundVideoStats> ingress;
    std::uint64_t assemble_us = 0;
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    std::shared_ptr<Budget> budget;
    std::optional<std::string> video_mid;
    bool keyframe_wanted = false;
    bool connected = false;
    // The stack refused a keyframe request in the current turn: no retry before the network wait.
    bool keyframe_refused = false;
    // The set-up's phases the session itself sees; the stack keeps the others.
    std::optional<vd_base::Instant> offer_read;
    std::optional<vd_base::Instant> answer_sent;
    std::optional<vd_base::Instant> first_picture;
    std::vector<std::pair<std::string, vd_base::Instant>> channels_open;

    SessionState(std::unique_ptr<Rtc> rtc, std::unique_ptr<Link> net, std::shared_ptr<Budget> budget);
};

}  // namespace vd_session::viewer
