#pragma once
// A shell for tests: it keeps what the launcher asked of it (windows, events,
// exit codes) and runs posted closures when the test says so, on the test's
// thread, as the real shell's main loop would.

#include "vd_launcher/shell.hpp"

#include <deque>
#include <mutex>
#include <vector>

namespace vd_launcher::shell {

class FakeShell final : public Shell {
public:
    struct Event {
        std::string name;
        std::string payload;
    };

    bool has_window(std::string_view label) override;
    std::expected<void, std::string> open_window(const WindowSpec& wanted) override;
    void present(std::string_view label) override;
    void choose_folder(std::string title, std::function<void(std::optional<std::string>)> done) override;
    void exit(int code) override;
    void emit(std::string_view event, std::string payload) override;
    bool post(std::function<void()> closure) override;

    // Runs posted closures (and those they post) until none is left; gives how many ran.
    int run_posted();
    // The user closes a window.
    void close_window(std::string_view label);
    std::vector<Event> events();
    int count(std::string_view event);
    void clear_events();

    std::vector<WindowSpec> windows;  // open ones
    std::vector<std::string> presented;
    std::vector<int> exits;  // codes asked for with exit()
    std::optional<std::string> fail_open;  // the next open_window fails with this
    bool loop_ended = false;
    std::function<void(std::optional<std::string>)> chooser;  // the open folder chooser's answer

private:
    std::mutex mutex_;
    std::vector<Event> events_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace vd_launcher::shell
