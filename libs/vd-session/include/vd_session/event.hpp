#pragma once
// What a session reports to its window, in the order it happened, on the
// session thread. The variants stand in the order of the window's event
// numbers 0 to 16.

#include "vd_base/time.hpp"
#include "vd_proto/input.hpp"
#include "vd_proto/signal.hpp"
#include "vd_session/channels.hpp"
#include "vd_session/end.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <utility>
#include <vector>

namespace vd_session {

struct SessionEvent {
    // From the host's "welcome", before the offer.
    struct Welcome {
        std::optional<vd_proto::signal::MicState> mic;
        std::string host;
        std::string user;
    };
    struct Connected {};
    struct VideoFrame {
        vd_base::Instant network_time;  // when the frame's data arrived
        vd_base::Instant received;      // when the session took it from the stack
        std::shared_ptr<const Bytes> data;  // one H.264 access unit, shared with the decoder
        bool contiguous = true;             // nothing lost since the previous frame
    };
    struct CursorShape {
        vd_proto::input::CursorShape shape;
    };
    struct HostMic {
        vd_proto::signal::MicState state;
    };
    struct MicChannelOpen {};
    struct Features {
        vd_proto::signal::Features features;
    };
    struct Displays {
        std::vector<vd_proto::signal::DisplayInfo> displays;
        std::uint32_t current = 0;
    };
    // "input", "sound", "clipboard" or "files".
    struct ChannelOpen {
        std::string label;
    };
    struct SoundPacket {
        Bytes bytes;
    };
    struct ClipboardData {
        bool binary = true;
        Bytes bytes;
    };
    struct FileData {
        Bytes bytes;
    };
    // "virtual-display", "curtain" or a message of a kind this program does not use.
    struct PassThrough {
        vd_proto::signal::SignalMessage message;
    };
    struct Path {
        bool direct = false;
        std::string label;
    };
    struct HostStats {
        std::string message;
    };
    // At most once a second.
    struct ReceiveStats {
        std::optional<double> rtt;  // milliseconds
        std::optional<float> loss;
        double fps = 0;
        double mbps = 0;
        double assemble_ms = 0;
        std::uint64_t nack = 0;
        std::uint64_t pli = 0;
    };
    // Always the last event of a session.
    struct Ended {
        SessionEnd end;
        // Milliseconds from the start to each phase of the set-up it reached, in order.
        std::vector<std::pair<std::string, double>> phases = {};
    };

    using Kind = std::variant<Welcome, Connected, VideoFrame, CursorShape, HostMic, MicChannelOpen, Features, Displays,
                              ChannelOpen, SoundPacket, ClipboardData, FileData, PassThrough, Path, HostStats,
                              ReceiveStats, Ended>;
    Kind kind;
};

}  // namespace vd_session
