#include "vd_proto/cloud.hpp"
#include "vd_proto/host.hpp"

#include <cstdlib>

namespace {

// Read as T; when it reads, writing and reading again gives the same record.
template <typename T>
void check(std::string_view text) {
    auto record = T::from_json(text);
    if (!record) {
        if (record.error().what.empty()) std::abort();
        return;
    }
    std::string written = record->to_json();
    auto again = T::from_json(written);
    if (!again || !(*again == *record) || again->to_json() != written) std::abort();
}

}  // namespace

// The records read from host and cloud answers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text{reinterpret_cast<const char*>(data), size};
    check<vd_proto::HostInfo>(text);
    check<vd_proto::ApiError>(text);
    check<vd_proto::WakeInfo>(text);
    check<vd_proto::cloud::Device>(text);
    check<vd_proto::cloud::Account>(text);
    return 0;
}
