// Entry of the program. The launcher window comes with its own component;
// for now, with VD_CONNECT set to an address, the program opens one session
// window for it and ends when that window has closed.

#include "vd_viewer/log.hpp"
#include "vd_viewer/win/session_window.hpp"

#include <vd_base/channel.hpp>
#include <vd_platform/win/window.hpp>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A host and port; the port defaults to 7400.
std::string connect_target(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string{} : text.substr(first, last - first + 1);
    const bool bracketed = text.starts_with('[');
    const bool has_port = bracketed ? text.find("]:") != std::string::npos : text.find(':') != std::string::npos;
    if (!text.empty() && !has_port) text += ":7400";
    return text;
}

}  // namespace

int main() {
    vd_viewer::log_line("vorn desktop: started; log at " + vd_viewer::log_path().string());
    const char* connect = std::getenv("VD_CONNECT");
    if (connect == nullptr || *connect == '\0') return 0;
    const std::string address = connect_target(connect);

    vd_platform::win::init_threads();
    auto [closed_tx, closed_rx] = vd_base::channel<std::uint64_t>();
    auto callback = std::make_shared<const std::function<void(const vd_viewer::win::SessionWindowEvent&)>>(
        [closed_tx](const vd_viewer::win::SessionWindowEvent& e) {
            using W = vd_viewer::win::SessionWindowEvent;
            if (auto* ended = std::get_if<W::Ended>(&e.kind)) vd_viewer::log_line("session ended: " + ended->text);
            if (auto* c = std::get_if<W::Closed>(&e.kind)) closed_tx.send(c->window);
        });
    auto window = vd_viewer::win::open_session_window(address, address, {}, callback);
    if (!window) {
        vd_viewer::log_line("vorn desktop: can't open a session window: " + window.error());
        return 1;
    }
    closed_rx.recv();
    // The window thread ends right after its Closed; one that hangs must not
    // keep the program from leaving.
    if (!vd_viewer::win::wait_for_window_threads(std::chrono::seconds{5})) {
        vd_viewer::log_line("vorn desktop: a session window thread did not end in 5 s");
    }
    return 0;
}
