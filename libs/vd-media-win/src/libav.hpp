#pragma once
// What device creation needs of the libavcodec backend: a VA-API device, and
// whether it can decode H.264.

#include <expected>
#include <memory>
#include <string>

#include "vd_media_win/transform.hpp"

namespace vd_media_win::libav {

struct VaapiDevice {
    std::shared_ptr<transform::HardwareDevice> device;
    std::string vendor;
    bool decodes_h264 = false;
};

// The default DRM render node's VA-API driver.
std::expected<VaapiDevice, std::string> open_vaapi_device();

// av_strerror's text and the code, as the texts after a step name show it.
std::string error_text(int code);

}  // namespace vd_media_win::libav
