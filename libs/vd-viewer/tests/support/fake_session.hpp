#pragma once
// A stand-in for the session transport: each start hands back a real
// SessionHandle whose commands the test reads, and keeps the window's sink so
// the test can play the session's events into the window.

#include "vd_viewer/win/session_window.hpp"

#include <vd_session/command.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vd_viewer_test {

struct FakeSession {
    vd_viewer::win::WindowSink sink;
    std::string address;
    vd_base::Receiver<vd_session::SessionCommand> commands;

    void emit(vd_session::SessionEvent::Kind event) { sink.on_session_event({std::move(event)}); }

    // Whether the commands sent so far are Close alone.
    bool only_closed() {
        while (auto c = commands.try_recv()) seen.push_back(std::move(*c));
        return seen.size() == 1 && std::holds_alternative<vd_session::SessionCommand::Close>(seen[0].kind);
    }
    std::vector<vd_session::SessionCommand> seen;
};

class FakeTransport {
public:
    // When set, the next starts fail with this text.
    std::optional<std::string> refuse;

    vd_viewer::win::SessionStarter starter() {
        return [this](vd_viewer::win::WindowSink sink,
                      std::string address) -> std::expected<vd_session::SessionHandle, std::string> {
            std::lock_guard lock{mutex_};
            if (refuse) return std::unexpected(*refuse);
            auto [tx, rx] = vd_base::channel<vd_session::SessionCommand>();
            sessions_.push_back(std::make_shared<FakeSession>(FakeSession{std::move(sink), std::move(address), std::move(rx), {}}));
            return vd_session::SessionHandle{std::move(tx), vd_session::net::NetWaker{},
                                             std::make_shared<vd_session::Budget>()};
        };
    }

    std::size_t starts() {
        std::lock_guard lock{mutex_};
        return sessions_.size();
    }
    std::shared_ptr<FakeSession> session(std::size_t i) {
        std::lock_guard lock{mutex_};
        return sessions_.at(i);
    }
    std::shared_ptr<FakeSession> last() {
        std::lock_guard lock{mutex_};
        return sessions_.back();
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<FakeSession>> sessions_;
};

// The launcher's side of the callback.
class Recorder {
public:
    vd_viewer::win::SessionWindowCallback callback() {
        return std::make_shared<const std::function<void(const vd_viewer::win::SessionWindowEvent&)>>(
            [this](const vd_viewer::win::SessionWindowEvent& e) {
                {
                    std::lock_guard lock{mutex_};
                    events_.push_back(e);
                }
                if (on_event) on_event(e);
            });
    }
    template <typename T>
    std::vector<T> of() {
        std::lock_guard lock{mutex_};
        std::vector<T> out;
        for (auto& e : events_) {
            if (auto* v = std::get_if<T>(&e.kind)) out.push_back(*v);
        }
        return out;
    }
    std::function<void(const vd_viewer::win::SessionWindowEvent&)> on_event;

private:
    std::mutex mutex_;
    std::vector<vd_viewer::win::SessionWindowEvent> events_;
};

}  // namespace vd_viewer_test
