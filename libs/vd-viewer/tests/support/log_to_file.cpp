// The tests of the session window read back the log file, as the program
// writes it: every record goes there through the sink the program installs.

#include "vd_viewer/log.hpp"

namespace {

const bool installed = [] {
    vd_base::log::set_sink(vd_viewer::write_log_record);
    return true;
}();

}  // namespace
