// Stands in for the media side until it lands: takes no packets, has no
// sender, and so asks for no keyframe.

#include "vd_rtc/media_sink.hpp"

namespace vd_rtc {

namespace {

class NullMediaSink final : public MediaSink {
public:
    void configure(const MediaSetup&, vd_base::Instant) override {}
    std::expected<void, std::string> start(const SrtpKeys&, vd_base::Instant) override { return {}; }
    void handle_packet(vd_base::Instant, std::span<const std::uint8_t>) override {}
    void handle_timeout(vd_base::Instant) override {}
    std::optional<vd_base::Instant> next_timeout() const override { return std::nullopt; }
    std::optional<std::vector<std::uint8_t>> poll_transmit() override { return std::nullopt; }
    std::optional<Event> poll_event() override { return std::nullopt; }
    bool has_sender(std::string_view) const override { return false; }
    std::expected<void, std::string> request_keyframe(std::string_view, vd_base::Instant) override {
        return std::unexpected("not yet: no video sender is known");
    }
};

}  // namespace

std::unique_ptr<MediaSink> make_media_sink() { return std::make_unique<NullMediaSink>(); }

}  // namespace vd_rtc
