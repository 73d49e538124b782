/*
 * Holds the rules of an update as functions over a parsed feed and byte spans, without network,
 * disk or shared state. A feed body goes through parse_feed, choose_release decides whether it is
 * offered to the running build and system, and release_is_consistent checks that the offer's
 * address, version and build agree. After the download, verify_update_download holds the bytes
 * against the feed and the key, while same_size_and_hash and is_installer serve the later checks
 * of bytes read back. Failures travel as UpdateError, and display() puts the prefix for their kind
 * in front of the detail.
 */
#include "vd_launcher/update/feed.hpp"

#include <vd_base/base64.hpp>
#include <vd_base/json_record.hpp>
#include <vd_crypto/ed25519.hpp>
#include <vd_crypto/sha256.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace VornDesktop::updater {

constexpr auto json_record(std::type_identity<Feed>) {
    using namespace vd_base::json::fields;
    // The order is part of the format: with or_array() a feed may also be a plain array whose
    // values are matched by position, so moving a field here changes how such feeds are read.
    return vd_base::json::record(required("version", &Feed::version), required("build", &Feed::build),
                                 required("url", &Feed::url), required("sha256", &Feed::sha256),
                                 required("size", &Feed::size), required("signature", &Feed::signature),
                                 optional("minimumSystemVersion", &Feed::minimum_system_version),
                                 optional("commit", &Feed::commit))
        .or_array();
}

namespace {

// Where the feed and the installers of this platform live.
constexpr std::string_view platform = "linux";
constexpr std::string_view installer_suffix = "-setup";

// An optional sign and digits, as a signed 64-bit number.
std::optional<std::int64_t> whole_number(std::string_view part) {
    // std::from_chars takes a leading minus but no plus, so the sign is taken off here and a minus
    // alone is put back below. Parsing the minus with the digits also lets the lowest 64-bit value
    // through, which would overflow as a positive number first. "+7" gives 7; "+-7" gives nothing.
    std::string_view digits = part;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::int64_t value = 0;
    std::string text = negative ? "-" + std::string{digits} : std::string{digits};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Digits, optionally after one "+", as an unsigned 32-bit number.
std::optional<std::uint32_t> version_part(std::string_view part) {
    // One plus is dropped because from_chars would refuse it. A minus fails the digit check, and
    // 4294967296 is one past the range and gives nothing instead of wrapping to 0.
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    return value;
}

// Empty parts are kept, so "0..28" gives "0", "" and "28", and an empty text gives one empty part.
// The parts are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find(at, start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Changes ASCII letters alone, whatever the locale; enough for hex digits.
std::string lower(std::string_view text) {
    std::string out{text};
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string UpdateError::display() const {
    switch (kind) {
        case Kind::BadFeed: return "bad update feed: " + detail;
        case Kind::DownloadFailed: return "download failed: " + detail;
        case Kind::Rejected: return "update rejected: " + detail;
    }
    return detail;
}

// Takes the first three runs of digits, whatever stands between them; missing ones stay 0, so
// "7.3" is 7.3.0. A run too long for 64 bits is passed over without using up a place.
SystemVersion system_version_of(std::string_view release) {
    std::array<std::int64_t, 3> numbers{};
    std::size_t found = 0;
    std::size_t i = 0;
    while (found < numbers.size() && i < release.size()) {
        if (release[i] < '0' || release[i] > '9') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < release.size() && release[end] >= '0' && release[end] <= '9') ++end;
        if (auto n = whole_number(release.substr(i, end - i))) numbers[found++] = *n;
        i = end;
    }
    return {numbers[0], numbers[1], numbers[2]};
}

std::string update_feed_url(std::string_view origin) { return fmt::format("{}/updates/{}/viewer.json", origin, platform); }

// The version appears twice, as the folder and in the file name. release_is_consistent compares a
// feed's address with this text exactly, so a change here must match what the server publishes.
std::string expected_download_url(std::string_view origin, std::string_view version) {
    return fmt::format("{}/download/{}/{}/VornDesktop-{}{}", origin, platform, version, version, installer_suffix);
}

std::expected<Feed, UpdateError> parse_feed(std::string_view body) {
    auto feed = vd_base::json::from_text<Feed>(body);
    if (!feed) return std::unexpected(UpdateError{UpdateError::Kind::BadFeed, feed.error().text()});
    return *feed;
}

std::optional<Feed> choose_release(const Feed& feed, std::int64_t running_build, SystemVersion system) {
    // A build outside this range counts as no offer, not as an error.
    if (feed.build < 1 || feed.build > 999'999'999) return std::nullopt;
    if (feed.build <= running_build) return std::nullopt;
    if (feed.minimum_system_version) {
        std::array<std::int64_t, 3> minimum{};
        std::size_t found = 0;
        for (auto part : split(*feed.minimum_system_version, '.')) {
            if (found == minimum.size()) break;
            // A part that isn't a number takes no place, so later numbers move up. Numbers not
            // given stay 0: "10.0" asks for 10.0.0, and a fourth number is ignored.
            if (auto n = whole_number(part)) minimum[found++] = *n;
        }
        const std::array<std::int64_t, 3> have{system.major, system.minor, system.build};
        // Arrays compare from the first number on, so 10.0.19045 is below 10.0.22000 but 11.0.0 is
        // above it.
        if (have < minimum) return std::nullopt;
    }
    return feed;
}

bool release_is_consistent(const Feed& feed, std::string_view origin) {
    // The whole address has to match, so host, folder and file name are all settled by the origin
    // and the version.
    if (feed.url != expected_download_url(origin, feed.version)) return false;
    const auto parts = split(feed.version, '.');
    if (parts.size() != 3) return false;
    std::array<std::uint32_t, 3> numbers{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = version_part(parts[i]);
        if (!n) return false;
        numbers[i] = *n;
    }
    // The third number of the version is the build: 0.6.28 must come with build 28. The first two
    // need only be valid 32-bit numbers. Widening to 64 bits keeps the comparison free of
    // wrapping.
    return static_cast<std::int64_t>(numbers[2]) == feed.build;
}

// Decides both which names a download may be saved under and which files save_installer deletes,
// so a name refused here would also be left behind by the next clean-up. No slash can pass.
bool is_installer_file_name(std::string_view name) {
    if (name.empty() || name.size() > 100 || name.starts_with('.')) return false;
    if (!name.ends_with(installer_suffix)) return false;
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
}

std::string installer_name(const Feed& feed) {
    std::string_view name = feed.url;
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // With no query or fragment, find_first_of gives npos and substr keeps the whole name.
    name = name.substr(0, name.find_first_of("?#"));
    if (is_installer_file_name(name)) return std::string{name};
    // This fallback passes is_installer_file_name itself; build 28 gives "VornDesktop-28-setup".
    return fmt::format("VornDesktop-{}{}", feed.build, installer_suffix);
}

std::expected<void, UpdateError> require_https(const Feed& feed) {
    // The scheme is 8 characters long, so a longer address has at least something after it.
    if (feed.url.size() > 8 && feed.url.starts_with("https://")) return {};
    return std::unexpected(UpdateError{UpdateError::Kind::BadFeed, "update URL must be https: " + feed.url});
}

bool same_size_and_hash(std::span<const std::uint8_t> bytes, const Feed& feed) {
    return bytes.size() == feed.size && vd_crypto::sha256_hex(bytes) == lower(feed.sha256);
}

std::expected<void, UpdateError> verify_update_download(std::span<const std::uint8_t> bytes, const Feed& feed,
                                                        const PublicKey& key) {
    using K = UpdateError::Kind;
    // The size is compared first because it costs nothing; the hash and the signature each go over
    // the whole installer.
    if (bytes.size() != feed.size)
        return std::unexpected(UpdateError{K::Rejected, fmt::format("size {}, feed says {}", bytes.size(), feed.size)});
    if (vd_crypto::sha256_hex(bytes) != lower(feed.sha256))
        return std::unexpected(UpdateError{K::Rejected, "SHA-256 mismatch"});
    auto signature = vd_base::base64::decode(feed.signature);
    if (!signature || !vd_crypto::ed25519::verify(key, bytes, *signature))
        return std::unexpected(UpdateError{K::Rejected, "bad signature"});
    return {};
}

bool is_installer(std::span<const std::uint8_t> bytes) {
    // The literal is in two pieces because E is a hex digit and would otherwise be read as part of
    // the \x escape. The length test must come first, since first(4) on a shorter span is
    // undefined.
    return bytes.size() >= 4 && std::ranges::equal(bytes.first(4), bytes_of("\x7f" "ELF"));
}

}  // namespace VornDesktop::updater
