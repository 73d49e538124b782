/*
 * Starts the launcher, opens session windows and decides when the process may end. The shell
 * enters through the callbacks that handlers returns: setup shows the computer list and posts the
 * VD_CONNECT request, and both that request and the page's connect command end in open_session.
 * Session windows report from their own threads, so on_session_event posts a close to the main
 * thread, where the session list is changed without a lock. An exit request without a code is
 * refused while a session remains, and on_exit closes whatever sessions are left.
 */
#include "vd_launcher/app.hpp"

#include "vd_launcher/commands.hpp"
#include "vd_launcher/log.hpp"
#include "vd_launcher/version.hpp"

#include <vd_base/json_writer.hpp>
#include <vd_base/utf8.hpp>
#include <vd_signal/relay.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <thread>

namespace VornDesktop {

using namespace std::chrono_literals;

void Pending::set(std::optional<std::string> page) {
    std::lock_guard lock{mutex_};
    page_ = std::move(page);
}

// Empties the slot as it reads it, so one request steers one page load and a second call gets
// none.
std::optional<std::string> Pending::take() {
    std::lock_guard lock{mutex_};
    return std::exchange(page_, std::nullopt);
}

Clock Clock::real() {
    return {[] { return std::chrono::steady_clock::now(); }, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

Environment process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>{v} : std::nullopt;
    };
}

App::App(vd_launcher::shell::Shell& s, std::shared_ptr<SettingsStore> st, Services sv, Clock c, Environment e)
    : shell(s), settings(std::move(st)), services(std::move(sv)), clock(std::move(c)), env(std::move(e)) {
    // Filled here so that connect and connect_from_env may call it unchecked. `services` is the
    // member; the parameter it was moved from has another name.
    if (!services.connect_target) services.connect_target = stopgap_connect_target;
}

vd_launcher::shell::WindowSpec launcher_window() {
    // quit_if_last looks the launcher up by this label as a literal; if the two differed, closing
    // the last session would end the process with the launcher still open.
    return {"main", "index.html", fmt::format("Vorn Desktop {}", version), 500, 580, 420, 400};
}

vd_launcher::shell::Handlers handlers(App& app) {
    return {
        [&app] { setup(app); },
        [&app](vd_launcher::shell::Call& call) { return invoke_handler(app, call); },
        [&app](std::optional<int> code) { return on_exit_requested(app, code); },
        [&app] { on_exit(app); },
    };
}

void setup(App& app) {
    // Presence alone counts: VD_NO_LIST set to an empty text still keeps the window from opening.
    if (!app.env("VD_NO_LIST") && !app.env("VD_TEST_BACKGROUND")) show_launcher(app, std::nullopt);
    app.shell.post([&app] { connect_from_env(app); });
    if (app.services.startup_update_check) app.services.startup_update_check(app);
}

void show_launcher(App& app, std::optional<std::string> page) {
    const auto wanted = launcher_window();
    if (!app.shell.has_window(wanted.label)) {
        // Stored before the window is built, because its page may ask with take_pending_page as
        // soon as it loads. Storing none also clears an older request.
        app.pending.set(std::move(page));
        if (auto made = app.shell.open_window(wanted); !made) {
            log::write_line(fmt::format("can't open the computer list: {}", made.error()));
            return;
        }
        app.shell.present(wanted.label);
        return;
    }
    app.shell.present(wanted.label);
    // A window that already exists is told by an event instead of through pending; the payload is
    // JSON, so the page name travels in quotes.
    if (page) {
        std::string payload;
        vd_base::json::append_string(payload, *page);
        app.shell.emit("show", std::move(payload));
    }
}

void connect_from_env(App& app) {
    const auto text = app.env("VD_CONNECT");
    if (!text || text->empty()) return;
    auto check = app.services.connect_target;
    auto open = [&app, check](const std::string& text) -> std::optional<std::string> {
        auto target = check(text);
        if (!target) {
            log::write_line(fmt::format("VD_CONNECT: {}", target.error()));
            return std::nullopt;
        }
        return *target;
    };
    // A cloud address's check may open the cloud connector, which waits on the
    // credential store: that runs on the pool, never on the main thread.
    // Others open at once, before the launcher window is drawn over.
    if (!vd_signal::is_cloud_address(vd_base::utf8::trim(*text))) {
        if (auto target = open(*text)) sessions::open_session(app, *text, *target);
        return;
    }
    const bool queued = app.pool.submit([&app, open, text = *text] {
        // The session list belongs to the main thread, so the pool only checks the address and
        // posts the opening back.
        if (auto target = open(text))
            app.shell.post([&app, text, target = *target] { sessions::open_session(app, text, target); });
    });
    if (!queued) log::write_line("VD_CONNECT: the launcher is quitting");
}

bool on_exit_requested(App& app, std::optional<int> code) {
    // Tests that a code is present, not its value, so exit code 0 passes as well.
    if (code) return true;
    return app.sessions.empty();
}

void on_exit(App& app) {
    const auto n = sessions::end_all(app);
    if (n > 0) {
        log::write_line(fmt::format("quitting: ended {} session(s)", n));
        app.clock.sleep(300ms);
    }
}

namespace sessions {

// Expects a checked address: duplicates are found byte for byte, so "pc" and "pc:7400" would get a
// window each. Main thread only.
void open_session(App& app, const std::string& name, const std::string& address) {
    if (app.sessions.raise_existing(address)) return;
    log::write_line(fmt::format("connecting to {} at {}", name, address));
    auto callback = std::make_shared<const std::function<void(const vd_viewer::win::SessionWindowEvent&)>>(
        [&app](const vd_viewer::win::SessionWindowEvent& e) { on_session_event(app, e); });
    // Blocks until the window exists. A close reported meanwhile is only posted to this same
    // thread, so its removal runs after push_session below has recorded the window.
    auto window = app.services.open_window(name, address, app.settings->session_settings(), std::move(callback));
    if (!window) {
        // A window thread that could not start: the session is not recorded.
        log::write_line(fmt::format("can't open a session window for {}: {}", name, window.error()));
        return;
    }
    app.sessions.push_session({name, address, std::move(*window)});
    app.shell.emit("sessions-changed", "null");
}

void on_session_event(App& app, const vd_viewer::win::SessionWindowEvent& event) {
    using E = vd_viewer::win::SessionWindowEvent;
    if (auto* ended = std::get_if<E::Ended>(&event.kind)) {
        log::write_line("session ended: " + ended->text);
    } else if (auto* closed = std::get_if<E::Closed>(&event.kind)) {
        const auto id = closed->window;
        app.shell.post([&app, id] { on_window_closed(app, id); });
    } else if (auto* mic = std::get_if<E::Mic>(&event.kind)) {
        app.settings->save_setting("micEnabled", vd_base::json::Value{mic->enabled});
        app.settings->save_setting_str("micDeviceUID", mic->device);
        app.shell.emit("settings-changed", "null");
    } else if (auto* sound = std::get_if<E::HostSound>(&event.kind)) {
        app.settings->save_setting("hostSound", vd_base::json::Value{sound->on});
        app.shell.emit("settings-changed", "null");
    }
    app.shell.emit("sessions-changed", "null");
}

void on_window_closed(App& app, std::uint64_t window_id) {
    app.sessions.remove_session(window_id);
    quit_if_last(app);
}

void quit_if_last(App& app) {
    if (!app.sessions.empty()) return;
    if (app.shell.has_window("main")) return;
    log::write_line("last window closed: quitting");
    app.shell.exit(0);
}

void close_all(App& app) {
    // The list is emptied first, so a close that one of these windows posts later finds nothing to
    // remove.
    auto taken = app.sessions.take_all();
    close_windows(taken, app.clock.now, app.clock.sleep, 2s);
}

std::size_t end_all(App& app) {
    auto taken = app.sessions.take_all();
    close_windows(taken, app.clock.now, app.clock.sleep, 2s);
    return taken.size();
}

}  // namespace sessions

std::expected<std::string, std::string> stopgap_connect_target(const std::string& address) {
    const auto first = address.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::unexpected("Enter an address.");
    const auto last = address.find_last_not_of(" \t\r\n");
    std::string text = address.substr(first, last - first + 1);
    if (text.starts_with("vdcloud:")) return std::unexpected("Vorn Cloud is off or signed out on this computer");
    const bool bracketed = text.starts_with('[');
    // Inside brackets colons belong to the address, so only "]:" marks a port there. "pc" becomes
    // "pc:7400", while "pc:9000" stays as it is.
    const bool has_port = bracketed ? text.find("]:") != std::string::npos : text.find(':') != std::string::npos;
    if (!has_port) text += ":7400";
    return text;
}

}  // namespace VornDesktop
