// Entry of the program: the launcher window (the page in a WebKitGTK view)
// and the session windows it opens, on one GTK main loop. The process ends
// when its last window has closed.

#include <vd_launcher/app.hpp>
#include <vd_launcher/cloud.hpp>
#include <vd_launcher/computers/services.hpp>
#include <vd_launcher/gtk_shell.hpp>
#include <vd_launcher/log.hpp>
#include <vd_launcher/update/updater.hpp>
#include <vd_launcher/version.hpp>

#include <vd_media_win/codec_log.hpp>
#include <vd_platform/win/window.hpp>
#include <vd_session/viewer.hpp>
#include <vd_viewer/log.hpp>
#include <vd_viewer/win/session_window.hpp>

#include <fmt/format.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

// The running program's own path, for the settings file's name; tests may
// give another (VD_TEST_EXECUTABLE).
std::filesystem::path executable_path() {
    if (const char* given = std::getenv("VD_TEST_EXECUTABLE")) return given;
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : path;
}

// What is left of the shutdown's time; none once it has passed.
std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds{0});
}

[[noreturn]] void end_process(int code) {
    vd_viewer::flush_log();
    // No destructors: no thread that is still finishing can meet a static
    // that has already gone.
    ::_exit(code);
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    VornDesktop::init_logging();
    vd_media_win::route_codec_log();
    VornDesktop::log::write_line(fmt::format("Vorn Desktop {} started", VornDesktop::version));
    // Session windows open their own X connections on their own threads.
    vd_platform::win::init_threads();

    std::optional<std::filesystem::path> test_script;
    if (const char* s = std::getenv("VD_TEST_SCRIPT")) test_script = s;
    auto shell = vd_launcher::shell::GtkShell::create(
        {vd_launcher::shell::page_assets(), vd_launcher::shell::page_content_security_policy, test_script});
    if (!shell) {
        VornDesktop::log::write_line(fmt::format("error while building the Vorn Desktop app: {}", shell.error()));
        end_process(1);
    }

    VornDesktop::Services services;
    services.open_window = VornDesktop::sessions::real_windows();
    services.cloud_account = [](VornDesktop::App& app, const vd_base::json::Value& request) {
        return VornDesktop::cloud::account_task(app, request);
    };
    auto options = std::make_shared<VornDesktop::computers::Options>();
    options->cloud = std::make_shared<VornDesktop::cloud::Account>();
    VornDesktop::computers::provide(services, std::move(options));
    // Lives as long as the process, like the app that calls it.
    auto* updater = new VornDesktop::updater::Updater(
        VornDesktop::updater::Settings::built_in(VornDesktop::process_environment()));
    VornDesktop::updater::plug_in(*updater, services);
    auto settings = std::make_shared<VornDesktop::SettingsStore>(VornDesktop::settings_path(executable_path()));
    auto* app = new VornDesktop::App(**shell, settings, std::move(services), VornDesktop::Clock::real(),
                                     VornDesktop::process_environment());
    const int code = (*shell)->run(VornDesktop::handlers(*app));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{2};
    app->pool.shutdown(deadline);
    // A window thread stuck past the deadline is ended with the process.
    if (!vd_viewer::win::wait_for_window_threads(left_until(deadline))) {
        VornDesktop::log::write_line("quitting: a session window did not end in time");
    }
    // A session thread (and the relay bridges it owns) ends soon after its
    // window; the same deadline bounds it.
    if (!vd_session::viewer::wait_for_sessions(left_until(deadline))) {
        VornDesktop::log::write_line("quitting: a session did not end in time");
    }
    end_process(code);
}
