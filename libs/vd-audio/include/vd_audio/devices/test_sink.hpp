#pragma once
// The sound test's sink (`VD_SOUND_TEST`): in place of an output device it
// takes the host's sound out of the jitter buffer at the device rate, 256
// frames every 5.33 ms, and hands it to the beep analysis with the time it
// became ready to play. `TestSink` is one period at a time on the time it
// is given; `run_test_sink` is the body of the thread "vd-sound-test-sink".

#include "vd_audio/clock.hpp"
#include "vd_audio/guarded.hpp"
#include "vd_audio/jitter.hpp"
#include "vd_audio/sound.hpp"

#include <array>
#include <atomic>
#include <memory>

namespace vd_audio::devices::playback {

using SharedAnalysis = Guarded<sound::BeepAnalysis>;

// True when `VD_SOUND_TEST` exists, whatever its value.
bool sound_test_enabled();

class TestSink {
public:
    TestSink(std::shared_ptr<jitter::SharedJitter> jitter, std::shared_ptr<SharedAnalysis> analysis, Ticks now);

    // Pulls and analyses one period ready to play at `now`; gives when the
    // next period is due (`now` or earlier when behind).
    Ticks period(Ticks now);

private:
    std::shared_ptr<jitter::SharedJitter> jitter_;
    std::shared_ptr<SharedAnalysis> analysis_;
    std::array<float, 512> buffer_{};
    std::uint64_t next_ns_;
    Ticks last_report_;
};

// Until `stop` is set, paced by absolute deadlines; the summary is logged every 10 s.
void run_test_sink(const std::atomic<bool>& stop, std::shared_ptr<jitter::SharedJitter> jitter,
                   std::shared_ptr<SharedAnalysis> analysis, const Clock& clock);

}  // namespace vd_audio::devices::playback
