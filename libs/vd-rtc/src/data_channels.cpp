/*
 * Turns SCTP messages into channel events and channel writes into SCTP messages. Incoming messages
 * are sorted by PPID: an open request creates a channel under its stream number and is
 * acknowledged at once, and later data on that stream becomes an event. Events wait in a queue
 * until poll_event takes them. An accepted write also joins in_flight_, from which update_buffered
 * takes off what the association no longer holds.
 */
#include "data_channels.hpp"

#include "vd_base/log.hpp"

#include <fmt/format.h>

namespace vd_rtc {

namespace {

constexpr std::string_view log_target = "vd_rtc::datachannel";

// The two partial kinds have no case in handle_message and are dropped there by the default
// branch.
enum Ppid : std::uint32_t {
    Dcep = 50,
    Text = 51,
    TextPartial = 52,  // deprecated
    Binary = 53,
    BinaryPartial = 54,  // deprecated
    TextEmpty = 56,
    BinaryEmpty = 57,
};

constexpr std::uint8_t dcep_ack = 0x02;
constexpr std::uint8_t dcep_open = 0x03;

// Both readers take network byte order and leave the length check to the caller.
std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

DataChannels::DataChannels(SctpAssociation& sctp, std::size_t send_limit, std::uint64_t remote_max_message)
    : sctp_(sctp), send_limit_(send_limit), remote_max_message_(remote_max_message) {}

void DataChannels::handle_message(const SctpMessage& m) {
    const auto& data = m.data;
    switch (m.ppid) {
        case Dcep:
            if (!data.empty() && data[0] == dcep_open) handle_open(m.stream, data);
            // An ACK would answer an open of ours, and we open none.
            return;
        case Text:
        case Binary:
        case TextEmpty:
        case BinaryEmpty: {
            if (!channels_.contains(m.stream)) {
                vd_base::log::debug(log_target, "dropping a message on stream {}, which no channel holds", m.stream);
                return;
            }
            bool binary = m.ppid == Binary || m.ppid == BinaryEmpty;
            // The filler byte of an empty message stops here: the event carries a vector of length
            // 0.
            bool empty = m.ppid == TextEmpty || m.ppid == BinaryEmpty;
            events_.push_back(ChannelData{m.stream, binary, empty ? std::vector<std::uint8_t>{} : data});
            return;
        }
        default:
            vd_base::log::debug(log_target, "dropping a message with PPID {} on stream {}", m.ppid, m.stream);
            return;
    }
}

void DataChannels::handle_open(std::uint16_t stream, std::span<const std::uint8_t> d) {
    // RFC 8832 5.1: type, channel type, priority, reliability, label and protocol lengths, label, protocol.
    if (d.size() < 12) return;
    // Offsets in the fixed part: channel type at 1, priority at 2 (not read), reliability at 4,
    // label length at 8, protocol length at 10. The texts start at 12.
    std::uint8_t type = d[1];
    std::uint32_t reliability = read32(d.data() + 4);
    std::size_t label_length = read16(d.data() + 8);
    std::size_t protocol_length = read16(d.data() + 10);
    // Each length is at most 65535, so the sum cannot wrap. A 5-byte label with no protocol needs
    // 17 bytes; anything after that is ignored.
    if (12 + label_length + protocol_length > d.size()) return;
    if (channels_.contains(stream)) {
        vd_base::log::debug(log_target, "a second open on stream {} is ignored", stream);
        return;
    }
    ChannelInfo info;
    info.id = stream;
    info.label.assign(reinterpret_cast<const char*>(d.data() + 12), label_length);
    info.protocol.assign(reinterpret_cast<const char*>(d.data() + 12 + label_length), protocol_length);
    // The top bit means unordered and the low seven choose the reliability: 0x81 is unordered with
    // a retransmission limit.
    info.ordered = (type & 0x80) == 0;
    switch (type & 0x7f) {
        case 0x00: break;
        // The wire field has 32 bits and ours 16, so 70000 becomes 65535 instead of wrapping to
        // 4464.
        case 0x01: info.max_retransmits = static_cast<std::uint16_t>(std::min<std::uint32_t>(reliability, 65535)); break;
        case 0x02: info.max_packet_lifetime_ms = reliability; break;
        // Returning before the ACK leaves no channel and no event behind.
        default: vd_base::log::debug(log_target, "unknown channel type {} on stream {}", type, stream); return;
    }
    const std::uint8_t ack[] = {dcep_ack};
    // The ACK goes ordered and reliable whatever the channel is (RFC 8832 6).
    if (auto sent = sctp_.send(stream, Dcep, SctpSendOptions{}, ack); !sent || !*sent)
        vd_base::log::debug(log_target, "DCEP ACK on stream {} not sent", stream);
    channels_[stream] = Channel{info, 0};
    events_.push_back(ChannelOpen{stream, info.label});
}

void DataChannels::handle_reset(std::uint16_t stream) {
    auto it = channels_.find(stream);
    // After our own close the channel is already gone, so the host's answering reset ends here and
    // makes no second ChannelClosed.
    if (it == channels_.end()) return;
    // The host reset its side; resetting ours completes the close (RFC 8831 6.7).
    sctp_.reset_stream(stream);
    channels_.erase(it);
    events_.push_back(ChannelClosed{stream});
}

void DataChannels::close(ChannelId id) {
    auto it = channels_.find(id);
    if (it == channels_.end()) return;
    sctp_.reset_stream(id);
    // The closed event does not wait for the host. Entries of this channel stay in in_flight_ and
    // count towards the total until they are acknowledged.
    channels_.erase(it);
    events_.push_back(ChannelClosed{id});
}

void DataChannels::close_all() {
    // No stream is reset, as there is no association left to do it on. Events already queued stay
    // ahead of these.
    for (const auto& [id, channel] : channels_) events_.push_back(ChannelClosed{id});
    channels_.clear();
    in_flight_.clear();
    total_buffered_ = 0;
}

std::optional<Event> DataChannels::poll_event() {
    if (events_.empty()) return std::nullopt;
    auto e = std::move(events_.front());
    events_.pop_front();
    return e;
}

std::expected<WriteResult, std::string> DataChannels::write(ChannelId id, bool binary, std::span<const std::uint8_t> data) {
    auto it = channels_.find(id);
    if (it == channels_.end()) return std::unexpected(fmt::format("no open data channel {}", id));
    if (remote_max_message_ != 0 && data.size() > remote_max_message_)
        return std::unexpected(fmt::format("a message of {} bytes is longer than the host takes ({} bytes)", data.size(),
                                           remote_max_message_));
    // An empty message travels as one byte, so it costs one.
    std::size_t cost = std::max<std::size_t>(data.size(), 1);
    // The limit is shared by all channels. With a limit of 1000 and 990 buffered, 10 bytes still
    // pass and 11 do not. NotWritten is not an error: the caller may try again once
    // acknowledgements have made room.
    if (total_buffered_ + cost > send_limit_) return WriteResult::NotWritten;
    const auto& info = it->second.info;
    SctpSendOptions options{info.ordered, info.max_retransmits, info.max_packet_lifetime_ms};
    static const std::uint8_t empty_payload[] = {0};
    std::uint32_t ppid = data.empty() ? (binary ? BinaryEmpty : TextEmpty) : (binary ? Binary : Text);
    // SCTP cannot carry a message without data, hence the filler byte; the PPID tells the host to
    // ignore it.
    auto sent = sctp_.send(id, ppid, options, data.empty() ? std::span<const std::uint8_t>{empty_payload} : data);
    if (!sent) return std::unexpected(sent.error());
    if (!*sent) return WriteResult::NotWritten;
    // Counted only once the association has taken the message, so a refused write leaves the
    // figures untouched.
    it->second.buffered += cost;
    total_buffered_ += cost;
    in_flight_.push_back(InFlight{id, cost});
    return WriteResult::Written;
}

void DataChannels::update_buffered() {
    std::size_t held = sctp_.unacknowledged();
    // Writes of 100 and then 50 bytes with 30 still held: the first entry is used up, the second
    // gives 20 and keeps 30, and the total ends at 30. If as much or more is held than counted,
    // nothing changes.
    while (total_buffered_ > held && !in_flight_.empty()) {
        auto& front = in_flight_.front();
        std::size_t done = std::min(front.remaining, total_buffered_ - held);
        front.remaining -= done;
        total_buffered_ -= done;
        // The channel may have closed since its write. The cap guards one reopened on the same
        // stream, whose count began at 0 while older entries were still in flight.
        if (auto it = channels_.find(front.id); it != channels_.end()) it->second.buffered -= std::min(it->second.buffered, done);
        if (front.remaining == 0) in_flight_.pop_front();
    }
}

std::size_t DataChannels::buffered_amount(ChannelId id) const {
    auto it = channels_.find(id);
    return it == channels_.end() ? 0 : it->second.buffered;
}

std::optional<ChannelInfo> DataChannels::channel(ChannelId id) const {
    auto it = channels_.find(id);
    if (it == channels_.end()) return std::nullopt;
    return it->second.info;
}

}  // namespace vd_rtc
