#pragma once
// File helpers of the store: whole reads, folders of mode 0700, and the lock
// beside "pins.json".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace vd_cloud::store::files {

// The file's bytes; nothing when it does not exist; else "{path}: {system text}".
std::expected<std::optional<std::string>, std::string> read(const std::filesystem::path& path);

// Makes `dir` and its missing parents, each new one with mode 0700.
std::expected<void, std::string> make_dirs(const std::filesystem::path& dir);

// An exclusive flock on a file, released when the object goes.
class Lock {
public:
    static std::expected<Lock, std::string> take(const std::filesystem::path& path);
    Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock();

private:
    explicit Lock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

std::string system_text(const std::filesystem::path& path, int error);

}  // namespace vd_cloud::store::files
