#include "vd_viewer/win/host_sound.hpp"

#include "vd_viewer/log.hpp"
#include "vd_viewer/win/window.hpp"

#include <vd_base/thread.hpp>
#include <vd_net/address.hpp>
#include <vd_platform/win/window.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace vd_viewer::win {

namespace same_pc {

namespace {

bool loopback(const vd_net::IpAddress& ip) {
    if (ip.is_loopback()) return true;
    // ::ffff:127.x.x.x
    const auto b = ip.bytes();
    return ip.is_v6() && std::all_of(b.begin(), b.begin() + 10, [](auto x) { return x == 0; }) && b[10] == 0xFF &&
           b[11] == 0xFF && b[12] == 127;
}

// Connecting a UDP socket sends nothing; it only picks the local address
// that would reach `ip`, which is `ip` itself when this computer owns it.
bool owned(const vd_net::SocketAddress& address) {
    const int fd = ::socket(address.socket_family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool mine = false;
    sockaddr_storage to{};
    const socklen_t len = vd_net::SocketAddress{address.ip(), 9}.to_sockaddr(to);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), len) == 0) {
        sockaddr_storage local{};
        socklen_t local_len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0) {
            auto l = vd_net::SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&local), local_len);
            mine = l && l->ip() == address.ip();
        }
    }
    ::close(fd);
    return mine;
}

}  // namespace

bool is_local_address(const std::string& address) {
    auto resolved = vd_net::resolve(address);
    if (!resolved) return false;
    for (const auto& a : *resolved) {
        if (loopback(a.ip()) || owned(a)) return true;
    }
    return false;
}

}  // namespace same_pc

namespace sound {

SoundState::~SoundState() {
    if (check_.joinable()) check_.join();
}

void SoundState::check_same_pc(const std::string& address, WindowEvents events) {
    try {
        check_ = vd_base::spawn_thread("vd-same-pc", [cell = same_pc_, address, events] {
            const bool local = same_pc::is_local_address(address);
            cell->exchange(static_cast<std::uint8_t>(local ? SamePc::This : SamePc::Other));
            events.send({WindowEvent::SamePcReady{}});
        });
    } catch (const std::system_error& e) {
        // Without the check the host counts as another computer.
        log_line(std::string{"sound: can't check whether the host is this PC ("} + e.what() + ")");
        same_pc_->exchange(static_cast<std::uint8_t>(SamePc::Other));
    }
}

bool SoundState::should_play(bool live) const {
    const SamePc where = same_pc();
    return where != SamePc::Unknown && live && wanted_ && host_has_sound_ && channel_open_ &&
           (where == SamePc::Other || test_mode_);
}

namespace {

// Takes the player out of its slot; the caller stops it after the lock is
// released, since the session's sink takes the same lock for every packet.
std::shared_ptr<audio::SoundPlayer> take_player(Shared& shared) {
    std::lock_guard lock{shared.sound_mutex};
    return std::exchange(shared.sound, nullptr);
}

void send_sound(Shared& shared, bool on) {
    shared.with_session([&](const vd_session::SessionHandle& s) {
        s.send({vd_session::SessionCommand::Signal{vd_proto::signal::SignalMessage{vd_proto::signal::SignalMessage::Sound{on}}}});
    });
}

}  // namespace

void apply(Window& w) {
    w.thread.check();
    auto& s = w.sound;
    const bool want = s.should_play(w.shared->session_live.load());
    if (want && !s.playing()) {
        auto player = w.audio().start_player(s.test_mode());
        std::shared_ptr<audio::SoundPlayer> old;
        {
            std::lock_guard lock{w.shared->sound_mutex};
            old = std::exchange(w.shared->sound, std::shared_ptr<audio::SoundPlayer>{std::move(player)});
        }
        if (old) old->stop();
        send_sound(*w.shared, true);
        s.set_playing(true);
        log_line("sound: playing " + w.shared->name() + "'s sound" +
                 (s.test_mode() ? " (test mode: no output device)" : ""));
    } else if (!want && s.playing()) {
        send_sound(*w.shared, false);
        if (auto player = take_player(*w.shared)) player->stop();
        s.set_playing(false);
        log_line("sound: stopped " + w.shared->name() + "'s sound");
    }
    vd_platform::win::invalidate_rect(w.hwnd);
}

void stop(Window& w) {
    w.thread.check();
    if (auto player = take_player(*w.shared)) player->stop();
    w.sound.forget_host();
    vd_platform::win::invalidate_rect(w.hwnd);
}

}  // namespace sound
}  // namespace vd_viewer::win
