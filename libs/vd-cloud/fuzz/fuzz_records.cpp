// Every record read from the cloud service's answers and from the stored
// sign-in: untrusted text must give a record or an error, never a crash, and
// what reads and is written again must read back the same.

#include "vd_cloud/records.hpp"
#include "vd_cloud/store.hpp"

#include <cstdlib>

namespace {

template <typename T>
void read_only(std::string_view text) {
    auto r = vd_cloud::read<T>(text);
    if (!r && r.error().what.empty()) std::abort();
}

template <typename T>
void round_trip(std::string_view text) {
    auto r = vd_cloud::read<T>(text);
    if (!r) {
        if (r.error().what.empty()) std::abort();
        return;
    }
    auto written = vd_cloud::write(*r);
    auto again = vd_cloud::read<T>(written);
    if (!again || !(*again == *r) || vd_cloud::write(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text{reinterpret_cast<const char*>(data), size};
    round_trip<vd_cloud::Credentials>(text);
    round_trip<vd_cloud::OAuthLaunch>(text);
    round_trip<vd_cloud::DeviceRegistration>(text);
    read_only<vd_cloud::LoginResponse>(text);
    read_only<vd_cloud::OAuthOptions>(text);
    read_only<vd_cloud::IceResponse>(text);
    read_only<std::vector<vd_cloud::Device>>(text);
    read_only<std::string>(text);
    if (auto p = vd_cloud::read_presence(text); !p && p.error().what.empty()) std::abort();
    if (auto pins = vd_cloud::store::read_pins_text(text); pins) {
        auto again = vd_cloud::store::read_pins_text(vd_cloud::store::pins_text(*pins));
        if (!again || *again != *pins) std::abort();
    }
    return 0;
}
