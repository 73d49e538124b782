/*
 * Keeps the offers and the change number behind one mutex, which each method takes, so a test can
 * play the other application while the code under test reads on a different thread. own() and
 * copy() both replace the content and move the number; busy makes formats() and fetch() fail but
 * leaves writes alone.
 */
#include "vd_platform/clipboard/fake.hpp"

#include <utility>

namespace vd_platform::clipboard {

std::int64_t FakeClipboard::change_number() {
    std::lock_guard lock{mutex_};
    return number_;
}

std::expected<std::vector<Format>, ReadError> FakeClipboard::formats() {
    std::lock_guard lock{mutex_};
    // Counted before the busy check, so a failed attempt shows in reads() too.
    ++reads_;
    if (busy_) return std::unexpected(ReadError::Busy);
    std::vector<Format> out;
    for (const auto& o : offers_) out.push_back(o.format);
    return out;
}

std::expected<Bytes, ReadError> FakeClipboard::fetch(Format format, std::uint64_t limit) {
    std::lock_guard lock{mutex_};
    if (busy_) return std::unexpected(ReadError::Busy);
    for (const auto& o : offers_) {
        if (o.format != format) continue;
        // Data of exactly limit bytes still passes.
        if (o.data.size() > limit) return std::unexpected(ReadError::TooLarge);
        return o.data;
    }
    return std::unexpected(ReadError::Refused);
}

std::int64_t FakeClipboard::own(std::vector<Offer> offers) {
    std::lock_guard lock{mutex_};
    ++writes_;
    offers_ = std::move(offers);
    // The set number is used up by one write: from 4, with 9 set, own() gives 9 and the next one
    // 10.
    number_ = next_write_ ? *std::exchange(next_write_, std::nullopt) : number_ + 1;
    return number_;
}

void FakeClipboard::copy(std::vector<Offer> offers) {
    std::lock_guard lock{mutex_};
    offers_ = std::move(offers);
    ++number_;
}

void FakeClipboard::set_change_number(std::int64_t number) {
    std::lock_guard lock{mutex_};
    number_ = number;
}

void FakeClipboard::set_next_write_number(std::int64_t number) {
    std::lock_guard lock{mutex_};
    next_write_ = number;
}

void FakeClipboard::set_busy(bool busy) {
    std::lock_guard lock{mutex_};
    busy_ = busy;
}

std::vector<Offer> FakeClipboard::content() const {
    std::lock_guard lock{mutex_};
    return offers_;
}

int FakeClipboard::reads() const {
    std::lock_guard lock{mutex_};
    return reads_;
}

int FakeClipboard::writes() const {
    std::lock_guard lock{mutex_};
    return writes_;
}

}  // namespace vd_platform::clipboard
