#pragma once
// The launcher's life: start-up, the launcher window "main", VD_CONNECT, the
// session windows it tracks, and the rules by which the process stays alive
// or ends. Everything here runs on the shell's main thread unless it says
// otherwise; other threads reach it by posting to the shell.

#include "vd_launcher/pool.hpp"
#include "vd_launcher/services.hpp"
#include "vd_launcher/sessions.hpp"
#include "vd_launcher/settings.hpp"

#include <vd_launcher/shell.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace VornDesktop {

// The page the launcher window shows first when it is built ("list" or
// "settings"); the page takes it with `take_pending_page`.
class Pending {
public:
    void set(std::optional<std::string> page);
    std::optional<std::string> take();

private:
    std::mutex mutex_;
    std::optional<std::string> page_;
};

// The clock and the pause, passed in so that tests run on a fake one.
struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    static Clock real();
};

// An environment variable's value, none when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;
Environment process_environment();

struct App {
    App(vd_launcher::shell::Shell& shell, std::shared_ptr<SettingsStore> settings, Services services, Clock clock,
        Environment env);

    vd_launcher::shell::Shell& shell;
    std::shared_ptr<SettingsStore> settings;
    Services services;
    Clock clock;
    Environment env;
    Pending pending;
    sessions::SessionList sessions;  // main thread only
    BlockingPool pool;
};

// The shell's handlers for this application.
vd_launcher::shell::Handlers handlers(App& app);

void setup(App& app);
void show_launcher(App& app, std::optional<std::string> page);
void connect_from_env(App& app);
// An exit request; false cancels it.
bool on_exit_requested(App& app, std::optional<int> code);
// The loop is about to end: every session window is closed.
void on_exit(App& app);

namespace sessions {
void open_session(App& app, const std::string& name, const std::string& address);
// On the reporting window's thread.
void on_session_event(App& app, const vd_viewer::win::SessionWindowEvent& event);
void on_window_closed(App& app, std::uint64_t window_id);
void quit_if_last(App& app);
// Both close every window; end_all gives how many.
void close_all(App& app);
std::size_t end_all(App& app);
}  // namespace sessions

// The window "main".
vd_launcher::shell::WindowSpec launcher_window();

}  // namespace VornDesktop
