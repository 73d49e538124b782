#pragma once
// The log file the session windows of this process wrote, as text.

#include "vd_viewer/log.hpp"

#include <vd_testsupport/read_file.hpp>

#include <string>

namespace vd_viewer_test {

inline std::string read_log() { return vd_testsupport::read_file(vd_viewer::log_path()); }

}  // namespace vd_viewer_test
