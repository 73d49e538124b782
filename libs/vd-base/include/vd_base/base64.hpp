#pragma once
// Base64 of RFC 4648, standard alphabet with "=" padding: the one
// implementation of the whole system. Decoding is strict: no white space, no
// missing or extra padding, and the unused bits of the last group must be zero,
// so that every byte string has exactly one accepted text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vd_base::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace vd_base::base64
