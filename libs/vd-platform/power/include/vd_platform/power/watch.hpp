#pragma once
// Notice that the computer woke from sleep: logind's PrepareForSleep signal
// on the system bus, with false, through sd-bus. The window layer uses it to
// send WM_POWERBROADCAST (PBT_APMRESUMEAUTOMATIC) to every top-level window,
// as Windows does, while any top-level window exists.

#include <functional>
#include <memory>

namespace vd_platform::power {

class Watch {
public:
    // Watches on a thread of its own ("vd-power-watch"); `resumed` runs there.
    // Without a system bus the watch logs why and does nothing.
    static std::unique_ptr<Watch> start(std::function<void()> resumed);
    ~Watch();  // stops the thread; no call of `resumed` after it
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // True once the watch listens for the signal (for tests that emit it).
    bool wait_until_listening(int timeout_ms) const;

    struct Impl;
    explicit Watch(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd_platform::power
