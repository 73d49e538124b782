// The guard's reader against untrusted texts, as the broker relays them:
// the input is split at NUL bytes into texts fed in order to one guard that
// already knows its peer. No text the session would read as an offer may be
// delivered without a signature, whatever its form (arrays, escaped or
// repeated keys, huge texts), and nothing crashes.

#include "vd_cloud/guard.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <unistd.h>

namespace {

using namespace vd_cloud;
using vd_proto::cloud::BrokerMessage;

const Device& host() {
    static const Device d{"dev-1", "Studio", Role::Agent, "A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg=", true, {}};
    return d;
}

std::shared_ptr<store::SharedPins> pins() {
    static const auto dir = [] {
        std::string t = (std::filesystem::temp_directory_path() / "vd-fuzz-guard-XXXXXX").string();
        if (::mkdtemp(t.data()) == nullptr) std::abort();
        return std::filesystem::path{t};
    }();
    static auto shared = std::make_shared<store::SharedPins>(store::Pins{dir / "pins.json", {}});
    return shared;
}

bool reads_as_offer(std::string_view text) {
    auto m = vd_proto::signal::SignalMessage::from_json(text);
    return m && m->type() == "offer";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto key = std::make_shared<const SigningKey>(SigningKey::from_seed({}));
    guard::Guard g{host(), Role::Viewer, key, pins(), guard::Limits{.held_texts = 16, .held_bytes = 1 << 16}};
    if (g.incoming(BrokerMessage{BrokerMessage::Peer{"sess-1", host()}}.to_json()).kind !=
        vd_signal::FilterVerdict::Kind::Drop)
        std::abort();
    std::string_view rest{reinterpret_cast<const char*>(data), size};
    bool holding = false;
    while (true) {
        auto cut = rest.find('\0');
        auto text = rest.substr(0, cut);
        auto v = g.incoming(text);
        using K = vd_signal::FilterVerdict::Kind;
        if (v.kind == K::Pass && (holding || reads_as_offer(text))) std::abort();
        if (v.kind == K::Reject) break;
        if (v.kind == K::Hold && !holding && !reads_as_offer(text)) std::abort();
        if (v.kind == K::Hold) holding = true;
        if (v.kind == K::Release) holding = false;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return 0;
}
