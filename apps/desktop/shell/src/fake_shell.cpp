/*
 * Plays the shell's part without a display: calls are recorded in lists, and posted closures wait
 * until `run_posted` runs them on its caller's thread. The mutex covers the events and the posted
 * closures, so `emit` and `post` may come from other threads. The window, presented and exit lists
 * are touched without it.
 */
#include "vd_launcher/fake_shell.hpp"

#include <algorithm>

namespace vd_launcher::shell {

bool FakeShell::has_window(std::string_view label) {
    return std::ranges::any_of(windows, [&](const WindowSpec& w) { return w.label == label; });
}

std::expected<void, std::string> FakeShell::open_window(const WindowSpec& wanted) {
    // A set `fail_open` fails one call only: its text is moved out and reset, no window is
    // recorded, and the next call succeeds.
    if (fail_open) {
        auto text = std::move(*fail_open);
        fail_open.reset();
        return std::unexpected(std::move(text));
    }
    windows.push_back(wanted);
    return {};
}

void FakeShell::present(std::string_view label) { presented.emplace_back(label); }

void FakeShell::choose_folder(std::string, std::function<void(std::optional<std::string>)> done) {
    chooser = std::move(done);
}

void FakeShell::exit(int code) { exits.push_back(code); }

void FakeShell::emit(std::string_view event, std::string payload) {
    std::lock_guard lock{mutex_};
    events_.push_back({std::string{event}, std::move(payload)});
}

bool FakeShell::post(std::function<void()> closure) {
    std::lock_guard lock{mutex_};
    if (loop_ended) return false;
    posted_.push_back(std::move(closure));
    return true;
}

int FakeShell::run_posted() {
    int ran = 0;
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock{mutex_};
            if (posted_.empty()) return ran;
            next = std::move(posted_.front());
            posted_.pop_front();
        }
        // Run outside the lock because the closure may itself call `post` or `emit`, which take
        // the same mutex; whatever it posts runs in this drain and is counted too.
        next();
        ++ran;
    }
}

void FakeShell::close_window(std::string_view label) {
    std::erase_if(windows, [&](const WindowSpec& w) { return w.label == label; });
}

std::vector<FakeShell::Event> FakeShell::events() {
    std::lock_guard lock{mutex_};
    return events_;
}

int FakeShell::count(std::string_view event) {
    std::lock_guard lock{mutex_};
    return static_cast<int>(std::ranges::count_if(events_, [&](const Event& e) { return e.name == event; }));
}

void FakeShell::clear_events() {
    std::lock_guard lock{mutex_};
    events_.clear();
}

}  // namespace vd_launcher::shell
