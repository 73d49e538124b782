/*
 * Translates between the flat wire record and the typed signalling message. A received text is
 * parsed into SignalFields, and from_fields then picks the kind by the type text; sending runs the
 * other way through to_fields. A message that lacks a key its kind cannot do without becomes Other
 * instead of an error. The name tables serve both directions, so their order must match the enums.
 * A new kind needs an arm in type and to_fields and a case in from_fields.
 */
#include "vd_proto/signal.hpp"

#include "vd_base/overloaded.hpp"

namespace vd_proto::signal {
namespace {

// Indexed by the value of MicState, so the order here is the order of the enum.
constexpr std::array<std::string_view, 4> mic_names{"listening", "idle", "missing", "ready"};
// Position i is both the value of Feature and its bit number in Features. Moving a name without
// moving its enumerator would swap two features on the wire.
constexpr std::array<std::string_view, feature_count> feature_names{
    "sound", "clipboard", "paste",   "displays",          "view",           "files",
    "streams", "curtain", "virtual-display", "take-over-display", "display-privacy",
};

using vd_base::overloaded;

}  // namespace

std::string_view to_text(MicState state) { return mic_names[static_cast<std::size_t>(state)]; }

std::optional<MicState> mic_state_from_text(std::string_view text) {
    for (std::size_t i = 0; i < mic_names.size(); ++i) {
        if (mic_names[i] == text) return static_cast<MicState>(i);
    }
    return std::nullopt;
}

std::string_view to_text(Feature feature) { return feature_names[static_cast<std::size_t>(feature)]; }

// Repeated names set the same bit again, and the order of the input is lost: "files", "sound", "x"
// comes back from names() as "sound", "files".
Features Features::from_names(std::span<const std::string> names) {
    Features f;
    for (const std::string& name : names) {
        for (std::size_t i = 0; i < feature_names.size(); ++i) {
            if (feature_names[i] == name) f.set(static_cast<Feature>(i));
        }
    }
    return f;
}

std::vector<std::string> Features::names() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < feature_names.size(); ++i) {
        if (has(static_cast<Feature>(i))) out.emplace_back(feature_names[i]);
    }
    return out;
}

Features& Features::set(Feature f, bool on) {
    // Files has the value 5, so its bit is 1 << 5 = 0x20; the last feature, 10, gives 0x400. The
    // 16-bit field has room for values up to 15.
    auto bit = static_cast<std::uint16_t>(1u << static_cast<unsigned>(f));
    bits_ = on ? static_cast<std::uint16_t>(bits_ | bit) : static_cast<std::uint16_t>(bits_ & ~bit);
    return *this;
}

// For Other the view points into this message and lives no longer than it does; the other kinds
// return literals. from_fields must test for the same words, or a written message would not be
// read back as its own kind.
std::string_view SignalMessage::type() const {
    return std::visit(overloaded{
                          [](const Welcome&) -> std::string_view { return "welcome"; },
                          [](const Offer&) -> std::string_view { return "offer"; },
                          [](const Answer&) -> std::string_view { return "answer"; },
                          [](const Ice&) -> std::string_view { return "ice"; },
                          [](const Path&) -> std::string_view { return "path"; },
                          [](const Stats&) -> std::string_view { return "stats"; },
                          [](const Mic&) -> std::string_view { return "mic"; },
                          [](const HostFeatures&) -> std::string_view { return "features"; },
                          [](const Displays&) -> std::string_view { return "displays"; },
                          [](const Display&) -> std::string_view { return "display"; },
                          [](const View&) -> std::string_view { return "view"; },
                          [](const VirtualDisplay&) -> std::string_view { return "virtual-display"; },
                          [](const Sound&) -> std::string_view { return "sound"; },
                          [](const Curtain&) -> std::string_view { return "curtain"; },
                          [](const Error&) -> std::string_view { return "error"; },
                          [](const Bye&) -> std::string_view { return "bye"; },
                          [](const Other& o) -> std::string_view { return o.fields.type; },
                      },
                      kind);
}

SignalFields SignalMessage::to_fields() const {
    // Other goes out with the fields it came with, including keys its type has no use for. The
    // Other arm further down is there only because the visit must cover every kind.
    if (const auto* other = std::get_if<Other>(&kind)) return other->fields;
    SignalFields f;
    f.type = std::string(type());
    std::visit(overloaded{
                   [&](const Welcome& m) {
                       f.host = m.host;
                       f.user = m.user;
                       // An unknown state leaves the key unset.
                       if (m.mic) f.mic = std::string(to_text(*m.mic));
                   },
                   [&](const Offer& m) { f.sdp = m.sdp; },
                   [&](const Answer& m) { f.sdp = m.sdp; },
                   [&](const Ice& m) {
                       f.candidate = m.candidate;
                       f.sdp_mid = m.sdp_mid;
                       f.sdp_mline_index = m.sdp_mline_index;
                   },
                   [&](const Path& m) {
                       f.direct = m.direct;
                       f.via = m.via;
                   },
                   [&](const Stats& m) { f.message = m.text; },
                   [&](const Mic& m) { f.mic = std::string(to_text(m.state)); },
                   [&](const HostFeatures& m) { f.features = m.features.names(); },
                   [&](const Displays& m) {
                       f.displays = m.displays;
                       f.display = m.current;
                   },
                   [&](const Display& m) { f.display = m.id; },
                   [&](const View& m) {
                       f.w = m.w;
                       f.h = m.h;
                   },
                   [&](const VirtualDisplay& m) {
                       // Both are copied as optionals, so an absent value stays absent.
                       f.display = m.display;
                       f.message = m.text;
                       // Take-over is written only when asked for.
                       if (m.takeover) f.takeover = true;
                   },
                   [&](const Sound& m) { f.on = m.on; },
                   [&](const Curtain& m) {
                       f.on = m.on;
                       f.message = m.text;
                   },
                   [&](const Error& m) { f.message = m.text; },
                   [&](const Bye&) {},
                   [&](const Other&) {},
               },
               kind);
    return f;
}

// Takes the record by value and moves its strings out. A kind is chosen only when its needed keys
// are there: "view" with w but no h becomes Other and still holds the w.
SignalMessage SignalMessage::from_fields(SignalFields f) {
    // This refers to the text inside f, which is moved away by other(). So other() is called only
    // as the value being returned, and t is not read after it.
    const std::string& t = f.type;
    auto other = [&] { return SignalMessage{Other{std::move(f)}}; };
    // A missing text becomes the fallback, and to_fields then sets the key: "stats" without a
    // message is written back with an empty one.
    auto text_or = [](std::optional<std::string>& v, std::string_view fallback) {
        return v ? std::move(*v) : std::string(fallback);
    };

    if (t == "welcome") {
        // An absent or unknown state gives none here and the welcome still stands, as the state is
        // only an extra.
        std::optional<MicState> mic = f.mic ? mic_state_from_text(*f.mic) : std::nullopt;
        return {Welcome{text_or(f.host, ""), text_or(f.user, ""), mic}};
    }
    if (t == "offer") return f.sdp ? SignalMessage{Offer{std::move(*f.sdp)}} : other();
    if (t == "answer") return f.sdp ? SignalMessage{Answer{std::move(*f.sdp)}} : other();
    if (t == "ice") {
        if (!f.candidate) return other();
        return {Ice{std::move(*f.candidate), std::move(f.sdp_mid), f.sdp_mline_index}};
    }
    if (t == "path") return {Path{f.direct.value_or(false), text_or(f.via, "")}};
    if (t == "stats") return {Stats{text_or(f.message, "")}};
    if (t == "mic") {
        // Here the state is the whole content, so an absent or unknown one turns the message into
        // Other, which keeps the text as received.
        std::optional<MicState> mic = f.mic ? mic_state_from_text(*f.mic) : std::nullopt;
        return mic ? SignalMessage{Mic{*mic}} : other();
    }
    if (t == "features") {
        // A missing list counts as a host that offers nothing.
        return {HostFeatures{f.features ? Features::from_names(*f.features) : Features{}}};
    }
    if (t == "displays") {
        if (!f.displays) return other();
        // The list is required, but a missing current display is read as 0.
        return {Displays{std::move(*f.displays), f.display.value_or(0)}};
    }
    if (t == "display") return f.display ? SignalMessage{Display{*f.display}} : other();
    if (t == "view") return f.w && f.h ? SignalMessage{View{*f.w, *f.h}} : other();
    if (t == "virtual-display") return {VirtualDisplay{f.display, f.takeover.value_or(false), std::move(f.message)}};
    if (t == "sound") return f.on ? SignalMessage{Sound{*f.on}} : other();
    if (t == "curtain") return f.on ? SignalMessage{Curtain{*f.on, std::move(f.message)}} : other();
    // Gives the user of the message some text even when the host sent no reason.
    if (t == "error") return {Error{text_or(f.message, "host error")}};
    if (t == "bye") return {Bye{}};
    return other();
}

std::string SignalMessage::to_json() const { return vd_base::json::to_text(to_fields()); }

vd_base::json::Result<SignalMessage> SignalMessage::from_json(std::string_view text) {
    auto fields = vd_base::json::from_text<SignalFields>(text);
    // Only a text that cannot be read as the wire record fails. An unknown type is no error:
    // from_fields returns it as Other.
    if (!fields) return std::unexpected(std::move(fields.error()));
    return from_fields(std::move(*fields));
}

}  // namespace vd_proto::signal
