#pragma once
// A session window made on the test's own thread over the null backend, with
// a fake transport, a manual clock and the log in a temporary folder: the
// test plays the session's events and the user's actions and pumps the
// window's messages itself.

#include "fake_session.hpp"
#include "viewer_log.hpp"

#include "vd_viewer/log.hpp"
#include "vd_viewer/win/window.hpp"

#include <vd_platform/win/null_backend.hpp>
#include <vd_platform/win/window.hpp>
#include <vd_testsupport/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vd_viewer_test {

namespace pw = vd_platform::win;

class Harness {
public:
    explicit Harness(vd_viewer::win::SessionSettings settings = {}, int dpi = 96,
                     std::optional<std::string> refuse = std::nullopt,
                     std::shared_ptr<vd_viewer::win::audio::Audio> audio = vd_viewer::win::audio::no_audio(),
                     std::string address = "100.64.0.2:7400") {
        ::setenv("LOCALAPPDATA", logs_.path().c_str(), 1);
        pw::configure(pw::Backend::Null);
        pw::null::set_dpi(dpi);
        pw::Msg m;
        while (pw::peek_message(m)) {
        }
        pw::null::use_manual_clock(vd_base::Clock::now());
        transport.refuse = std::move(refuse);
        shared = std::make_shared<vd_viewer::win::Shared>("studio.lan", settings.system_keys);
        auto reply = vd_viewer::win::create_session_window(vd_viewer::win::WindowStart{
            settings, "studio.lan", std::move(address), shared, launcher.callback(),
            vd_viewer::win::Services{transport.starter(), std::move(audio)}, 1});
        if (!reply) throw std::runtime_error(reply.error());
        hwnd = reply->hwnd;
        screen = reply->screen;
        events = reply->events;
        pump();
    }

    ~Harness() {
        if (pw::is_window(hwnd)) pw::destroy_window(hwnd);
        pump();
        vd_viewer::win::finish_window_thread();
        pw::null::use_real_clock();
        pw::null::set_dpi(96);
    }

    // Handles every message that is ready; true when a paint of the window was among them.
    bool pump() {
        bool painted = false;
        pw::Msg m;
        while (pw::peek_message(m)) {
            if (m.message == pw::WM_QUIT) {
                quit = true;
                continue;
            }
            painted |= m.message == pw::WM_PAINT && m.hwnd == hwnd;
            pw::dispatch_message(m);
        }
        return painted;
    }

    void advance(std::chrono::milliseconds by) {
        pw::null::advance(by);
        pump();
    }

    vd_viewer::win::Window& window() { return *vd_viewer::win::window_state(); }

    std::string log() const { return read_log(); }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

    FakeTransport transport;
    Recorder launcher;
    std::shared_ptr<vd_viewer::win::Shared> shared;
    pw::Hwnd hwnd;
    pw::Hwnd screen;
    vd_viewer::win::WindowEvents events;
    bool quit = false;

private:
    vd_testsupport::TempDir logs_{"vd-viewer-log"};
};

}  // namespace vd_viewer_test
