/*
 * Pins down when MicIntent asks to be checked again after the host's microphone state changes.
 * Each test feeds states with their times through set, then reads next_check at chosen instants. A
 * stop opens 10 s of grace, during which next_check names a moment just after its end; otherwise
 * it gives nothing.
 */
#include "vd_audio/intent.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vd_audio::intent;
using namespace std::chrono_literals;

// Every time is passed in, so the tests need no real clock and never sleep.
const vd_base::Instant noon{12h};

TEST(MicIntent, the_host_going_from_listening_to_idle_starts_10_s_of_grace) {
    MicIntent intent;
    EXPECT_EQ(intent.next_check(noon), std::nullopt);
    intent.set(MicState::Listening, noon - 1min);
    EXPECT_EQ(intent.next_check(noon), std::nullopt);
    intent.set(MicState::Idle, noon);
    // The answer is fixed by the stop, not by when it is asked: 100 ms past the deadline.
    EXPECT_EQ(intent.next_check(noon + 5s), noon + 10s + 100ms);
    EXPECT_EQ(intent.next_check(noon + 9999ms), noon + 10s + 100ms);
    // The end is exclusive: at exactly 10 s the grace is already over.
    EXPECT_EQ(intent.next_check(noon + 10s), std::nullopt);
    EXPECT_EQ(intent.next_check(noon + 11s), std::nullopt);
}

TEST(MicIntent, only_listening_to_idle_starts_the_grace) {
    struct Case {
        const char* name;
        std::optional<MicState> before, after;
        bool grace;
    } cases[] = {
        {"listening to idle", MicState::Listening, MicState::Idle, true},
        {"nothing to idle", std::nullopt, MicState::Idle, false},
        {"ready to idle", MicState::Ready, MicState::Idle, false},
        {"idle to idle", MicState::Idle, MicState::Idle, false},
        {"listening to missing", MicState::Listening, MicState::Missing, false},
        {"listening to nothing", MicState::Listening, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MicIntent intent;
        intent.set(c.before, noon - 1s);
        intent.set(c.after, noon);
        // One second in is well inside the 10 s, so a value here means that a grace was started.
        EXPECT_EQ(intent.next_check(noon + 1s).has_value(), c.grace);
        EXPECT_EQ(intent.state(), c.after);
    }
}

TEST(MicIntent, a_later_stop_restarts_the_grace_and_other_states_keep_it) {
    MicIntent intent;
    intent.set(MicState::Listening, noon);
    intent.set(MicState::Idle, noon);
    intent.set(MicState::Ready, noon + 2s);  // keeps the deadline
    EXPECT_EQ(intent.next_check(noon + 3s), noon + 10s + 100ms);
    intent.set(MicState::Listening, noon + 15s);
    intent.set(MicState::Idle, noon + 20s);
    EXPECT_EQ(intent.next_check(noon + 21s), noon + 30s + 100ms);
}

}  // namespace
