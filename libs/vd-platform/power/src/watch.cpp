// Waking from sleep, from logind: PrepareForSleep(false) on the system bus.
// sd-bus is used rather than GDBus because the watch is one socket to poll
// on a thread of ours, with no GLib main context to run and stop.

#include "vd_platform/power/watch.hpp"

#include <vd_base/log.hpp>
#include <vd_base/thread.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace vd_platform::power {

namespace {
constexpr const char* log_target = "vd_platform::power";
}  // namespace

struct Watch::Impl {
    std::function<void()> resumed;
    int stop = -1;
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool listening = false;

    ~Impl() {
        if (stop >= 0) ::close(stop);
    }

    static int on_signal(sd_bus_message* m, void* userdata, sd_bus_error*) {
        int going_to_sleep = 0;
        if (sd_bus_message_read(m, "b", &going_to_sleep) < 0) return 0;
        if (!going_to_sleep) static_cast<Impl*>(userdata)->resumed();
        return 0;
    }

    void run() {
        sd_bus* bus = nullptr;
        int r = sd_bus_open_system(&bus);
        if (r < 0) {
            vd_base::log::info(log_target, "power: can't watch for waking from sleep (no system bus: {})",
                               std::strerror(-r));
            return;
        }
        // Only logind's own connection may say the computer woke.
        r = sd_bus_match_signal(bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep", &Impl::on_signal, this);
        if (r < 0) {
            vd_base::log::info(log_target, "power: can't watch for waking from sleep ({})", std::strerror(-r));
            sd_bus_flush_close_unref(bus);
            return;
        }
        {
            std::lock_guard lock{mutex};
            listening = true;
        }
        changed.notify_all();
        for (;;) {
            while ((r = sd_bus_process(bus, nullptr)) > 0) {
            }
            if (r < 0) {
                vd_base::log::info(log_target, "power: the system bus went away ({})", std::strerror(-r));
                break;
            }
            std::uint64_t until = UINT64_MAX;
            sd_bus_get_timeout(bus, &until);
            int timeout = -1;
            if (until != UINT64_MAX) {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                std::uint64_t now = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
                timeout = until <= now ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now + 999) / 1000, 60'000));
            }
            pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
        }
        sd_bus_flush_close_unref(bus);
    }
};

Watch::Watch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Watch::~Watch() {
    if (!impl_ || !impl_->thread.joinable()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(impl_->stop, &one, sizeof one);
    impl_->thread.join();
}

std::unique_ptr<Watch> Watch::start(std::function<void()> resumed) {
    auto impl = std::make_unique<Impl>();
    impl->resumed = std::move(resumed);
    impl->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto* raw = impl.get();
    if (raw->stop >= 0) {
        try {
            raw->thread = vd_base::spawn_thread("vd-power-watch", [raw] { raw->run(); });
        } catch (const std::system_error& e) {
            vd_base::log::info(log_target, "power: can't watch for waking from sleep ({})", e.what());
        }
    }
    return std::make_unique<Watch>(std::move(impl));
}

bool Watch::wait_until_listening(int timeout_ms) const {
    std::unique_lock lock{impl_->mutex};
    return impl_->changed.wait_for(lock, std::chrono::milliseconds{timeout_ms}, [&] { return impl_->listening; });
}

}  // namespace vd_platform::power
