#include "sctp.hpp"

#include "vd_base/log.hpp"

#include <usrsctp.h>

#include <fmt/format.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace vd_rtc {

using namespace std::chrono_literals;
using vd_base::Instant;

namespace {

constexpr std::string_view log_target = "vd_rtc::sctp";
// How often an association wakes its owner while it lives: usrsctp keeps its
// timers to itself, so this bounds how late one of them runs (usrsctp's own
// timer thread beats at the same rate).
constexpr auto beat = 10ms;
// While the host opens its channels, each packet is acknowledged at once: a
// delayed acknowledgement would hold the host's next messages behind our timer.
constexpr auto prompt_acknowledgement_time = 1s;
constexpr std::uint32_t sack_delay_ms = 20;
// Data channels want a quick first retransmission and no long stalls; with
// the path's round trip known, the handshake's first one comes sooner still.
constexpr std::uint32_t rto_min_ms = 200;
constexpr std::uint32_t rto_initial_ms = 1000;
constexpr int round_trips_before_retransmit = 3;
// Fits a packet and DTLS's record overhead into the 1200 bytes DTLS keeps to.
constexpr std::uint32_t sctp_mtu = 1150;

}  // namespace

struct SctpAssociation::Boxes {
    std::deque<std::vector<std::uint8_t>> packets;
    std::deque<SctpMessage> messages;
    std::deque<std::uint16_t> resets;
    std::map<std::uint16_t, std::vector<std::uint8_t>> partial;  // messages usrsctp hands over in pieces
    std::map<std::uint16_t, bool> oversized;                     // streams dropping a message past the limit
    std::size_t max_message = 0;
    SctpState state = SctpState::Connecting;
    // What usrsctp holds for sending: its own figure at its last report of
    // free space, plus what was written since.
    std::size_t send_buffer = 0;
    std::size_t held = 0;
    std::function<void()> wake;
};

namespace {

struct Stack {
    std::mutex lock;
    bool initialised = false;
    std::optional<Instant> last_tick;
    std::uintptr_t next_id = 1;
    std::unordered_map<std::uintptr_t, SctpAssociation::Boxes*> associations;
    // The association whose owner is calling in, and the others that got
    // something in that call and whose owners are to be woken.
    std::uintptr_t caller = 0;
    std::vector<std::uintptr_t> touched;
};

Stack& stack() {
    static Stack* s = new Stack;  // usrsctp's callbacks may outlive static destruction order
    return *s;
}

SctpAssociation::Boxes* boxes_of(void* id) {
    auto& s = stack();
    const auto key = reinterpret_cast<std::uintptr_t>(id);
    auto it = s.associations.find(key);
    if (it == s.associations.end()) return nullptr;
    if (key != s.caller && std::find(s.touched.begin(), s.touched.end(), key) == s.touched.end())
        s.touched.push_back(key);
    return it->second;
}

// One call of an owner into usrsctp, under the one lock. The timers of every
// association run on whoever's call advances the clock, so a call may leave
// packets or messages for another owner, which would otherwise wait for that
// owner's next beat: its wake function runs once the lock is released.
class Call {
public:
    explicit Call(std::uintptr_t caller) : lock_(stack().lock) { stack().caller = caller; }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() {
        auto& s = stack();
        std::vector<std::function<void()>> wakes;
        for (auto key : s.touched) {
            auto it = s.associations.find(key);
            if (it != s.associations.end() && it->second->wake) wakes.push_back(it->second->wake);
        }
        s.touched.clear();
        s.caller = 0;
        lock_.unlock();
        for (const auto& wake : wakes) wake();
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// usrsctp reports its free send space after it has processed acknowledgements.
int on_send_space(struct socket*, std::uint32_t free_space, void* id) {
    if (auto* b = boxes_of(id)) b->held = b->send_buffer - std::min<std::size_t>(b->send_buffer, free_space);
    return 0;
}

int on_output(void* id, void* buffer, std::size_t length, std::uint8_t, std::uint8_t) {
    if (auto* b = boxes_of(id)) {
        auto* bytes = static_cast<const std::uint8_t*>(buffer);
        b->packets.emplace_back(bytes, bytes + length);
    }
    return 0;
}

void on_notification(SctpAssociation::Boxes& b, const union sctp_notification* n, std::size_t length) {
    if (length < sizeof n->sn_header) return;
    switch (n->sn_header.sn_type) {
        case SCTP_ASSOC_CHANGE:
            if (length < sizeof n->sn_assoc_change) return;
            switch (n->sn_assoc_change.sac_state) {
                case SCTP_COMM_UP:
                case SCTP_RESTART: b.state = SctpState::Established; break;
                case SCTP_COMM_LOST:
                case SCTP_SHUTDOWN_COMP:
                case SCTP_CANT_STR_ASSOC: b.state = SctpState::Closed; break;
                default: break;
            }
            break;
        case SCTP_STREAM_RESET_EVENT: {
            const auto& e = n->sn_strreset_event;
            if (length < sizeof e || (e.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED))) return;
            if (!(e.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)) return;
            std::size_t count = (std::min<std::size_t>(e.strreset_length, length) - sizeof e) / sizeof(std::uint16_t);
            for (std::size_t i = 0; i < count; ++i) b.resets.push_back(e.strreset_stream_list[i]);
            break;
        }
        case SCTP_SENDER_DRY_EVENT:
            // Everything written is acknowledged; usrsctp's free-space figure keeps some overhead.
            b.held = 0;
            break;
        default: break;
    }
}

int on_receive(struct socket*, union sctp_sockstore, void* data, std::size_t length, struct sctp_rcvinfo info,
               int flags, void* id) {
    if (!data) return 1;
    if (auto* b = boxes_of(id)) {
        if (flags & MSG_NOTIFICATION) {
            on_notification(*b, static_cast<const union sctp_notification*>(data), length);
        } else {
            auto stream = info.rcv_sid;
            auto& piece = b->partial[stream];
            bool& dropping = b->oversized[stream];
            if (!dropping && piece.size() + length > b->max_message) {
                vd_base::log::debug(log_target, "dropping a message on stream {} longer than {} bytes", stream,
                                    b->max_message);
                dropping = true;
                piece.clear();
                piece.shrink_to_fit();
            }
            if (!dropping) {
                auto* bytes = static_cast<const std::uint8_t*>(data);
                piece.insert(piece.end(), bytes, bytes + length);
            }
            if (flags & MSG_EOR) {
                if (!dropping) b->messages.push_back(
                        SctpMessage{stream, ntohl(info.rcv_ppid), std::move(piece), (info.rcv_flags & SCTP_UNORDERED) != 0});
                b->partial.erase(stream);
                b->oversized.erase(stream);
            }
        }
    }
    std::free(data);
    return 1;
}

void initialise_locked() {
    auto& s = stack();
    if (s.initialised) return;
    s.initialised = true;
    usrsctp_init_nothreads(0, on_output, nullptr);
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    usrsctp_sysctl_set_sctp_pr_enable(1);
    usrsctp_sysctl_set_sctp_reconfig_enable(1);
    usrsctp_sysctl_set_sctp_asconf_enable(0);
    usrsctp_sysctl_set_sctp_rto_min_default(rto_min_ms);
    usrsctp_sysctl_set_sctp_rto_initial_default(rto_initial_ms);
    usrsctp_sysctl_set_sctp_rto_max_default(10000);
    usrsctp_sysctl_set_sctp_init_rtx_max_default(8);
    // One path only, and ICE watches it: usrsctp must never give it up as
    // unreachable (it would then wait for a heartbeat) nor abort over losses.
    usrsctp_sysctl_set_sctp_path_rtx_max_default(0xffff);
    usrsctp_sysctl_set_sctp_assoc_rtx_max_default(0xffff);
    usrsctp_sysctl_set_sctp_delayed_sack_time_default(sack_delay_ms);
    usrsctp_sysctl_set_sctp_heartbeat_interval_default(10000);
    usrsctp_sysctl_set_sctp_max_chunks_on_queue(10 * 1024);
    usrsctp_sysctl_set_sctp_initial_cwnd(10);
    usrsctp_sysctl_set_sctp_default_frag_interleave(1);
}

// Runs usrsctp's timers for the time since the last call of any association.
// usrsctp counts whole milliseconds (its hz is 1000) and drops what is left
// of a call, so the rest waits for the next call.
void advance_clock_locked(Instant now) {
    auto& s = stack();
    if (!s.last_tick) {
        s.last_tick = now;
        return;
    }
    if (now <= *s.last_tick) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *s.last_tick);
    if (elapsed.count() <= 0) return;
    usrsctp_handle_timers(static_cast<std::uint32_t>(std::min<std::int64_t>(elapsed.count(), 1 << 30)));
    *s.last_tick += elapsed;
}

template <typename T>
bool set_option(struct socket* sock, int level, int name, const T& value) {
    return usrsctp_setsockopt(sock, level, name, &value, sizeof value) == 0;
}

// Acknowledges every packet (1) or every second one, the rest after the delay (2).
void set_acknowledgement(struct socket* sock, std::uint32_t every) {
    struct sctp_sack_info sack{};
    sack.sack_assoc_id = SCTP_ALL_ASSOC;
    sack.sack_delay = sack_delay_ms;
    sack.sack_freq = every;
    if (!set_option(sock, IPPROTO_SCTP, SCTP_DELAYED_SACK, sack))
        vd_base::log::debug(log_target, "acknowledgement every {} packets: {}", every, std::strerror(errno));
}

}  // namespace

SctpAssociation::SctpAssociation(std::uint16_t local_port, std::uint16_t remote_port, std::size_t send_buffer,
                                 std::size_t max_message, std::function<void()> wake)
    : local_port_(local_port), remote_port_(remote_port), send_buffer_(send_buffer), max_message_(max_message),
      boxes_(new Boxes) {
    boxes_->max_message = max_message;
    boxes_->send_buffer = send_buffer;
    boxes_->wake = std::move(wake);
    std::lock_guard lock{stack().lock};
    id_ = stack().next_id++;
    stack().associations[id_] = boxes_;
}

SctpAssociation::~SctpAssociation() {
    Call call{id_};
    if (socket_) {
        usrsctp_close(socket_);
        usrsctp_deregister_address(reinterpret_cast<void*>(id_));
    }
    stack().associations.erase(id_);
    delete boxes_;
}

std::expected<void, std::string> SctpAssociation::start(Instant now, std::optional<vd_base::Duration> round_trip) {
    Call call{id_};
    if (started_) return {};
    started_ = true;
    initialise_locked();
    advance_clock_locked(now);
    void* address = reinterpret_cast<void*>(id_);
    usrsctp_register_address(address);
    socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, on_receive, on_send_space, 0, address);
    if (!socket_) return std::unexpected(fmt::format("SCTP socket: {}", std::strerror(errno)));
    usrsctp_set_non_blocking(socket_, 1);
    // Closing aborts the association at once instead of lingering in shutdown.
    struct linger linger_option{1, 0};
    set_option(socket_, SOL_SOCKET, SO_LINGER, linger_option);
    int on = 1;
    set_option(socket_, IPPROTO_SCTP, SCTP_RECVRCVINFO, on);
    set_option(socket_, IPPROTO_SCTP, SCTP_NODELAY, on);
    set_acknowledgement(socket_, 1);
    if (round_trip) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*round_trip * round_trips_before_retransmit);
        struct sctp_rtoinfo rto{};
        rto.srto_assoc_id = SCTP_ALL_ASSOC;
        rto.srto_initial = static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms.count(), rto_min_ms, rto_initial_ms));
        if (!set_option(socket_, IPPROTO_SCTP, SCTP_RTOINFO, rto))
            vd_base::log::debug(log_target, "initial retransmission time-out: {}", std::strerror(errno));
    }
    int interleave = 1;
    set_option(socket_, IPPROTO_SCTP, SCTP_FRAGMENT_INTERLEAVE, interleave);
    struct sctp_assoc_value reset{SCTP_ALL_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ};
    set_option(socket_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, reset);
    for (std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SENDER_DRY_EVENT, SCTP_STREAM_CHANGE_EVENT}) {
        struct sctp_event event{SCTP_ALL_ASSOC, type, 1};
        set_option(socket_, IPPROTO_SCTP, SCTP_EVENT, event);
    }
    struct sctp_initmsg init{};
    init.sinit_num_ostreams = 1024;
    init.sinit_max_instreams = 1024;
    set_option(socket_, IPPROTO_SCTP, SCTP_INITMSG, init);
    struct sctp_paddrparams params{};
    params.spp_flags = SPP_PMTUD_DISABLE;
    params.spp_pathmtu = sctp_mtu;
    set_option(socket_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, params);
    int send_space = static_cast<int>(send_buffer_);
    set_option(socket_, SOL_SOCKET, SO_SNDBUF, send_space);
    int receive_space = static_cast<int>(std::max<std::size_t>(1 << 20, 2 * max_message_));
    set_option(socket_, SOL_SOCKET, SO_RCVBUF, receive_space);

    struct sockaddr_conn local{};
    local.sconn_family = AF_CONN;
    local.sconn_port = htons(local_port_);
    local.sconn_addr = address;
    if (usrsctp_bind(socket_, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0)
        return std::unexpected(fmt::format("SCTP bind: {}", std::strerror(errno)));
    struct sockaddr_conn remote{};
    remote.sconn_family = AF_CONN;
    remote.sconn_port = htons(remote_port_);
    remote.sconn_addr = address;
    if (usrsctp_connect(socket_, reinterpret_cast<struct sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)
        return std::unexpected(fmt::format("SCTP connect: {}", std::strerror(errno)));
    return {};
}

void SctpAssociation::settle_locked(Instant now) {
    if (boxes_->state != SctpState::Established || !prompt_acknowledgement_) return;
    if (!established_at_) established_at_ = now;
    if (now - *established_at_ < prompt_acknowledgement_time) return;
    prompt_acknowledgement_ = false;
    set_acknowledgement(socket_, 2);
}

void SctpAssociation::handle_packet(Instant now, std::span<const std::uint8_t> packet) {
    Call call{id_};
    if (!socket_) return;
    advance_clock_locked(now);
    settle_locked(now);
    usrsctp_conninput(reinterpret_cast<void*>(id_), packet.data(), packet.size(), 0);
    settle_locked(now);
}

void SctpAssociation::handle_timeout(Instant now) {
    Call call{id_};
    if (!socket_) return;
    advance_clock_locked(now);
    settle_locked(now);
}

std::optional<Instant> SctpAssociation::next_timeout() const {
    std::lock_guard lock{stack().lock};
    if (!socket_ || boxes_->state == SctpState::Closed) return std::nullopt;
    auto& s = stack();
    if (!s.last_tick) return std::nullopt;
    return *s.last_tick + beat;
}

std::optional<std::vector<std::uint8_t>> SctpAssociation::poll_packet() {
    std::lock_guard lock{stack().lock};
    if (boxes_->packets.empty()) return std::nullopt;
    auto p = std::move(boxes_->packets.front());
    boxes_->packets.pop_front();
    return p;
}

std::optional<SctpMessage> SctpAssociation::poll_message() {
    std::lock_guard lock{stack().lock};
    if (boxes_->messages.empty()) return std::nullopt;
    auto m = std::move(boxes_->messages.front());
    boxes_->messages.pop_front();
    return m;
}

std::optional<std::uint16_t> SctpAssociation::poll_reset() {
    std::lock_guard lock{stack().lock};
    if (boxes_->resets.empty()) return std::nullopt;
    auto r = boxes_->resets.front();
    boxes_->resets.pop_front();
    return r;
}

SctpState SctpAssociation::state() const {
    std::lock_guard lock{stack().lock};
    return boxes_->state;
}

std::expected<bool, std::string> SctpAssociation::send(std::uint16_t stream, std::uint32_t ppid,
                                                       const SctpSendOptions& options,
                                                       std::span<const std::uint8_t> data) {
    Call call{id_};
    if (!socket_ || boxes_->state != SctpState::Established) return std::unexpected("the SCTP association is not up");
    struct sctp_sendv_spa spa{};
    spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
    spa.sendv_sndinfo.snd_sid = stream;
    spa.sendv_sndinfo.snd_ppid = htonl(ppid);
    spa.sendv_sndinfo.snd_flags = SCTP_EOR | (options.ordered ? 0 : SCTP_UNORDERED);
    if (options.max_retransmits) {
        spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
        spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
        spa.sendv_prinfo.pr_value = *options.max_retransmits;
    } else if (options.max_lifetime_ms) {
        spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
        spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
        spa.sendv_prinfo.pr_value = *options.max_lifetime_ms;
    }
    auto sent = usrsctp_sendv(socket_, data.data(), data.size(), nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
    if (sent >= 0) {
        boxes_->held += data.size();
        return true;
    }
    if (errno == EWOULDBLOCK || errno == EAGAIN) return false;
    return std::unexpected(fmt::format("SCTP send: {}", std::strerror(errno)));
}

void SctpAssociation::reset_stream(std::uint16_t stream) {
    Call call{id_};
    if (!socket_ || boxes_->state != SctpState::Established) return;
    std::vector<std::uint8_t> buffer(sizeof(struct sctp_reset_streams) + sizeof(std::uint16_t));
    auto* reset = reinterpret_cast<struct sctp_reset_streams*>(buffer.data());
    reset->srs_assoc_id = SCTP_ALL_ASSOC;
    reset->srs_flags = SCTP_STREAM_RESET_OUTGOING;
    reset->srs_number_streams = 1;
    reset->srs_stream_list[0] = stream;
    if (usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, buffer.data(),
                           static_cast<socklen_t>(buffer.size())) != 0)
        vd_base::log::debug(log_target, "reset of stream {}: {}", stream, std::strerror(errno));
}

std::size_t SctpAssociation::unacknowledged() const {
    std::lock_guard lock{stack().lock};
    return boxes_->held;
}

}  // namespace vd_rtc
