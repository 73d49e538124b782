/*
 * Starts named threads and keeps each name twice: in full in a thread-local string, and shortened
 * for the system. The name is set before the body runs, and an exception from the body ends in the
 * log, since one that left the thread function would terminate the process.
 */
#include "vd_base/thread.hpp"

#include "vd_base/log.hpp"

#include <pthread.h>

#include <exception>

namespace vd_base {
namespace {

thread_local std::string current_name;

}  // namespace

// Linux allows 15 bytes plus the terminating null and refuses a longer name outright.
std::string short_thread_name(std::string_view name) { return std::string{name.substr(0, 15)}; }

void set_current_thread_name(std::string_view name) {
    current_name = std::string{name};
    pthread_setname_np(pthread_self(), short_thread_name(name).c_str());
}

std::string current_thread_name() { return current_name; }

std::thread spawn_thread(std::string name, std::function<void()> body) {
    return std::thread([name = std::move(name), body = std::move(body)] {
        set_current_thread_name(name);
        try {
            body();
        } catch (const std::exception& e) {
            log::error("vd_base", "{}: ended by an error: {}", name, e.what());
        } catch (...) {
            log::error("vd_base", "{}: ended by an unknown error", name);
        }
    });
}

}  // namespace vd_base
