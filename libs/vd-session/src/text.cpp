#include "text.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace vd_session::text {

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\f\v";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

std::string duration(std::chrono::nanoseconds d) {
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
        std::string fraction = fmt::format("{:0{}}", ns % u.size, u.decimals);
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if (!fraction.empty()) out += "." + fraction;
        return out + u.name;
    }
    return fmt::format("{}ns", ns);
}

}  // namespace vd_session::text
