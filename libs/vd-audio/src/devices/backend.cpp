#include "vd_audio/devices/backend.hpp"

namespace vd_audio::devices {

// Out of line, so each interface has one home for its vtable.
CaptureClient::~CaptureClient() = default;
RenderClient::~RenderClient() = default;
Backend::~Backend() = default;

}  // namespace vd_audio::devices
