/*
 * Converts the host, wake and refusal records to and from JSON, with each pair of methods resting
 * on the one json_record description in the header, so a key changed there changes for reading and
 * writing together.
 */
#include "vd_proto/host.hpp"

namespace vd_proto {

using vd_base::json::from_text;
using vd_base::json::Result;
using vd_base::json::to_text;

Result<WakeLan> WakeLan::from_json(std::string_view text) { return from_text<WakeLan>(text); }
std::string WakeLan::to_json() const { return to_text(*this); }

Result<WakeInfo> WakeInfo::from_json(std::string_view text) { return from_text<WakeInfo>(text); }
std::string WakeInfo::to_json() const { return to_text(*this); }

Result<HostInfo> HostInfo::from_json(std::string_view text) { return from_text<HostInfo>(text); }
std::string HostInfo::to_json() const { return to_text(*this); }

Result<ApiError> ApiError::from_json(std::string_view text) { return from_text<ApiError>(text); }
std::string ApiError::to_json() const { return to_text(*this); }

}  // namespace vd_proto
