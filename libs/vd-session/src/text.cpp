/*
 * Repairs invalid UTF-8, strips surrounding white space and writes durations in a fitting unit.
 * The functions are independent and keep no state; trim returns a view into its argument, so the
 * result lasts only as long as that text.
 */
#include "text.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace vd_session::text {

std::string lossy_utf8(std::string_view in) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<std::uint8_t>(in[i]);
        std::size_t len = 0;
        // The smallest code point that needs this many bytes. A smaller result is an overlong
        // form: E0 80 80 decodes to 0, below 0x800, and is replaced.
        std::uint32_t min = 0;
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, min = 0x10000;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        // The mask removes the length bits. For E2 82 AC it leaves 2, and the six bits of each
        // following byte then make 0x20AC.
        std::uint32_t cp = b & (0xFF >> (len + 1));
        std::size_t j = 1;
        for (; j < len && i + j < in.size(); ++j) {
            const auto c = static_cast<std::uint8_t>(in[i + j]);
            if ((c & 0xC0) != 0x80) break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (j < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // A maximal invalid prefix becomes one replacement character.
            out += replacement;
            i += j == 0 ? 1 : j;
            continue;
        }
        out.append(in.substr(i, len));
        i += len;
    }
    return out;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\f\v";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

std::string duration(std::chrono::nanoseconds d) {
    // Negative durations become 0 and print as "0ns".
    const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
    struct Unit {
        std::uint64_t size;
        int decimals;
        const char* name;
    };
    static constexpr Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00b5s"}};
    for (const auto& u : units) {
        if (ns < u.size) continue;
        std::string out = fmt::format("{}", ns / u.size);
        // Padding to the unit's width keeps the decimal places: 1'050'000'000 ns leaves 050000000,
        // which is trimmed to 05 and gives "1.05s".
        std::string fraction = fmt::format("{:0{}}", ns % u.size, u.decimals);
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if (!fraction.empty()) out += "." + fraction;
        return out + u.name;
    }
    return fmt::format("{}ns", ns);
}

}  // namespace vd_session::text
