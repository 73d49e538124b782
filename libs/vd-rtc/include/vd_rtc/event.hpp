#pragma once
// What a peer reports to its owner. The media events (MediaData,
// InboundVideoStats) are made by the media side and passed through unchanged.

#include "vd_base/time.hpp"
#include "vd_net/socket_address.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vd_rtc {

using ChannelId = std::uint16_t;  // the SCTP stream of the channel
using Mid = std::string;          // an m-section's media id

enum class IceState { New, Checking, Connected, Disconnected, Failed, Closed };
std::string_view ice_state_name(IceState state);

enum class MediaKind { Audio, Video };

// ICE found a path and DTLS finished with the offer's certificate: media keys
// are set and data channels can open.
struct Connected {};

struct IceStateChange {
    IceState state;
};

struct MediaAdded {
    Mid mid;
    MediaKind kind;
};

// One access unit of the host's video, in Annex B form.
struct MediaData {
    Mid mid;
    vd_base::Instant network_time;  // when the datagram that completed it arrived
    std::vector<std::uint8_t> access_unit;
    bool contiguous = true;  // nothing lost since the previous access unit of this mid
};

struct ChannelOpen {
    ChannelId id;
    std::string label;
};

struct ChannelData {
    ChannelId id;
    bool binary;
    std::vector<std::uint8_t> data;
};

struct ChannelClosed {
    ChannelId id;
};

// The candidate pair in use, once a statistics interval.
struct PeerStats {
    std::optional<vd_net::SocketAddress> local;
    std::optional<vd_net::SocketAddress> remote;
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_received = 0;
};

// Inbound video of one mid, once a statistics interval.
struct InboundVideoStats {
    Mid mid;
    std::optional<vd_base::Duration> rtt;
    std::optional<float> loss;  // fraction lost, 0 to 1
    std::uint64_t nack = 0;     // NACK messages sent
    std::uint64_t pli = 0;      // PLI messages sent
};

using Event = std::variant<Connected, IceStateChange, MediaAdded, MediaData, ChannelOpen, ChannelData, ChannelClosed,
                           PeerStats, InboundVideoStats>;

}  // namespace vd_rtc
