#pragma once
// The microphone intent: the host's microphone state as the window last
// heard it, and the grace period after the host stops listening, during
// which the window's microphone timer keeps checking whether it listens again.

#include <vd_base/time.hpp>
#include <vd_proto/signal.hpp>

#include <optional>

namespace vd_audio::intent {

using vd_proto::signal::MicState;

class MicIntent {
public:
    // A host that goes from listening to idle starts 10 s of grace.
    void set(std::optional<MicState> state, vd_base::Instant now);
    // The next wake-up of the microphone timer while the grace lasts.
    std::optional<vd_base::Instant> next_check(vd_base::Instant now) const;

    std::optional<MicState> state() const { return state_; }

private:
    std::optional<vd_base::Instant> deadline_;
    std::optional<MicState> state_;
};

}  // namespace vd_audio::intent
