#pragma once
// The WebRTC stack as the session sees it: what the session network feeds it
// (net::Stack), the data channels the pacing writes to (DataChannels), and
// what the event loop polls and asks of it. A vd_rtc::Peer stands behind it
// in a session; the loop's tests put a scripted stack there instead.

#include "vd_rtc/candidate.hpp"
#include "vd_rtc/peer.hpp"
#include "vd_session/channels.hpp"
#include "vd_session/net/stack.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vd_session::viewer {

class Rtc : public net::Stack, public DataChannels {
public:
    // A datagram to send, the instant of the next timer, or an event; an error ends the session.
    virtual std::expected<vd_rtc::Output, std::string> poll_output() = 0;
    virtual bool has_sender(std::string_view mid) const = 0;
    // A picture loss indication to the sender of `mid`.
    virtual std::expected<void, std::string> request_keyframe(std::string_view mid) = 0;
    virtual std::expected<void, std::string> add_remote_candidate(const vd_rtc::Candidate& candidate) = 0;
    // When the stack's set-up reached its phases.
    virtual vd_rtc::SetupTimeline timeline() const { return {}; }
};

// The session's stack over one answering peer.
std::unique_ptr<Rtc> peer_rtc(vd_rtc::Peer peer);

// The stack's record of a gathered candidate.
vd_rtc::Candidate to_candidate(const net::LocalCandidate& candidate);

}  // namespace vd_session::viewer
