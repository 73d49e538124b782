/*
 * Checks UTF-8, repairs it and trims Unicode white space. Both valid and lossy step through the
 * text with sequence_at, which gives the length of a good sequence or of the bad part to skip, so
 * they agree on what is valid. trim copies nothing: its result is a view that lives only as long
 * as the input's bytes.
 */
#include "vd_base/utf8.hpp"

#include <cstdint>

namespace vd_base::utf8 {
namespace {

// Length of the valid sequence at `i`, or 0 with `bad` set to the length of
// the maximal invalid subpart there (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t c = b(i);
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    // Only the second byte ever gets a tighter range: after E0 or F0, a lower value would be an
    // overlong form.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        // A stray continuation byte, C0 or C1 (overlong), or F5 and above.
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            // Cut off by the end of the text: for a final E2 82, k reaches 2 and both bytes form
            // one bad part.
            bad = k;
            return 0;
        }
        std::uint8_t x = b(i + k);
        std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

bool valid(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Plain ASCII runs, eight bytes at a time.
        while (i + 8 <= s.size()) {
            std::uint64_t w;
            __builtin_memcpy(&w, s.data() + i, 8);
            // A top bit set in any of the eight bytes means non-ASCII. sequence_at then takes one
            // character, and the fast run is tried again after it.
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= s.size()) break;
        std::size_t bad;
        auto n = sequence_at(s, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy(std::string_view s) {
    if (valid(s)) return std::string{s};
    std::string out;
    out.reserve(s.size() + 16);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad;
        auto n = sequence_at(s, i, bad);
        if (n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // U+FFFD, one per bad part: a final E2 82 gives one, while ED A0 80 gives three, as A0
            // is out of range after ED and each byte then fails alone.
            out.append("\xEF\xBF\xBD");
            i += bad;
        }
    }
    return out;
}

namespace {

// Length of the Unicode white space character that starts `s` (0: none).
std::size_t space_at_start(std::string_view s) {
    if (s.empty()) return 0;
    auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    auto is = [&](std::string_view seq) { return s.starts_with(seq) ? seq.size() : 0; };
    // At most one of these can match, so the sum is its length or 0.
    if (auto n = is("\xC2\x85") + is("\xC2\xA0") + is("\xE1\x9A\x80")) return n;
    if (s.size() >= 3 && c == 0xE2) {
        auto b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
        if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;  // U+2000-200A, 2028, 2029, 202F
        if (b1 == 0x81 && b2 == 0x9F) return 3;                                              // U+205F
    }
    return is("\xE3\x80\x80");  // U+3000
}

std::size_t space_at_end(std::string_view s) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        auto tail = s.substr(s.size() - n);
        // The match must fill the whole tail: with C2 A0 at the end, n = 1 finds nothing and n = 2
        // matches.
        if (space_at_start(tail) == n) return n;
    }
    return 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
    while (auto n = space_at_start(s)) s.remove_prefix(n);
    while (auto n = space_at_end(s)) s.remove_suffix(n);
    return s;
}

}  // namespace vd_base::utf8
