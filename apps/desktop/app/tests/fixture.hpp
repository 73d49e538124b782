#pragma once
// A launcher on the fake shell, a fake clock and fake session windows, with
// its settings and log in folders of the test's own.

#include "vd_launcher/app.hpp"
#include "vd_launcher/log.hpp"

#include <vd_launcher/fake_shell.hpp>
#include <vd_testsupport/temp_dir.hpp>
#include <vd_viewer/log.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace launcher_test {

struct FakeWindow final : VornDesktop::sessions::WindowHandle {
    std::uint64_t window_id = 0;
    std::shared_ptr<std::atomic<int>> raised = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> is_closed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> close_requested = std::make_shared<std::atomic<bool>>(false);
    bool closes_when_asked = true;

    std::uint64_t id() const override { return window_id; }
    void raise() override { ++*raised; }
    void request_close() override {
        *close_requested = true;
        if (closes_when_asked) *is_closed = true;
    }
    bool closed() const override { return *is_closed; }
};

struct Opened {
    std::string name, address;
    vd_viewer::win::SessionSettings settings;
    vd_viewer::win::SessionWindowCallback callback;
    std::shared_ptr<std::atomic<int>> raised;
    std::shared_ptr<std::atomic<bool>> close_requested;
    std::uint64_t id;
};

class Launcher {
public:
    Launcher() {
        ::setenv("APPDATA", (dir.path() / "app").c_str(), 1);
        ::setenv("LOCALAPPDATA", (dir.path() / "local").c_str(), 1);
        VornDesktop::init_logging();
    }
    ~Launcher() { vd_base::log::set_filter(nullptr); }

    VornDesktop::App& app() {
        if (!app_) {
            VornDesktop::Services s = services;
            s.open_window = [this](std::string name, std::string address, vd_viewer::win::SessionSettings settings,
                                   vd_viewer::win::SessionWindowCallback cb)
                -> std::expected<std::unique_ptr<VornDesktop::sessions::WindowHandle>, std::string> {
                auto w = std::make_unique<FakeWindow>();
                w->window_id = ++next_id;
                w->closes_when_asked = windows_close;
                opened.push_back({name, address, settings, cb, w->raised, w->close_requested, w->window_id});
                return w;
            };
            if (!s.open_with_explorer) s.open_with_explorer = [this](const std::string& t) { explorer.push_back(t); };
            settings = std::make_shared<VornDesktop::SettingsStore>(dir.path() / "app" / "Vorn Desktop" / "settings.json");
            VornDesktop::Clock clock{[this] { return now; }, [this](std::chrono::milliseconds d) {
                                         now += d;
                                         slept += d;
                                     }};
            app_ = std::make_unique<VornDesktop::App>(shell, settings, std::move(s), std::move(clock),
                                                      [this](const char* name) -> std::optional<std::string> {
                                                          auto it = env.find(name);
                                                          if (it == env.end()) return std::nullopt;
                                                          return it->second;
                                                      });
        }
        return *app_;
    }

    // A window reports to the launcher, as from its own thread.
    void report(std::size_t which, vd_viewer::win::SessionWindowEvent::Kind kind) {
        (*opened.at(which).callback)(vd_viewer::win::SessionWindowEvent{std::move(kind)});
    }

    std::string log() const {
        std::ifstream in{vd_viewer::log_path()};
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

    vd_testsupport::TempDir dir{"vd-launcher"};
    vd_launcher::shell::FakeShell shell;
    VornDesktop::Services services;
    std::shared_ptr<VornDesktop::SettingsStore> settings;
    std::map<std::string, std::string> env;
    std::vector<Opened> opened;
    std::vector<std::string> explorer;
    bool windows_close = true;
    std::uint64_t next_id = 0;
    std::chrono::steady_clock::time_point now{};
    std::chrono::milliseconds slept{0};

private:
    std::unique_ptr<VornDesktop::App> app_;
};

}  // namespace launcher_test
