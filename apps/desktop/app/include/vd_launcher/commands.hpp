#pragma once
// The page's fifteen commands. Ten answer on the main thread at once; five do
// slow work and run on the blocking pool, answering from there through the
// shell.

#include <vd_launcher/shell.hpp>

namespace VornDesktop {

struct App;

// False when the name is none of the fifteen.
bool invoke_handler(App& app, vd_launcher::shell::Call& call);

// Starts the program registered for the target (a web address or a file),
// without a shell and reaped on the blocking pool; a start that fails is
// logged as "open {target}: {err}".
void open_with_explorer(App& app, const std::string& target);

}  // namespace VornDesktop
