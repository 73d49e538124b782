/*
 * Logs the call site and the current thread's name when a call comes from the wrong thread, then
 * aborts, so fail never returns.
 */
#include "vd_base/thread_check.hpp"

#include "vd_base/log.hpp"
#include "vd_base/thread.hpp"

#include <cstdlib>

namespace vd_base {

void ThreadChecker::fail(const std::source_location& where) {
    const std::string thread = current_thread_name();
    log::error("vd_base::thread_check", "{}:{}: {} called on thread \"{}\", not on the thread that owns it",
               where.file_name(), where.line(), where.function_name(), thread);
    std::abort();
}

}  // namespace vd_base
