// Every record that is both written and read, generated at random from a fixed
// seed: writing and reading again gives the same record, and writing that gives
// the same bytes.

#include "vd_proto/cloud.hpp"
#include "vd_proto/host.hpp"
#include "vd_proto/media.hpp"
#include "vd_proto/signal.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace vd_proto;
using signal::SignalMessage;

namespace {

// Source of random values for all the generators below. The same seed gives the same run: the
// standard fixes the output of mt19937_64, values are taken with % instead of library
// distributions, and braced lists evaluate their elements from left to right. Replacing those
// braces with ordinary function arguments would leave the order of draws open.
class Gen {
public:
    explicit Gen(std::uint64_t seed) : rng_(seed) {}

    bool coin() { return rng_() & 1; }
    // Gives 0 to n - 1; n must not be zero, since the remainder would be undefined.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

    // The type has to be named by the caller, as no argument carries it. For unsigned types the
    // minimum is also zero, so zero comes up in at least two of the five choices.
    template <typename I>
    I integer() {
        // Edges often, anything else otherwise.
        switch (below(5)) {
        case 0: return std::numeric_limits<I>::min();
        case 1: return std::numeric_limits<I>::max();
        case 2: return I{0};
        // Two choices of five land here; the cast keeps the low bits that fit, such as the lowest
        // 8 for a std::uint8_t.
        default: return static_cast<I>(rng_());
        }
    }

    std::string text() {
        static const std::vector<std::string> pieces{
            "a", "Z", "0", " ", "\"", "\\", "/", "\b", "\t", "\n", "\f", "\r", std::string("\0", 1), "\x01", "\x1f",
            "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\"cloud.", "v=0\r\n", "{", "}", "[", "]", ":",
            ",", "null", "\\u0000"};
        std::string s;
        // A quarter of the strings are empty on purpose; the others have 0 to 23 pieces, not
        // bytes.
        std::size_t n = below(4) == 0 ? 0 : below(24);
        for (std::size_t i = 0; i < n; ++i) s += pieces[below(pieces.size())];
        return s;
    }

    // Calls make only when the coin gives true, so an absent value draws nothing further from the
    // generator.
    template <typename T, typename F>
    std::optional<T> maybe(F make) {
        if (coin()) return make();
        return std::nullopt;
    }

    // Builds 0 to 3 elements first and then overwrites them, so T needs a default constructor.
    template <typename T, typename F>
    std::vector<T> list(F make) {
        std::vector<T> v(below(4));
        for (auto& x : v) x = make();
        return v;
    }

private:
    std::mt19937_64 rng_;
};

signal::DisplayInfo display(Gen& g) {
    return {g.integer<std::uint32_t>(), g.text(), g.integer<std::uint32_t>(), g.integer<std::uint32_t>(), g.coin()};
}

signal::Features features(Gen& g) {
    signal::Features f;
    // Relies on the features being numbered from 0 without gaps up to feature_count - 1.
    for (std::size_t i = 0; i < signal::feature_count; ++i) f.set(static_cast<signal::Feature>(i), g.coin());
    return f;
}

// Covers the states numbered 0 to 3; a further one would need a larger bound here to be generated.
signal::MicState mic(Gen& g) { return static_cast<signal::MicState>(g.below(4)); }

// An `Other` that reads back as `Other`: a type no kind names, or a kind's
// type without what that kind requires.
SignalMessage::Other other(Gen& g) {
    // Each optional field is filled at random first, including ones that have nothing to do with
    // the type chosen at the end.
    signal::SignalFields f;
    auto text = [&] { return g.text(); };
    f.sdp = g.maybe<std::string>(text);
    f.candidate = g.maybe<std::string>(text);
    f.sdp_mid = g.maybe<std::string>(text);
    f.sdp_mline_index = g.maybe<std::int32_t>([&] { return g.integer<std::int32_t>(); });
    f.host = g.maybe<std::string>(text);
    f.user = g.maybe<std::string>(text);
    f.direct = g.maybe<bool>([&] { return g.coin(); });
    f.via = g.maybe<std::string>(text);
    f.message = g.maybe<std::string>(text);
    f.mic = g.maybe<std::string>(text);
    f.features = g.maybe<std::vector<std::string>>([&] { return g.list<std::string>(text); });
    f.displays = g.maybe<std::vector<signal::DisplayInfo>>([&] { return g.list<signal::DisplayInfo>([&] { return display(g); }); });
    f.display = g.maybe<std::uint32_t>([&] { return g.integer<std::uint32_t>(); });
    f.w = g.maybe<std::uint32_t>([&] { return g.integer<std::uint32_t>(); });
    f.h = g.maybe<std::uint32_t>([&] { return g.integer<std::uint32_t>(); });
    f.on = g.maybe<bool>([&] { return g.coin(); });
    f.takeover = g.maybe<bool>([&] { return g.coin(); });
    // Must come after the random fill: an offer whose sdp were filled in later would read back as
    // Offer and compare unequal. The five known types take one draw in eight each, and the
    // remaining three give an "x-" type with random text.
    switch (g.below(8)) {
    case 0: f.type = "offer"; f.sdp.reset(); break;
    case 1: f.type = "ice"; f.candidate.reset(); break;
    case 2: f.type = "view"; f.h.reset(); break;
    case 3: f.type = "sound"; f.on.reset(); break;
    // Here the field is present but holds a word that must not read as a microphone state, which
    // tests a different path from a missing field.
    case 4: f.type = "mic"; f.mic = "muted"; break;
    default: f.type = "x-" + g.text();
    }
    return {f};
}

SignalMessage signal_message(Gen& g) {
    auto text = [&] { return g.text(); };
    using M = SignalMessage;
    // The bound is the number of cases plus one for the default, which yields Other when the draw
    // is 16. A new kind needs both a case and a higher bound, or one of them will never be drawn.
    switch (g.below(17)) {
    case 0: return {M::Welcome{g.text(), g.text(), g.maybe<signal::MicState>([&] { return mic(g); })}};
    case 1: return {M::Offer{g.text()}};
    case 2: return {M::Answer{g.text()}};
    case 3:
        return {M::Ice{g.text(), g.maybe<std::string>(text),
                       g.maybe<std::int32_t>([&] { return g.integer<std::int32_t>(); })}};
    case 4: return {M::Path{g.coin(), g.text()}};
    case 5: return {M::Stats{g.text()}};
    case 6: return {M::Mic{mic(g)}};
    case 7: return {M::HostFeatures{features(g)}};
    case 8: return {M::Displays{g.list<signal::DisplayInfo>([&] { return display(g); }), g.integer<std::uint32_t>()}};
    case 9: return {M::Display{g.integer<std::uint32_t>()}};
    case 10: return {M::View{g.integer<std::uint32_t>(), g.integer<std::uint32_t>()}};
    case 11:
        return {M::VirtualDisplay{g.maybe<std::uint32_t>([&] { return g.integer<std::uint32_t>(); }), g.coin(),
                                  g.maybe<std::string>(text)}};
    case 12: return {M::Sound{g.coin()}};
    case 13: return {M::Curtain{g.coin(), g.maybe<std::string>(text)}};
    case 14: return {M::Error{g.text()}};
    case 15: return {M::Bye{}};
    default: return {other(g)};
    }
}

cloud::Device device(Gen& g) {
    return {g.text(), g.text(), g.coin() ? cloud::Role::Agent : cloud::Role::Viewer, g.text(), g.coin(),
            g.maybe<std::uint64_t>([&] { return g.integer<std::uint64_t>(); })};
}

cloud::Account account(Gen& g) { return {g.text(), g.text()}; }

cloud::BrokerMessage broker(Gen& g) {
    using B = cloud::BrokerMessage;
    // Four numbered cases plus the default, so a new variant needs a higher bound here as well.
    switch (g.below(5)) {
    case 0: return {B::Wake{g.list<std::string>([&] { return g.text(); })}};
    case 1: return {B::Session{g.text(), device(g), account(g)}};
    case 2: return {B::Peer{g.text(), device(g)}};
    case 3: return {B::Auth{g.text()}};
    default: return {B::Error{g.text()}};
    }
}

WakeLan wake_lan(Gen& g) { return {g.text(), g.text(), g.text(), g.integer<std::uint8_t>()}; }

WakeInfo wake_info(Gen& g) {
    return {g.list<WakeLan>([&] { return wake_lan(g); }), g.maybe<bool>([&] { return g.coin(); }), g.coin()};
}

HostInfo host_info(Gen& g) {
    auto text = [&] { return g.text(); };
    return {g.text(),
            g.text(),
            g.text(),
            g.integer<std::int64_t>(),
            g.integer<std::int64_t>(),
            g.maybe<std::string>(text),
            g.maybe<std::string>(text),
            g.maybe<bool>([&] { return g.coin(); }),
            g.maybe<WakeInfo>([&] { return wake_info(g); })};
}

// Applies to each round_trips call and to the media loop, not to the whole run.
constexpr int rounds = 3000;

// Only T is given by the caller; make, write and read are deduced. It returns void because the
// ASSERT macros leave the function with a plain return. A failure therefore ends this call only,
// and the calling test goes on to its next record type.
template <typename T, typename Make, typename Write, typename Read>
void round_trips(std::uint64_t seed, Make make, Write write, Read read) {
    Gen g(seed);
    for (int i = 0; i < rounds; ++i) {
        T value = make(g);
        std::string text = write(value);
        auto back = read(text);
        // Guards the dereference below, and prints the generated text so that a failing value can
        // be seen.
        ASSERT_TRUE(back) << text;
        ASSERT_EQ(*back, value) << text;
        // Catches a difference in the text that operator== on the records would not notice.
        ASSERT_EQ(write(*back), text);
    }
}

}  // namespace

// Each generator run in these tests has its own seed, from 1 to 9. Changing one replaces all the
// values of that run.
TEST(RoundTrip, SignalMessages) {
    round_trips<SignalMessage>(
        1, signal_message, [](const SignalMessage& m) { return m.to_json(); },
        [](const std::string& t) { return SignalMessage::from_json(t); });
}

TEST(RoundTrip, BrokerMessagesDevicesAndAccounts) {
    // Broker messages are read through sniff, so this also shows that each written message is
    // recognised by it.
    round_trips<cloud::BrokerMessage>(
        2, broker, [](const cloud::BrokerMessage& m) { return m.to_json(); },
        [](const std::string& t) { return cloud::BrokerMessage::sniff(t); });
    round_trips<cloud::Device>(
        3, device, [](const cloud::Device& d) { return d.to_json(); },
        [](const std::string& t) { return cloud::Device::from_json(t); });
    round_trips<cloud::Account>(
        4, account, [](const cloud::Account& a) { return a.to_json(); },
        [](const std::string& t) { return cloud::Account::from_json(t); });
}

TEST(RoundTrip, HostRecords) {
    round_trips<WakeInfo>(
        5, wake_info, [](const WakeInfo& w) { return w.to_json(); },
        [](const std::string& t) { return WakeInfo::from_json(t); });
    round_trips<WakeLan>(
        6, wake_lan, [](const WakeLan& w) { return w.to_json(); },
        [](const std::string& t) { return WakeLan::from_json(t); });
    // Covers nested records: a host may hold a wake record, which in turn may hold up to three
    // lans.
    round_trips<HostInfo>(
        7, host_info, [](const HostInfo& h) { return h.to_json(); },
        [](const std::string& t) { return HostInfo::from_json(t); });
    round_trips<ApiError>(
        8, [](Gen& g) { return ApiError{g.text()}; }, [](const ApiError& e) { return e.to_json(); },
        [](const std::string& t) { return ApiError::from_json(t); });
}

// Has its own loop since the encoded form is a byte vector, not text, and its exact length is
// checked as well.
TEST(RoundTrip, MediaPackets) {
    Gen g(9);
    for (int i = 0; i < rounds; ++i) {
        MediaPacket p{g.integer<std::uint8_t>(), g.integer<std::uint16_t>(), g.integer<std::uint32_t>(),
                      g.integer<std::uint64_t>(), {}};
        // Payloads run from 0 to 299 bytes, so a packet made of the header alone can occur too.
        p.payload.resize(g.below(300));
        for (auto& b : p.payload) b = g.integer<std::uint8_t>();
        auto bytes = MediaHeader::encode(p);
        // 16 is the header length, written out so that the size on the wire is checked against a
        // fixed number.
        ASSERT_EQ(bytes.size(), 16 + p.payload.size());
        ASSERT_EQ(MediaHeader::parse(bytes), p);
    }
}
