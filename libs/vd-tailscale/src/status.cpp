/*
 * Turns the status document into a flat list of nodes and reads the timestamps found in it.
 * parse_nodes() picks out this computer and its peers, and parse_node() reads each one, calling
 * login_name() to look up its user and parse_time() for when it was last seen. The lookup helpers
 * return null for a missing or mistyped member, so a malformed part costs a field or a node rather
 * than the whole list. The results are copies and don't depend on the document afterwards.
 */
#include "vd_tailscale/status.hpp"

#include "vd_base/json_writer.hpp"
#include "vd_base/utf8.hpp"

#include <map>

namespace vd_tailscale {
namespace {

using vd_base::json::Value;

// The tool's JSON is read with map semantics: the last of repeated keys holds.
const Value* member(const Value& object, std::string_view key) {
    // A value that isn't an object has no members, so callers can look into any value without
    // checking its type first.
    const auto* members = object.as_object();
    if (members == nullptr) return nullptr;
    // Searching from the back makes the first match the last repeat.
    for (auto it = members->rbegin(); it != members->rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

// Null both when the key is missing and when its value isn't a string.
const std::string* string_member(const Value& object, std::string_view key) {
    const auto* v = member(object, key);
    return v != nullptr ? v->as_string() : nullptr;
}

// A two-character field: two digits, or a sign and one digit.
std::optional<int> field2(std::string_view s) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (s.size() != 2) return std::nullopt;
    if (digit(s[0]) && digit(s[1])) return (s[0] - '0') * 10 + (s[1] - '0');
    // "+1" gives 1 and "-5" gives -5. Negative values get through here, so parse_time() has to
    // check the range of the date and time fields.
    if ((s[0] == '+' || s[0] == '-') && digit(s[1])) return s[0] == '-' ? -(s[1] - '0') : s[1] - '0';
    return std::nullopt;
}

// Four digits, or a sign and three.
std::optional<int> year4(std::string_view s) {
    // -1 marks a character that isn't a digit; it can't be confused with a result, which is never
    // negative.
    auto digits = [](std::string_view d) {
        int v = 0;
        for (char c : d) {
            if (c < '0' || c > '9') return -1;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    if (s.size() != 4) return std::nullopt;
    // "+026" is the year 26 and "-001" the year -1.
    if (s[0] == '+' || s[0] == '-') {
        const int v = digits(s.substr(1));
        if (v < 0) return std::nullopt;
        return s[0] == '-' ? -v : v;
    }
    const int v = digits(s);
    if (v < 0) return std::nullopt;
    return v;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar (400-year eras).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Rounds toward minus infinity, so that `yoe` stays within 0 to 399 for negative years too: y
    // = -1 gives era -1 and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: 0 for 1 March, 31 for 1 April, 306 for 1 January.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 is the count at 1970-01-01. That date has y = 1969, era
    // 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_time(std::string_view text) {
    auto s = vd_base::utf8::trim(text);
    // 19 is the length of "2026-01-01T00:00:00"; the fixed positions read below rely on it.
    if (s.size() < 19) return std::nullopt;
    if (s[4] != '-' || s[7] != '-' || !(s[10] == 'T' || s[10] == 't' || s[10] == ' ') || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    const auto year = year4(s.substr(0, 4));
    const auto month = field2(s.substr(5, 2));
    const auto day = field2(s.substr(8, 2));
    const auto hour = field2(s.substr(11, 2));
    const auto minute = field2(s.substr(14, 2));
    const auto second = field2(s.substr(17, 2));
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;

    // Drops the fraction; what remains must be the zone.
    auto rest = s.substr(19);
    while (!rest.empty() && ((rest[0] >= '0' && rest[0] <= '9') || rest[0] == '.')) rest.remove_prefix(1);
    std::int64_t offset = 0;
    if (rest.empty() || rest == "Z" || rest == "z") {
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-')) {
        const auto oh = field2(rest.substr(1, 2));
        const auto om = field2(rest.substr(4, 2));
        if (!oh || !om) return std::nullopt;
        // The sign applies to hours and minutes together: "-01:30" gives -5400.
        offset = (rest[0] == '-' ? -1 : 1) * (std::int64_t{*oh} * 3600 + std::int64_t{*om} * 60);
    } else {
        return std::nullopt;
    }

    // This must come before the casts to unsigned below, which would turn a negative month or day
    // into a huge one. Second 60 is let through for leap seconds and lands on the next minute.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour < 0 || *hour > 23 || *minute < 0 ||
        *minute > 59 || *second < 0 || *second > 60)
        return std::nullopt;
    const auto days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // The written time is ahead of UTC by the offset, so it is subtracted: 02:00:00+02:00 is
    // midnight UTC.
    return days * 86400 + std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60 + *second - offset;
}

std::string login_name(const Value& status, const Value* user_id) {
    if (user_id == nullptr) return {};
    std::string key;
    if (const auto* text = user_id->as_string()) {
        key = *text;
    } else if (const auto* number = user_id->as_number()) {
        // Integers are tried before the double so that a large id keeps all its digits; the
        // unsigned form serves those beyond int64.
        if (auto i = number->as_int64()) {
            key = std::to_string(*i);
        } else if (auto u = number->as_uint64()) {
            key = std::to_string(*u);
        } else {
            key = vd_base::json::format_number(number->as_double());
        }
    } else {
        return {};
    }
    const auto* users = member(status, "User");
    if (users == nullptr) return {};
    const auto* user = member(*users, key);
    if (user == nullptr) return {};
    const auto* name = string_member(*user, "LoginName");
    return name != nullptr ? *name : std::string{};
}

std::optional<TailscaleNode> parse_node(const Value& status, const Value& node, bool is_self) {
    const auto* ips = member(node, "TailscaleIPs");
    const auto* list = ips != nullptr ? ips->as_array() : nullptr;
    // The empty check has to come before front(), which needs an element.
    if (list == nullptr || list->empty() || list->front().as_string() == nullptr) return std::nullopt;

    TailscaleNode out;
    out.ip = *list->front().as_string();
    const auto* host = string_member(node, "HostName");
    out.host_name = host != nullptr && !host->empty() ? *host : out.ip;
    if (const auto* os = string_member(node, "OS")) out.os = *os;
    out.login_name = login_name(status, member(node, "UserID"));
    const auto* online = member(node, "Online");
    // For a peer, only a JSON true counts; the string "yes" reads as offline.
    out.online = is_self || (online != nullptr && online->as_bool() != nullptr && *online->as_bool());
    out.is_self = is_self;
    // "0001-01-01T00:00:00Z" parses to a large negative number, so the test for a positive time
    // leaves the field empty.
    if (const auto* seen = string_member(node, "LastSeen"))
        if (auto t = parse_time(*seen); t && *t > 0) out.last_seen = *t;
    return out;
}

std::vector<TailscaleNode> parse_nodes(const Value& status) {
    std::vector<TailscaleNode> nodes;
    if (const auto* self = member(status, "Self"); self != nullptr && self->as_object() != nullptr)
        if (auto n = parse_node(status, *self, true)) nodes.push_back(std::move(*n));

    const auto* peer = member(status, "Peer");
    const auto* peers = peer != nullptr ? peer->as_object() : nullptr;
    if (peers == nullptr) return nodes;
    // Sorts the peers by key. The views and pointers refer into `status`, which outlives the map.
    std::map<std::string_view, const Value*> by_key;
    for (const auto& m : *peers) by_key[m.key] = &m.value;  // later repeats replace earlier ones
    for (const auto& [key, value] : by_key)
        if (value->as_object() != nullptr)
            if (auto n = parse_node(status, *value, false)) nodes.push_back(std::move(*n));
    return nodes;
}

}  // namespace vd_tailscale
