#pragma once
// Strict reading of one JSON text: exactly one value with only JSON white
// space (space, tab, line feed, carriage return) around it, no byte order mark,
// no comments, strings of valid UTF-8, numbers that fit a double, and at most
// `max_depth` nested arrays and objects anywhere in the text. The lexing is
// nlohmann-json's SAX parser; this layer adds the limits, the positions and the
// error texts.

#include "vd_base/json_error.hpp"
#include "vd_base/json_value.hpp"

#include <cstddef>
#include <string_view>

namespace vd_base::json {

inline constexpr std::size_t max_depth = 128;

Result<Value> parse(std::string_view text);

}  // namespace vd_base::json
