#pragma once
// What the launcher needs of the desktop application shell: web-view windows
// showing the page's own files, the page's commands in, events out, closures
// posted to the main thread, and exit requests that the launcher may cancel.
// The real one is GTK 3 with WebKitGTK (gtk_shell.hpp); tests use the fake
// beside it (fake_shell.hpp).

#include <vd_base/json_value.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vd_launcher::shell {

struct WindowSpec {
    std::string label;
    std::string url;  // a path within the page's files, such as "index.html"
    std::string title;
    int width = 0;  // inner size, logical pixels
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

// The JSON text of the answer, or the rejection's text.
using Answer = std::expected<std::string, std::string>;
// Answers a call once, from any thread.
using Reply = std::function<void(Answer)>;

// One command from the page: its name, its arguments as a JSON object, and
// the means to answer it.
struct Call {
    std::string command;
    vd_base::json::Value args;
    Reply reply;
};

// The launcher's side, called on the main thread.
struct Handlers {
    // Once, before any command is handled.
    std::function<void()> setup;
    // False: the name is not one of the launcher's, and the shell refuses it.
    std::function<bool(Call&)> invoke;
    // An exit request: without a code when the last web-view window has
    // closed, with one when the program asked to end. False cancels it.
    std::function<bool(std::optional<int> code)> exit_requested;
    // The loop is about to end.
    std::function<void()> exiting;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Main thread only.
    virtual bool has_window(std::string_view label) = 0;
    virtual std::expected<void, std::string> open_window(const WindowSpec& wanted) = 0;
    // Shows the window, restores it when minimised and gives it the focus.
    virtual void present(std::string_view label) = 0;
    // A folder chooser that does not block: `done` gets the folder, or none
    // when the user cancelled, on the main thread.
    virtual void choose_folder(std::string title, std::function<void(std::optional<std::string>)> done) = 0;
    // Asks the loop to end with this code (an exit request with a code).
    virtual void exit(int code) = 0;

    // Any thread.
    // Sends the event to every web-view window; the payload is JSON text.
    virtual void emit(std::string_view event, std::string payload) = 0;
    // Runs the closure on the main thread later; false (and the closure
    // dropped) once the loop has ended.
    virtual bool post(std::function<void()> closure) = 0;
};

// The argument errors of a call, named as the shell names them.
std::string missing_argument(std::string_view command, std::string_view argument);
std::string wrong_argument(std::string_view command, std::string_view argument, std::string_view expected);
std::string unknown_command(std::string_view command);

}  // namespace vd_launcher::shell
