#include "vd_clipboard/win.hpp"

#include "vd_clipboard/dib.hpp"

#include <vd_base/log.hpp>
#include <vd_base/utf8.hpp>

#include <algorithm>

namespace vd_clipboard {

namespace pc = vd_platform::clipboard;

namespace {

constexpr char TARGET[] = "vd_clipboard::win";

std::string_view as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

Bytes up_to_nul(Bytes b) {
    b.erase(std::find(b.begin(), b.end(), std::uint8_t{0}), b.end());
    return b;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Some browsers put HTML on the X11 clipboard as UTF-16 with a byte-order mark.
std::string html_text(const Bytes& b) {
    const bool le = b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE;
    const bool be = b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF;
    if (!le && !be) return vd_base::utf8::lossy(as_text(up_to_nul(b)));
    std::string out;
    auto unit = [&](std::size_t i) -> char16_t {
        return static_cast<char16_t>(le ? (b[i] | b[i + 1] << 8) : (b[i] << 8 | b[i + 1]));
    };
    for (std::size_t i = 2; i + 1 < b.size(); i += 2) {
        char32_t c = unit(i);
        if (c == 0) break;
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
            const char16_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

std::optional<Bytes> fetch(pc::SystemClipboard& clip, pc::Format format, std::string_view mime) {
    auto data = clip.fetch(format, SIZE_LIMIT);
    if (data) return std::move(*data);
    switch (data.error()) {
        case pc::ReadError::Busy: vd_base::log::warn(TARGET, "clipboard: another app holds the clipboard; skipped"); break;
        case pc::ReadError::TooLarge:
            vd_base::log::warn(TARGET, "clipboard: the copied {} is larger than the limit; skipped", mime);
            break;
        case pc::ReadError::Refused: break;
    }
    return std::nullopt;
}

Items read_system(pc::SystemClipboard& clip) {
    auto formats = clip.formats();
    if (!formats) {
        vd_base::log::warn(TARGET, "clipboard: another app holds the clipboard; skipped");
        return {};
    }
    auto has = [&](pc::Format f) { return std::find(formats->begin(), formats->end(), f) != formats->end(); };
    Items items;
    if (has(pc::Format::Text)) {
        if (auto b = fetch(clip, pc::Format::Text, "text/plain")) {
            items.push_back({"text/plain", to_bytes(vd_base::utf8::lossy(as_text(up_to_nul(std::move(*b)))))});
        }
    }
    if (has(pc::Format::Rtf)) {
        if (auto b = fetch(clip, pc::Format::Rtf, "text/rtf")) items.push_back({"text/rtf", up_to_nul(std::move(*b))});
    }
    if (has(pc::Format::Html)) {
        if (auto b = fetch(clip, pc::Format::Html, "text/html")) items.push_back({"text/html", to_bytes(html_text(*b))});
    }
    // A copied file list may come with a picture of the files; that is no image copy.
    if (!has(pc::Format::UriList)) {
        if (has(pc::Format::Png)) {
            if (auto b = fetch(clip, pc::Format::Png, "image/png")) items.push_back({"image/png", std::move(*b)});
        } else if (has(pc::Format::Bmp)) {
            if (auto b = fetch(clip, pc::Format::Bmp, "image/bmp")) {
                auto bitmap = win::bmp_bitmap(*b);
                auto png = bitmap ? dib::dib_to_png(*bitmap) : std::nullopt;
                if (png) {
                    items.push_back({"image/png", std::move(*png)});
                } else {
                    vd_base::log::warn(TARGET, "clipboard: couldn't convert a bitmap to PNG");
                }
            }
        }
    }
    return filter_budget(std::move(items), SIZE_LIMIT);
}

std::int64_t write_system(pc::SystemClipboard& clip, const Items& items) {
    std::vector<pc::Offer> offers;
    for (const auto& item : items) {
        if (item.mime == "text/plain") {
            offers.push_back({pc::Format::Text, to_bytes(vd_base::utf8::lossy(as_text(item.data)))});
        } else if (item.mime == "text/rtf") {
            offers.push_back({pc::Format::Rtf, item.data});
        } else if (item.mime == "text/html") {
            offers.push_back({pc::Format::Html, to_bytes(vd_base::utf8::lossy(as_text(item.data)))});
        } else if (item.mime == "image/png") {
            offers.push_back({pc::Format::Png, item.data});
            if (auto pic = dib::decode_png(item.data)) {
                offers.push_back({pc::Format::Bmp, win::bmp_file(dib::rgba_to_dibv5(*pic))});
            } else {
                vd_base::log::warn(TARGET, "clipboard: couldn't read a PNG for apps that want a bitmap");
            }
        }
    }
    return clip.own(std::move(offers));
}

}  // namespace

std::string describe(const Backend& backend) {
    if (auto* board = std::get_if<pasteboard::Pasteboard>(&backend)) return pasteboard::describe(*board);
    return "the Windows clipboard";
}

namespace win {

std::int64_t sequence_number(const Backend& backend) {
    if (auto* board = std::get_if<pasteboard::Pasteboard>(&backend)) return pasteboard::count(*board);
    const auto& clip = std::get<SystemClipboard>(backend);
    return clip ? clip->change_number() : 0;
}

Items read(const Backend& backend) {
    if (auto* board = std::get_if<pasteboard::Pasteboard>(&backend)) return pasteboard::read(*board);
    const auto& clip = std::get<SystemClipboard>(backend);
    return clip ? read_system(*clip) : Items{};
}

std::int64_t write(const Backend& backend, const Items& items) {
    if (auto* board = std::get_if<pasteboard::Pasteboard>(&backend)) return pasteboard::write(*board, items);
    const auto& clip = std::get<SystemClipboard>(backend);
    return clip ? write_system(*clip, items) : 0;
}

Bytes bmp_file(const Bytes& dib) {
    Bytes out(14 + dib.size());
    const std::uint64_t size = 14 + dib.size();
    const std::uint32_t header = dib.size() >= 4 ? (dib[0] | dib[1] << 8 | dib[2] << 16 | std::uint32_t{dib[3]} << 24) : 0;
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put(2, size > 0xFFFFFFFF ? 0 : static_cast<std::uint32_t>(size));
    // Our bitmaps carry their masks in the header and no colour table.
    put(10, 14 + header);
    std::copy(dib.begin(), dib.end(), out.begin() + 14);
    return out;
}

std::optional<std::span<const std::uint8_t>> bmp_bitmap(std::span<const std::uint8_t> file) {
    if (file.size() < 14 || file[0] != 'B' || file[1] != 'M') return std::nullopt;
    return file.subspan(14);
}

}  // namespace win
}  // namespace vd_clipboard
