#include "vd_media_win/codec_log.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>

namespace vd_media_win {
namespace {

constexpr std::string_view target = "vd_media_win::libav";

// libavcodec may hand one line over in pieces (a prefix, then the text), so
// each thread gathers its pieces until the line feed.
void on_codec_log(void* avcl, int av_level, const char* fmt, va_list args) {
    const auto level = codec_log_level(av_level);
    if (av_level > av_log_get_level() || !vd_base::log::enabled(level, target)) return;
    thread_local std::string pending;
    thread_local int print_prefix = 1;
    char piece[1024];
    va_list copy;
    va_copy(copy, args);
    const int n = av_log_format_line2(avcl, av_level, fmt, copy, piece, sizeof piece, &print_prefix);
    va_end(copy);
    if (n < 0) return;
    pending += piece;
    if (pending.empty() || pending.back() != '\n') return;
    pending.pop_back();
    vd_base::log::write(level, target, pending);
    pending.clear();
}

}  // namespace

vd_base::log::Level codec_log_level(int av_level) {
    using vd_base::log::Level;
    if (av_level <= AV_LOG_ERROR) return Level::Error;
    if (av_level <= AV_LOG_WARNING) return Level::Warn;
    if (av_level <= AV_LOG_INFO) return Level::Info;
    if (av_level <= AV_LOG_DEBUG) return Level::Debug;
    return Level::Trace;
}

void route_codec_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(on_codec_log); });
}

}  // namespace vd_media_win
