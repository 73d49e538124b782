// The media side as the peer sees it (vd_rtc::MediaSink): the video receiver
// keyed with the peer's SRTP keys, its outputs sorted into datagrams to send
// and events.

#include "vd_rtc/media_sink.hpp"

#include "vd_base/thread.hpp"
#include "vd_rtc/media/srtp.hpp"
#include "vd_rtc/media/video_receiver.hpp"

#include <deque>
#include <thread>

namespace vd_rtc {

namespace {

// All streams share one local SSRC and one mid extension: the SSRC comes from the first video
// section, the extension from the first section that has one. A stats interval of zero or less
// leaves the receiver's default in place.
media::VideoReceiverConfig receiver_config(const MediaSetup& setup) {
    media::VideoReceiverConfig config;
    config.cname = setup.cname;
    if (setup.stats_interval > vd_base::Duration::zero()) config.stats_interval = setup.stats_interval;
    for (const auto& video : setup.video) {
        if (config.streams.empty()) config.local_ssrc = video.local_ssrc;
        if (!config.mid_extension_id) config.mid_extension_id = video.mid_extension;
        media::VideoStreamConfig stream;
        stream.mid = video.mid;
        for (const auto& codec : video.codecs) {
            stream.payload_types.push_back(codec.payload_type);
            // The RTX payload type is the key, so a retransmission leads back to the codec it
            // repeats: codec 96 with RTX 97 is stored as [97] = 96.
            if (codec.rtx_payload_type) stream.rtx_payload_types[*codec.rtx_payload_type] = codec.payload_type;
        }
        // A stream takes one media SSRC, the first signalled. An RTX pair comes before the plain
        // list because it names the media SSRC and its retransmission SSRC together; the plain
        // list leaves rtx_ssrc as it was.
        if (!video.remote_rtx_ssrcs.empty()) {
            stream.ssrc = video.remote_rtx_ssrcs.front().first;
            stream.rtx_ssrc = video.remote_rtx_ssrcs.front().second;
        } else if (!video.remote_ssrcs.empty()) {
            stream.ssrc = video.remote_ssrcs.front();
        }
        stream.nack = video.nack;
        stream.pli = video.pli;
        config.streams.push_back(std::move(stream));
    }
    return config;
}

// Control runs from configure, which creates the receiver, to start, which hands it the SRTP
// session; packets and timeouts then drive it. Whatever the receiver puts out is moved by collect
// into two queues, one for datagrams and one for events, and the poll methods empty them from the
// front.
class VideoMediaSink final : public MediaSink {
public:
    // Destroying a std::thread that is still joinable ends the process, so a set-up that start
    // never waited for is joined here.
    ~VideoMediaSink() override {
        if (srtp_setup_.joinable()) srtp_setup_.join();
    }

    // A second call replaces the receiver together with the SRTP session it was given, while
    // datagrams and events already queued here stay.
    void configure(const MediaSetup& setup, vd_base::Instant now) override {
        receiver_.emplace(receiver_config(setup), now);
        // libsrtp's first set-up would otherwise stand between DTLS done and
        // the SCTP handshake: it runs beside the ICE and DTLS handshakes.
        if (!media::srtp_prepared() && !srtp_setup_.joinable())
            srtp_setup_ = vd_base::spawn_thread("vd-srtp-setup", [] { media::prepare_srtp(); });
    }

    std::expected<void, std::string> start(const SrtpKeys& keys, vd_base::Instant) override {
        if (!receiver_) return std::unexpected("media keys before the answer");
        // SRTP preparation may still be running on its thread; the session is created only after
        // that has finished.
        if (srtp_setup_.joinable()) srtp_setup_.join();
        // Every profile other than AeadAes128Gcm is taken as Aes128CmSha1_80.
        const auto profile = keys.profile == SrtpProfile::AeadAes128Gcm ? media::SrtpProfile::AeadAes128Gcm
                                                                         : media::SrtpProfile::Aes128CmSha1_80;
        auto session = media::SrtpSession::create(profile, keys.local, keys.remote);
        if (!session) return std::unexpected(session.error());
        receiver_->start_srtp(std::move(*session));
        return {};
    }

    void handle_packet(vd_base::Instant now, std::span<const std::uint8_t> datagram) override {
        if (!receiver_) return;
        receiver_->handle_datagram(now, datagram);
        collect();
    }

    void handle_timeout(vd_base::Instant now) override {
        if (!receiver_) return;
        receiver_->handle_timeout(now);
        collect();
    }

    std::optional<vd_base::Instant> next_timeout() const override {
        return receiver_ ? receiver_->next_deadline() : std::nullopt;
    }

    std::optional<std::vector<std::uint8_t>> poll_transmit() override {
        collect();
        if (transmits_.empty()) return std::nullopt;
        auto bytes = std::move(transmits_.front());
        transmits_.pop_front();
        return bytes;
    }

    std::optional<Event> poll_event() override {
        collect();
        if (events_.empty()) return std::nullopt;
        auto event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

    bool has_sender(std::string_view mid) const override { return receiver_ && receiver_->has_sender(mid); }

    std::expected<void, std::string> request_keyframe(std::string_view mid, vd_base::Instant now) override {
        if (!receiver_) return std::unexpected("not yet");
        auto result = receiver_->request_keyframe(now, mid);
        collect();
        return result;
    }

private:
    // Runs until the receiver has no output left. Order is kept within each queue, but not between
    // datagrams and events.
    void collect() {
        while (auto out = receiver_->poll_output()) {
            if (auto* frame = std::get_if<media::MediaData>(&*out)) {
                events_.emplace_back(MediaData{std::move(frame->mid), frame->network_time, std::move(frame->access_unit),
                                               frame->contiguous});
            } else if (auto* rtcp = std::get_if<media::RtcpTransmit>(&*out)) {
                // RTCP that comes out before start is dropped, not held back until there are keys.
                if (receiver_->has_srtp()) transmits_.push_back(std::move(rtcp->bytes));  // never RTCP in the clear
            } else if (auto* stats = std::get_if<media::InboundVideoStats>(&*out)) {
                InboundVideoStats event{stats->mid, stats->rtt, std::nullopt, stats->nack, stats->pli};
                // Loss stays empty when the receiver could not measure it, which is different from
                // a loss of 0.
                if (stats->loss) event.loss = static_cast<float>(*stats->loss);
                events_.emplace_back(std::move(event));
            }
        }
    }

    std::optional<media::VideoReceiver> receiver_;
    std::thread srtp_setup_;
    std::deque<std::vector<std::uint8_t>> transmits_;
    std::deque<Event> events_;
};

}  // namespace

std::unique_ptr<MediaSink> make_media_sink() { return std::make_unique<VideoMediaSink>(); }

}  // namespace vd_rtc
