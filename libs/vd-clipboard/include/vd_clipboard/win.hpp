#pragma once
// The local clipboard as copies: reading the desktop's clipboard into items
// of the four types the protocol carries, writing a copy back in every form
// other applications look for, and its change number. With a private
// pasteboard as the backend each operation passes straight to it.

#include "vd_clipboard/item.hpp"
#include "vd_clipboard/pasteboard.hpp"

#include <vd_platform/clipboard/clipboard.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace vd_clipboard {

// Where copies go: the desktop's clipboard (null when no display could be
// reached: reads are empty and writes do nothing), or a private pasteboard.
using SystemClipboard = std::shared_ptr<vd_platform::clipboard::SystemClipboard>;
using Backend = std::variant<SystemClipboard, pasteboard::Pasteboard>;

// "the Windows clipboard", or the private pasteboard's description.
std::string describe(const Backend& backend);

namespace win {

std::int64_t sequence_number(const Backend& backend);
// Trimmed to the size limit; empty when the clipboard's owner does not answer.
Items read(const Backend& backend);
// Gives the change number after the write, which counts the write itself.
std::int64_t write(const Backend& backend, const Items& items);

// A BMP file as other applications put it on the clipboard: the 14-byte
// file header, then the bitmap.
Bytes bmp_file(const Bytes& dib);
// The bitmap inside a BMP file, or nothing when its header is not one.
std::optional<std::span<const std::uint8_t>> bmp_bitmap(std::span<const std::uint8_t> file);

}  // namespace win
}  // namespace vd_clipboard
