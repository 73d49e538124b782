#pragma once
// Notice that the computer woke from sleep: logind's PrepareForSleep signal
// on the system bus, with false, through sd-bus. The layer uses it to send
// WM_POWERBROADCAST (PBT_APMRESUMEAUTOMATIC) to every top-level window, as
// Windows does, while any top-level window exists; the watch is also usable
// on its own.

#include <functional>
#include <memory>

namespace vd_platform::win {

class PowerWatch {
public:
    // Watches on a thread of its own ("vd-power-watch"); `resumed` runs there.
    // Without a system bus the watch logs why and does nothing.
    static std::unique_ptr<PowerWatch> start(std::function<void()> resumed);
    ~PowerWatch();  // stops the thread; no call of `resumed` after it
    PowerWatch(const PowerWatch&) = delete;
    PowerWatch& operator=(const PowerWatch&) = delete;

    // True once the watch listens for the signal (for tests that emit it).
    bool wait_until_listening(int timeout_ms) const;

    struct Impl;
    explicit PowerWatch(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd_platform::win
