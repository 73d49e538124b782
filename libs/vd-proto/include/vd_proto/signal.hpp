#pragma once
// The one record of the signalling conversation with a host. On the wire it is
// a flat object of optional keys (`SignalFields`); in memory a tagged union of
// the kinds this program acts on, plus `Other`, which keeps any readable
// message this program cannot use, whole, so that nothing readable is lost.

#include "vd_base/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vd_proto::signal {

// The state of the host's microphone input as the host reports it.
enum class MicState { Listening, Idle, Missing, Ready };

std::string_view to_text(MicState state);
// Exact comparison; nothing for any other text.
std::optional<MicState> mic_state_from_text(std::string_view text);

// One feature the host offers, in the fixed order of the wire names.
enum class Feature {
    Sound,
    Clipboard,
    Paste,
    Displays,
    View,
    Files,
    Streams,
    Curtain,
    VirtualDisplay,
    TakeOverDisplay,
    DisplayPrivacy,
};
inline constexpr std::size_t feature_count = 11;
std::string_view to_text(Feature feature);

// The set of features the host offers.
class Features {
public:
    Features() = default;
    // A flag is set when some text equals its name exactly; other texts are ignored.
    static Features from_names(std::span<const std::string> names);
    // The names of the set flags, in the fixed order.
    std::vector<std::string> names() const;

    bool has(Feature f) const { return (bits_ >> static_cast<unsigned>(f)) & 1u; }
    Features& set(Feature f, bool on = true);
    bool empty() const { return bits_ == 0; }
    bool operator==(const Features&) const = default;

private:
    std::uint16_t bits_ = 0;
};

// One display of the host.
struct DisplayInfo {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    bool main = false;
    bool operator==(const DisplayInfo&) const = default;
};

constexpr auto json_record(std::type_identity<DisplayInfo>) {
    using namespace vd_base::json::fields;
    return vd_base::json::record(required("id", &DisplayInfo::id), required("name", &DisplayInfo::name),
                                 required("w", &DisplayInfo::w), required("h", &DisplayInfo::h),
                                 defaulted("main", &DisplayInfo::main))
        .or_array();
}

// The wire record: `type` and 17 optional keys, in the order they are written.
struct SignalFields {
    std::string type;
    std::optional<std::string> sdp;
    std::optional<std::string> candidate;
    std::optional<std::string> sdp_mid;
    std::optional<std::int32_t> sdp_mline_index;
    std::optional<std::string> host;
    std::optional<std::string> user;
    std::optional<bool> direct;
    std::optional<std::string> via;
    std::optional<std::string> message;
    std::optional<std::string> mic;
    std::optional<std::vector<std::string>> features;
    std::optional<std::vector<DisplayInfo>> displays;
    std::optional<std::uint32_t> display;
    std::optional<std::uint32_t> w;
    std::optional<std::uint32_t> h;
    std::optional<bool> on;
    std::optional<bool> takeover;
    bool operator==(const SignalFields&) const = default;
};

constexpr auto json_record(std::type_identity<SignalFields>) {
    using namespace vd_base::json::fields;
    using F = SignalFields;
    return vd_base::json::record(
               required("type", &F::type), optional("sdp", &F::sdp), optional("candidate", &F::candidate),
               optional("sdpMid", &F::sdp_mid), optional("sdpMLineIndex", &F::sdp_mline_index),
               optional("host", &F::host), optional("user", &F::user), optional("direct", &F::direct),
               optional("via", &F::via), optional("message", &F::message), optional("mic", &F::mic),
               optional("features", &F::features), optional("displays", &F::displays),
               optional("display", &F::display), optional("w", &F::w), optional("h", &F::h),
               optional("on", &F::on), optional("takeover", &F::takeover))
        .or_array();
}

struct SignalMessage {
    struct Welcome {
        std::string host;
        std::string user;
        std::optional<MicState> mic;
        bool operator==(const Welcome&) const = default;
    };
    struct Offer {
        std::string sdp;
        bool operator==(const Offer&) const = default;
    };
    struct Answer {
        std::string sdp;
        bool operator==(const Answer&) const = default;
    };
    struct Ice {
        std::string candidate;
        std::optional<std::string> sdp_mid;
        std::optional<std::int32_t> sdp_mline_index;
        bool operator==(const Ice&) const = default;
    };
    struct Path {
        bool direct = false;
        std::string via;
        bool operator==(const Path&) const = default;
    };
    struct Stats {
        std::string text;
        bool operator==(const Stats&) const = default;
    };
    struct Mic {
        MicState state = MicState::Idle;
        bool operator==(const Mic&) const = default;
    };
    // The "features" kind.
    struct HostFeatures {
        Features features;
        bool operator==(const HostFeatures&) const = default;
    };
    struct Displays {
        std::vector<DisplayInfo> displays;
        std::uint32_t current = 0;
        bool operator==(const Displays&) const = default;
    };
    struct Display {
        std::uint32_t id = 0;
        bool operator==(const Display&) const = default;
    };
    struct View {
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        bool operator==(const View&) const = default;
    };
    struct VirtualDisplay {
        std::optional<std::uint32_t> display;
        bool takeover = false;
        std::optional<std::string> text;
        bool operator==(const VirtualDisplay&) const = default;
    };
    struct Sound {
        bool on = false;
        bool operator==(const Sound&) const = default;
    };
    struct Curtain {
        bool on = false;
        std::optional<std::string> text;
        bool operator==(const Curtain&) const = default;
    };
    struct Error {
        std::string text;
        bool operator==(const Error&) const = default;
    };
    struct Bye {
        bool operator==(const Bye&) const = default;
    };
    // A readable message of a type no kind names, or one that lacks what its
    // kind requires: kept as read, written back with every field it holds.
    struct Other {
        SignalFields fields;
        bool operator==(const Other&) const = default;
    };

    using Kind = std::variant<Welcome, Offer, Answer, Ice, Path, Stats, Mic, HostFeatures, Displays, Display, View,
                              VirtualDisplay, Sound, Curtain, Error, Bye, Other>;
    Kind kind;

    // The `type` text written for this message.
    std::string_view type() const;

    SignalFields to_fields() const;
    static SignalMessage from_fields(SignalFields fields);

    // Compact JSON; cannot fail.
    std::string to_json() const;
    // One received text; the error names the first problem and where it is.
    static vd_base::json::Result<SignalMessage> from_json(std::string_view text);

    bool operator==(const SignalMessage&) const = default;
};

}  // namespace vd_proto::signal
