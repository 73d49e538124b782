#pragma once
// Named threads. Linux gives a thread name 15 characters, fewer than the
// system's names ("vd-session-window"), so the operating system gets a short
// form and the full name is kept in our own registry for logs and checks.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace vd_base {

// The name the operating system is given: the first 15 characters.
std::string short_thread_name(std::string_view name);

// Names the calling thread (both forms) until it ends.
void set_current_thread_name(std::string_view name);

// The full name of the calling thread, or empty when it was never named.
std::string current_thread_name();

// Starts a thread that carries `name` for its whole life. The body must not
// let an exception out: one that does is logged and the thread ends.
std::thread spawn_thread(std::string name, std::function<void()> body);

}  // namespace vd_base
