#pragma once
// The desktop's clipboard as the clipboard sync sees it: what is on offer,
// one representation's bytes, taking ownership with a set of
// representations, and a change number that counts every change of owner,
// ours included. On X11 this is the CLIPBOARD selection served by an
// unmapped window on the thread "vd-clipboard-window" over one connection
// of its own; a fake of the same shape stands beside it for unit tests.
//
// Only a fixed set of representations is ever offered or asked for, so no
// type name that came from a peer becomes an X atom (the server never frees
// its atoms).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vd_platform::clipboard {

using Bytes = std::vector<std::uint8_t>;

enum class Format {
    Text,     // UTF-8, LF line ends, no terminating NUL
    Rtf,
    Html,     // plain HTML
    Png,
    Bmp,      // a BMP file: the 14-byte "BM" header, then a bitmap
    UriList,  // a copied file list; only ever looked for, never offered
};

struct Offer {
    Format format;
    Bytes data;
};

enum class ReadError {
    Busy,      // the owner did not answer in time
    Refused,   // the owner has no such representation, or went away
    TooLarge,  // more than the caller's limit
};

class SystemClipboard {
public:
    virtual ~SystemClipboard() = default;

    virtual std::int64_t change_number() = 0;
    // The representations on offer now; none when nobody owns the clipboard.
    virtual std::expected<std::vector<Format>, ReadError> formats() = 0;
    virtual std::expected<Bytes, ReadError> fetch(Format format, std::uint64_t limit) = 0;
    // Takes the clipboard offering these; gives the change number that
    // includes this change of owner, so the caller can tell its own copy
    // from the next one.
    virtual std::int64_t own(std::vector<Offer> offers) = 0;
};

// A clipboard on the X display named (empty: $DISPLAY) with its own connection and thread.
std::expected<std::shared_ptr<SystemClipboard>, std::string> open_x11(const std::string& display = {});

// The process's one clipboard, opened on first use on `display` (empty:
// $DISPLAY) and kept while anyone holds it; null when the display can't be
// reached.
std::shared_ptr<SystemClipboard> shared(const std::string& display = {});

}  // namespace vd_platform::clipboard
