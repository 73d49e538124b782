#pragma once
// The JSON reader's error: what is wrong and where. The text never quotes the
// input (signalling texts carry ICE passwords, cloud answers carry tokens), so
// it can go to a log as it is; it may name a key or an expected value of the
// record being read.

#include "vd_base/json_value.hpp"

#include <expected>
#include <string>

namespace vd_base::json {

struct Error {
    std::string what;
    Position at;

    // "what at line L, column C"
    std::string text() const;
    bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace vd_base::json
