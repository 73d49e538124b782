#pragma once
// The credential store: secrets kept by the desktop's Secret Service under a
// service name and a user name, the way the Windows credential store keeps
// generic credentials. One real backend (libsecret) and an in-memory fake for
// unit tests, behind one small interface.
//
// A secret is a UTF-8 text. No secret ever appears in an error text.

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vd_platform::credentials {

struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

// The largest secret, in UTF-16 code units: the Windows store's blob limit of
// 2560 bytes, kept so that a sign-in stored here could be stored there.
inline constexpr std::size_t max_secret_units = 1280;

// Refuses a secret above `max_secret_units`.
Result<void> check_size(std::string_view secret);

class Store {
public:
    virtual ~Store() = default;
    // The secret, or nothing when there is no entry.
    virtual Result<std::optional<std::string>> get(std::string_view service, std::string_view user) = 0;
    virtual Result<void> set(std::string_view service, std::string_view user, std::string_view secret) = 0;
    // False when there was no entry.
    virtual Result<bool> remove(std::string_view service, std::string_view user) = 0;
};

// The session's Secret Service through libsecret. Every call gives up after
// `bound`: a locked keyring can wait for an unlock prompt for ever.
std::unique_ptr<Store> secret_service(std::chrono::milliseconds bound = std::chrono::seconds{20});

// The process's Secret Service store, made on first use.
Store& system();

// The fake: a map under a lock.
class MemoryStore final : public Store {
public:
    Result<std::optional<std::string>> get(std::string_view service, std::string_view user) override;
    Result<void> set(std::string_view service, std::string_view user, std::string_view secret) override;
    Result<bool> remove(std::string_view service, std::string_view user) override;

    // Makes every later call fail with `text` (a store that is locked or gone).
    void fail_with(std::optional<std::string> text);

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> secrets_;
    std::optional<std::string> failure_;
};

}  // namespace vd_platform::credentials
