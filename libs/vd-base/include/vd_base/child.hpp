#pragma once
// Child programs started clean: no shell, the arguments as given, standard
// input from /dev/null, no descriptor beyond the standard three, the default
// signal dispositions and an empty signal mask (the program ignores SIGPIPE;
// its children must not inherit that).

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace vd_base {

// Where a child's output goes, and whether it leads a process group of its
// own (so that ending the group ends whatever it started).
struct ChildOptions {
    int stdout_fd = -1;  // becomes its standard output; -1 keeps ours
    int stderr_fd = -1;  // becomes its standard error; -1 keeps ours
    bool own_group = false;
};

// Starts argv[0] (searched on PATH when it has no slash); the errno on failure.
std::expected<pid_t, int> spawn_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Starts the program held by the open descriptor `program` (fexecve) in a
// session of its own, with `argv` as its arguments and the same clean start
// as above; `program` itself is not inherited beyond the exec. A failure in
// the child before the program runs comes back as its errno through a
// close-on-exec pipe, so the caller learns it rather than a child that exits
// at once. The child is not waited for.
std::expected<pid_t, int> spawn_child_from_fd(int program, const std::vector<std::string>& argv);

// Waits for the child to end; its exit status as waitpid gives it.
int wait_child(pid_t pid);

}  // namespace vd_base
