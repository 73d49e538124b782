#pragma once
// The update feed and the rules a release must pass: what the feed says (it
// is not signed, so none of it is trusted beyond these rules), which release
// fits this program and system, the installer's file name, and the checks of
// the downloaded bytes (size, SHA-256, the strict Ed25519 signature) that
// decide whether anything runs. No I/O here.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace VornDesktop::updater {

struct Feed {
    std::string version;
    std::int64_t build = 0;
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    std::string signature;
    std::optional<std::string> minimum_system_version;
    std::optional<std::string> commit;

    bool operator==(const Feed&) const = default;
};

struct UpdateError {
    enum class Kind { BadFeed, DownloadFailed, Rejected };
    Kind kind;
    std::string detail;

    // The variant's prefix followed by the detail.
    std::string display() const;
};

// The running system's version: the first three numbers of the kernel's
// release on this platform.
struct SystemVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t build = 0;
};
// The first three runs of digits of a release text such as "6.1.0-13-amd64".
SystemVersion system_version_of(std::string_view release);

using PublicKey = std::array<std::uint8_t, 32>;

// Where releases come from: the feed and installer addresses of one origin.
std::string update_feed_url(std::string_view origin);
std::string expected_download_url(std::string_view origin, std::string_view version);

// Exactly one feed (an object, or an array of its values in order) and
// nothing but white space after it.
std::expected<Feed, UpdateError> parse_feed(std::string_view body);

// The feed when it is newer than `running_build` and fits `system`; none otherwise.
std::optional<Feed> choose_release(const Feed& feed, std::int64_t running_build, SystemVersion system);

// A newer release must agree with itself: its address is the one its
// version gives on this origin, and its version's last number is its build.
bool release_is_consistent(const Feed& feed, std::string_view origin);
inline constexpr std::string_view unexpected_release = "Unexpected Windows Viewer release.";

// The name the installer is saved under.
std::string installer_name(const Feed& feed);
// True for a file name `installer_name` can give: what a new install deletes.
bool is_installer_file_name(std::string_view name);

std::expected<void, UpdateError> require_https(const Feed& feed);

// True when the bytes have the feed's size and SHA-256.
bool same_size_and_hash(std::span<const std::uint8_t> bytes, const Feed& feed);

// The size, the SHA-256 and the signature of the downloaded bytes, in that order.
std::expected<void, UpdateError> verify_update_download(std::span<const std::uint8_t> bytes, const Feed& feed,
                                                        const PublicKey& key);

// This platform's executable header.
bool is_installer(std::span<const std::uint8_t> bytes);
inline constexpr std::string_view not_an_installer = "not a Linux installer";

}  // namespace VornDesktop::updater
