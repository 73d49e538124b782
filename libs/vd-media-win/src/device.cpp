/*
 * Builds the device record for decoding, drawing side first. A failed OpenGL open fails the whole
 * call, while a missing VA-API device, or one without H.264, is only logged and leaves the caller
 * a software device. The adapter name and software flag come from the OpenGL context, not from
 * VA-API.
 */
#include <vd_base/log.hpp>

#include "gl_context.hpp"
#include "libav.hpp"
#include "vd_media_win/decode.hpp"

namespace vd_media_win::decode {

std::expected<VideoDevice, std::string> create_device(std::string_view display_name) {
    auto gl = gl::Context::open(display_name);
    if (!gl) return std::unexpected("OpenGL device: " + gl.error());
    VideoDevice device;
    device.gl = *gl;
    device.adapter = (*gl)->renderer();
    device.software = (*gl)->software();

    constexpr std::string_view target = "vd_media_win::decode";
    auto vaapi = libav::open_vaapi_device();
    // The hardware fields are filled together or left at their defaults.
    if (vaapi && vaapi->decodes_h264) {
        device.hardware = vaapi->device;
        device.hardware_decode = true;
        return device;
    }
    if (!vaapi) {
        vd_base::log::debug(target, "decoder: no VA-API device ({})", vaapi.error());
    } else {
        vd_base::log::debug(target, "decoder: the VA-API driver {} decodes no H.264", vaapi->vendor);
    }
    vd_base::log::info(target, "decoder: {} has no video decoder; decoding in software", device.adapter);
    return device;
}

}  // namespace vd_media_win::decode
