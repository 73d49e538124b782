/*
 * Drives the reconnect schedule by hand, with made-up instants in place of a running clock, so no
 * case has to wait. A lost connection asks `next_delay` for a serial and a delay, `on_start` uses
 * up the pending retry, `on_connected` resets the counts, and `due` decides whether a wake, a
 * network change or the user starts again now. Each schedule case builds its own Backoff, because
 * these calls change the state that later ones read. The last case covers the texts of the session
 * ends.
 */
#include "vd_session/reconnect.hpp"

#include <gtest/gtest.h>

namespace vd_session::reconnect {
namespace {

using namespace std::chrono_literals;

const vd_base::Instant t0 = vd_base::Instant{} + 1000s;
const auto lost = SessionEnd::connection_lost("ICE disconnected");

TEST(Backoff, LostConnectionsDoubleTheDelayUpToEightSeconds) {
    Backoff b;
    // The delay is 500 ms times 2^n: n = 0 to 4 gives 0.5, 1, 2, 4 and 8 s, and from there the cap
    // holds.
    const vd_base::Duration expected[] = {500ms, 1s, 2s, 4s, 8s, 8s, 8s};
    auto now = t0;
    std::uint64_t serial = 0;
    for (auto want : expected) {
        auto got = b.next_delay(lost, now);
        ASSERT_TRUE(got);
        // Each delay takes the next serial, counted from 1 even though nothing was started here.
        EXPECT_EQ(got->first, ++serial);
        EXPECT_EQ(got->second, want);
        EXPECT_EQ(b.next_due(), now + want);
        now += 10s;
    }
}

TEST(Backoff, DelayIsCappedWithoutOverflowAtAnyExponent) {
    Backoff b{500ms, vd_base::Duration::max(), 0xFFFF'FFFF};
    auto got = b.next_delay(lost, t0 - 2000s);
    ASSERT_TRUE(got);
    // The doubling stops at 16 steps, so the result is 500 ms * 2^16 = 32768 s although the cap
    // would allow far more.
    EXPECT_EQ(got->second, 500ms * 65536);
    // The stored exponent stays at its maximum; one more step would wrap it to 0 and bring the
    // short delays back.
    EXPECT_EQ(b.exponent(), 0xFFFF'FFFFu);

    Backoff huge{vd_base::Duration::max() / 2, vd_base::Duration::max(), 3};
    // Half the maximum times 2^3 does not fit in a Duration, so the result must be the cap and not
    // a wrapped product. The instant is zero because the due time, now + delay, has to fit too.
    got = huge.next_delay(lost, vd_base::Instant{});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->second, vd_base::Duration::max());
}

TEST(Backoff, EveryOtherEndClearsTheScheduleAndYieldsNoDelay) {
    for (const auto& end : {SessionEnd::disconnected(), SessionEnd::other_side_left(), SessionEnd::refused("403"),
                            SessionEnd::failed("bad offer: x")}) {
        SCOPED_TRACE(end.display());
        Backoff b;
        b.on_start(t0);
        b.next_delay(lost, t0);
        b.on_start(t0 + 1s);
        b.next_delay(lost, t0 + 1s);
        b.on_start(t0 + 2s);
        // Three starts and two losses: the first start is no retry, so two attempts, while starts
        // and delays each take a serial, 3 + 2 = 5.
        EXPECT_EQ(b.attempts(), 2u);
        EXPECT_EQ(b.serial(), 5u);
        EXPECT_FALSE(b.next_delay(end, t0 + 3s));
        EXPECT_FALSE(b.retry_pending());
        EXPECT_EQ(b.attempts(), 0u);
        // An end without a retry takes no serial, so the number stays where the last start left
        // it.
        EXPECT_EQ(b.serial(), 5u);
        // No start is remembered: a wake or a network change does not start again.
        EXPECT_FALSE(b.due(Reason::NetworkChanged, false, t0 + 10s));
        // The next start is not counted as an attempt.
        b.on_start(t0 + 11s);
        EXPECT_EQ(b.attempts(), 0u);
    }
}

TEST(Backoff, StartsCountAsAttemptsUntilAConnection) {
    Backoff b;
    b.on_start(t0);
    EXPECT_EQ(b.attempts(), 0u) << "the first start is no retry";
    EXPECT_EQ(b.serial(), 1u);
    b.next_delay(lost, t0 + 1s);  // serial 2, retry pending
    b.on_start(t0 + 2s);
    EXPECT_EQ(b.attempts(), 1u);
    EXPECT_FALSE(b.retry_pending()) << "a start uses the pending retry";
    b.on_start(t0 + 3s);  // the user asks again while connecting
    EXPECT_EQ(b.attempts(), 2u);
    EXPECT_EQ(b.serial(), 4u);
    b.on_connected();
    EXPECT_EQ(b.attempts(), 0u);
    EXPECT_EQ(b.exponent(), 0u);
    EXPECT_FALSE(b.due(Reason::NetworkChanged, false, t0 + 10s)) << "no start to count from once connected";
    b.on_start(t0 + 11s);
    EXPECT_EQ(b.attempts(), 1u) << "a start after a connection is a reconnect";
    // The loss at t0 + 1s had raised the exponent to 1, so without the reset this delay would be 1
    // s.
    auto next = b.next_delay(lost, t0 + 12s);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->second, 500ms) << "a connection reset the doubling";
}

TEST(Backoff, DueByReasonAndState) {
    struct Case {
        const char* name;
        Reason reason;
        bool connected;
        std::optional<vd_base::Duration> started_ago;  // last_start
        bool pending;                                   // next_due set
        bool due;
    };
    const Case cases[] = {
        {"user asks while connected", Reason::UserAsked, true, std::nullopt, false, true},
        {"user asks after an end", Reason::UserAsked, false, std::nullopt, false, true},
        {"woke while connected", Reason::Woke, true, std::nullopt, false, true},
        {"network change while connected", Reason::NetworkChanged, true, std::nullopt, false, false},
        {"network change with a reconnect pending", Reason::NetworkChanged, false, std::nullopt, true, true},
        {"network change 0.5 s after a start", Reason::NetworkChanged, false, 500ms, false, false},
        {"network change 999 ms after a start", Reason::NetworkChanged, false, 999ms, false, false},
        {"network change 1 s after a start", Reason::NetworkChanged, false, 1s, false, true},
        {"network change 1.2 s after a start", Reason::NetworkChanged, false, 1200ms, false, true},
        {"woke after an end with nothing pending", Reason::Woke, false, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at exponent 4, not 0, so that a reset by `due` can be told from an exponent that
        // was left alone.
        Backoff b{500ms, 8s, 4};
        if (c.started_ago) b.on_start(t0 - *c.started_ago);
        if (c.pending) b.next_delay(lost, t0);
        EXPECT_EQ(b.due(c.reason, c.connected, t0), c.due);
        // A "yes" from `due` also resets the doubling. A "no" leaves it: 4 as constructed, or 5 if
        // the pending retry's `next_delay` had raised it.
        EXPECT_EQ(b.exponent(), c.due ? 0u : (c.pending ? 5u : 4u));
    }
}

TEST(SessionEnd, DisplayTexts) {
    EXPECT_EQ(SessionEnd::disconnected().display(), "Disconnected");
    EXPECT_EQ(SessionEnd::other_side_left().display(), "The other side left");
    EXPECT_EQ(SessionEnd::refused("host error").display(), "Refused: host error");
    EXPECT_EQ(SessionEnd::connection_lost("no offer from the host").display(),
              "Connection lost: no offer from the host");
    EXPECT_EQ(SessionEnd::failed("bad offer: x").display(), "Failed: bad offer: x");
}

}  // namespace
}  // namespace vd_session::reconnect
