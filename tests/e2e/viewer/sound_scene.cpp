#include "sound_scene.hpp"

#include "vd_viewer/log.hpp"

#include <vd_platform/win/null_backend.hpp>
#include <vd_platform/win/window.hpp>
#include <vd_testsupport/read_file.hpp>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace vd_e2e {

namespace pw = vd_platform::win;
namespace vw = vd_viewer::win;
using namespace std::chrono_literals;

SoundScene::SoundScene(const vd_testsupport::PulseServer& server, Options options)
    : manual_clock_(options.manual_clock) {
    ::setenv("LOCALAPPDATA", logs_.path().c_str(), 1);
    ::setenv("PULSE_SERVER", server.address().c_str(), 1);
    pw::configure(pw::Backend::Null);
    if (manual_clock_) pw::null::use_manual_clock(vd_base::Clock::now());
    host_ = std::make_unique<StandInHost>(std::move(options.host));
    shared_ = std::make_shared<vw::Shared>("studio", false);
    auto services = vw::default_services();
    services.start_session = [start = services.start_session, address = host_->address()](
                                 vw::WindowSink sink, std::string) { return start(std::move(sink), address); };
    auto callback = std::make_shared<const std::function<void(const vw::SessionWindowEvent&)>>(
        [](const vw::SessionWindowEvent&) {});
    // TEST-NET-1: no computer's own address.
    auto reply = vw::create_session_window(
        vw::WindowStart{options.settings, "studio", "192.0.2.10:7400", shared_, callback, std::move(services), 1});
    if (!reply) throw std::runtime_error(reply.error());
    window_ = vw::window_state();
}

SoundScene::~SoundScene() {
    close();
    if (manual_clock_) pw::null::use_real_clock();
    ::unsetenv("PULSE_SERVER");
}

void SoundScene::close() {
    if (!window_) return;
    // The window may already be gone, for instance closed by a message the test pumped, so it is
    // destroyed only if its handle is still valid.
    if (pw::is_window(window_->hwnd)) pw::destroy_window(window_->hwnd);
    pw::Msg m;
    // Messages left in the queue are dispatched while window_ still holds the window state.
    while (pw::peek_message(m)) {
        if (m.message != pw::WM_QUIT) pw::dispatch_message(m);
    }
    window_.reset();
    vw::finish_window_thread();
}

bool SoundScene::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pw::Msg m;
    while (true) {
        while (pw::peek_message(m)) {
            if (m.message != pw::WM_QUIT) pw::dispatch_message(m);
        }
        // Checked after the queue is drained and before the deadline, so even a limit of zero
        // handles waiting messages and tests the condition once. The limit runs on the steady
        // clock and passes even while the manual clock stands still.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

void SoundScene::advance(vd_base::Duration by) {
    pw::null::advance(by);
    // Moving the clock dispatches nothing by itself; this gives the window 10 ms of real time to
    // handle what fell due.
    pump_for(10ms);
}

std::string SoundScene::log() const { return vd_testsupport::read_file(vd_viewer::log_path()); }

Heard listen(vd_audio::devices::Backend& backend, const std::string& monitor, std::chrono::milliseconds length) {
    using namespace vd_audio::devices;
    Heard heard;
    auto client = backend.open_capture({monitor, std::nullopt}, 2, OpenLimit{std::chrono::steady_clock::now() + 5s});
    // A failed open or start gives the same zeros as silence.
    if (!client || !(*client)->start()) return heard;
    // A beep is a burst of sound after at least half a second of quiet.
    std::uint64_t quiet = 48000;
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
        (*client)->wait(10ms);
        while (true) {
            auto packet = (*client)->read();
            if (!packet || !*packet) break;
            const auto s = (*packet)->samples;
            for (std::size_t f = 0; f + 1 < s.size(); f += 2) {
                const double l = std::abs(s[f]), r = std::abs(s[f + 1]);
                heard.left = std::max(heard.left, l);
                heard.right = std::max(heard.right, r);
                if (std::max(l, r) > 0.05) {
                    // Only the first loud frame after 24000 quiet ones counts. With 480 quiet
                    // frames between two loud ones, the second just resets the count and the beep
                    // stays one.
                    if (quiet >= 24000) ++heard.beeps;
                    quiet = 0;
                } else {
                    ++quiet;
                }
            }
            // A packet may carry a frame count but no samples; its frames count as quiet, or the
            // gap before the next beep would seem too short.
            if (s.empty()) quiet += (*packet)->frames;
        }
    }
    (*client)->stop();
    return heard;
}

}  // namespace vd_e2e
