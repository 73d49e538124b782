#include "vd_session/viewer/rtc.hpp"

#include <array>
#include <algorithm>

namespace vd_session::viewer {
namespace {

class PeerRtc final : public Rtc {
public:
    explicit PeerRtc(vd_rtc::Peer peer) : peer_(std::move(peer)) {}

    std::expected<void, std::string> add_local_candidate(const net::LocalCandidate& c) override {
        return peer_.add_local_candidate(to_candidate(c));
    }
    bool accepts(const net::Datagram& d) const override {
        return vd_rtc::classify_datagram(d.contents) != vd_rtc::DatagramKind::Other;
    }
    std::expected<void, std::string> handle_input(vd_base::Instant now, const net::Datagram& d) override {
        return peer_.handle_input(now, vd_rtc::Datagram{vd_rtc::Protocol::Udp, d.source, d.destination,
                                                       d.contents});
    }
    std::expected<void, std::string> handle_timeout(vd_base::Instant now) override {
        return peer_.handle_timeout(now);
    }

    bool has_channel(ChannelId id) const override { return peer_.channel(id).has_value(); }
    std::size_t buffered_amount(ChannelId id) const override { return peer_.buffered_amount(id); }
    std::size_t buffered_total() const override { return peer_.buffered_amount(); }
    std::uint64_t max_message_size() const override { return peer_.remote_max_message_size(); }
    WriteResult write(ChannelId id, bool binary, std::span<const std::uint8_t> bytes) override {
        auto r = peer_.write(id, binary, bytes);
        if (!r) return WriteResult::failed(std::move(r.error()));
        return *r == vd_rtc::WriteResult::Written ? WriteResult::written() : WriteResult::not_written();
    }

    std::expected<vd_rtc::Output, std::string> poll_output() override { return peer_.poll_output(); }
    bool has_sender(std::string_view mid) const override { return peer_.has_sender(mid); }
    vd_rtc::SetupTimeline timeline() const override { return peer_.timeline(); }
    std::expected<void, std::string> request_keyframe(std::string_view mid) override {
        return peer_.request_keyframe(mid);
    }
    std::expected<void, std::string> add_remote_candidate(const vd_rtc::Candidate& c) override {
        return peer_.add_remote_candidate(c);
    }

private:
    vd_rtc::Peer peer_;
};

}  // namespace

std::unique_ptr<Rtc> peer_rtc(vd_rtc::Peer peer) { return std::make_unique<PeerRtc>(std::move(peer)); }

vd_rtc::Candidate to_candidate(const net::LocalCandidate& c) {
    switch (c.kind) {
        case net::LocalCandidate::Kind::Host: return vd_rtc::Candidate::host(c.address);
        case net::LocalCandidate::Kind::ServerReflexive:
            return vd_rtc::Candidate::server_reflexive(c.address, c.base);
        case net::LocalCandidate::Kind::Relayed: return vd_rtc::Candidate::relayed(c.address, c.base);
    }
    return vd_rtc::Candidate::host(c.address);
}

}  // namespace vd_session::viewer
