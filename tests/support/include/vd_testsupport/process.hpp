#pragma once
// A child program for a test: started with an argument vector (no shell),
// its output kept in a file for the failure message, killed with its whole
// process group when the object goes.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vd_testsupport {

class Process {
public:
    // Throws std::runtime_error when the program cannot be started.
    static Process start(std::vector<std::string> argv, std::map<std::string, std::string> extra_env = {});

    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    bool running();
    // Sends SIGTERM, then SIGKILL after the grace time; gives the exit status.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds{2000});
    // What the program wrote to standard output and standard error so far.
    std::string output() const;
    // Waits until the output holds `text`; false after the time-out or if the program ended.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);

private:
    Process() = default;
    pid_t pid_ = -1;
    int status_ = 0;
    std::filesystem::path log_;
};

// Absolute path of a file in the source tree, from a path relative to its root.
std::filesystem::path source_path(const std::string& relative);

}  // namespace vd_testsupport
