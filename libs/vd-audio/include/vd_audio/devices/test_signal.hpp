#pragma once
// The microphone's test signal (`VD_MIC_TEST`): a 10 ms beep of 1 kHz at
// every whole second of the host clock, sent in place of the microphone so
// the host can measure the delay of the microphone path. `TestSignal` makes
// the samples from the time it is given; `run_test_signal` is the body of
// the thread "vd-mic-test-signal".

#include "vd_audio/clock.hpp"
#include "vd_audio/sender.hpp"

#include <atomic>
#include <optional>
#include <span>
#include <vector>

namespace vd_audio::devices::capture {

// True when `VD_MIC_TEST` exists, whatever its value.
bool test_signal_enabled();

class TestSignal {
public:
    explicit TestSignal(Ticks start);

    struct Blocks {
        std::span<const float> samples;  // whole 10 ms blocks, mono
        Ticks capture_time;              // of the first sample
    };
    // Every 10 ms block that has ended by `now`; nothing when none has.
    // After a stall (a suspend, a starved thread) the signal skips ahead to
    // the last block instead of making the missed time all at once.
    std::optional<Blocks> make(Ticks now);

private:
    std::uint64_t start_ns_;
    std::vector<float> samples_;
};

// Until `stop` is set: every 2 ms, the blocks that have ended go to the sender.
void run_test_signal(sender::Sender& sender, const std::atomic<bool>& stop, const Clock& clock);

}  // namespace vd_audio::devices::capture
