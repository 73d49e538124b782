/*
 * Holds the size rule for secrets and a store that keeps them in a map keyed by service and user,
 * under one mutex. While a failure text is set, get and remove answer with it before they touch
 * the map, so the entries outlast the failure.
 */
#include "vd_platform_credentials/store.hpp"

#include "vd_base/utf8.hpp"

namespace vd_platform::credentials {

Result<void> check_size(std::string_view secret) {
    if (!vd_base::utf8::valid(secret)) return std::unexpected(Error{"the secret is not UTF-8 text"});
    std::size_t units = 0;
    // Counts UTF-16 units without converting, which relies on the validity check above. For C3 A9
    // the first byte adds 1 and the second is skipped; F0 9F 98 80 adds 2.
    for (unsigned char c : secret) {
        if ((c & 0xC0) == 0x80) continue;  // continuation bytes add nothing
        units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs in UTF-16
    }
    if (units > max_secret_units) return std::unexpected(Error{"the secret is too long for the credential store"});
    return {};
}

Result<std::optional<std::string>> MemoryStore::get(std::string_view service, std::string_view user) {
    std::lock_guard lock{mutex_};
    if (failure_) return std::unexpected(Error{*failure_});
    auto it = secrets_.find({std::string(service), std::string(user)});
    if (it == secrets_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
}

Result<void> MemoryStore::set(std::string_view service, std::string_view user, std::string_view secret) {
    // Checked before the failure text, so an oversized secret gets the size error even while the
    // store is set to fail.
    if (auto ok = check_size(secret); !ok) return ok;
    std::lock_guard lock{mutex_};
    if (failure_) return std::unexpected(Error{*failure_});
    secrets_.insert_or_assign({std::string(service), std::string(user)}, std::string(secret));
    return {};
}

Result<bool> MemoryStore::remove(std::string_view service, std::string_view user) {
    std::lock_guard lock{mutex_};
    if (failure_) return std::unexpected(Error{*failure_});
    return secrets_.erase({std::string(service), std::string(user)}) > 0;
}

void MemoryStore::fail_with(std::optional<std::string> text) {
    std::lock_guard lock{mutex_};
    // An empty optional makes the store work again.
    failure_ = std::move(text);
}

}  // namespace vd_platform::credentials
