#include "vd_base/thread_check.hpp"

#include "vd_base/thread.hpp"

#include <cstdio>
#include <cstdlib>

namespace vd_base {

void ThreadChecker::fail(const std::source_location& where) {
    const std::string thread = current_thread_name();
    std::fprintf(stderr, "%s:%u: %s called on thread \"%s\", not on the thread that owns it\n", where.file_name(),
                 static_cast<unsigned>(where.line()), where.function_name(), thread.c_str());
    std::abort();
}

}  // namespace vd_base
