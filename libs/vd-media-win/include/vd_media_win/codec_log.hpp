#pragma once
// libavcodec writes its own messages to standard error unless told otherwise.
// This sends them through the logging facade instead, at the matching level
// and under the target "vd_media_win::libav", so they reach the log file with
// everything else.

#include <vd_base/log.hpp>

namespace vd_media_win {

// Installs the route once for the process; later calls change nothing.
void route_codec_log();

// The facade's level for a libavutil level (AV_LOG_PANIC ... AV_LOG_TRACE).
vd_base::log::Level codec_log_level(int av_level);

}  // namespace vd_media_win
