#pragma once
// An in-memory clipboard for unit tests: the test sets what is on offer,
// the change number and what the next write gives, and sees what was written.

#include "vd_platform/clipboard/clipboard.hpp"

#include <map>
#include <mutex>
#include <optional>

namespace vd_platform::clipboard {

class FakeClipboard : public SystemClipboard {
public:
    std::int64_t change_number() override;
    std::expected<std::vector<Format>, ReadError> formats() override;
    std::expected<Bytes, ReadError> fetch(Format format, std::uint64_t limit) override;
    std::int64_t own(std::vector<Offer> offers) override;

    // Another application copies: the offers replace the content and the number advances.
    void copy(std::vector<Offer> offers);
    void set_change_number(std::int64_t number);
    // What the next own() gives instead of advancing the number.
    void set_next_write_number(std::int64_t number);
    // Every read fails with this, until cleared.
    void set_busy(bool busy);

    std::vector<Offer> content() const;
    int reads() const;
    int writes() const;

private:
    mutable std::mutex mutex_;
    std::vector<Offer> offers_;
    std::int64_t number_ = 0;
    std::optional<std::int64_t> next_write_;
    bool busy_ = false;
    int reads_ = 0;
    int writes_ = 0;
};

}  // namespace vd_platform::clipboard
