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

    auto vaapi = libav::open_vaapi_device();
    if (!vaapi) {
        vd_base::log::info("vd_media_win::decode", "decoder: {} has no video decoder ({}); decoding in software",
                           device.adapter, vaapi.error());
    } else if (!vaapi->decodes_h264) {
        vd_base::log::info("vd_media_win::decode", "decoder: {} has no H.264 video decoder; decoding in software",
                           vaapi->vendor.empty() ? device.adapter : vaapi->vendor);
    } else {
        device.hardware = vaapi->device;
        device.hardware_decode = true;
    }
    return device;
}

}  // namespace vd_media_win::decode
