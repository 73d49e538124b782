#pragma once
// What device creation needs of the libavcodec backend: a VA-API device, and
// whether it can decode H.264.

#include <expected>
#include <memory>
#include <string>

#include "vd_media_win/transform.hpp"

struct AVFrame;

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

// How a hardware frame is read into memory: av_hwframe_transfer_data.
using ReadBack = int (*)(AVFrame* dst, const AVFrame* src, int flags);

// One decoded frame as the decoder layer's sample, owning the frame. A
// hardware frame is read back at the first lock, and its surface goes back
// to the pool then.
std::unique_ptr<transform::OutputSample> output_sample(AVFrame* frame, ReadBack read_back);

}  // namespace vd_media_win::libav
