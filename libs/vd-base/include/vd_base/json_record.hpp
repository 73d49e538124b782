#pragma once
// Records described once, read strictly and written byte-exact from the same
// description. A record type declares, next to itself, a function found by
// argument-dependent lookup:
//
//     constexpr auto json_record(std::type_identity<DisplayInfo>) {
//         using namespace vd_base::json::fields;
//         return vd_base::json::record(required("id", &DisplayInfo::id),
//                                      required("name", &DisplayInfo::name),
//                                      defaulted("main", &DisplayInfo::main))
//             .or_array();
//     }
//
// and an enumeration its texts, in the order of its values:
//
//     constexpr auto json_names(std::type_identity<Role>) {
//         return std::array<std::string_view, 2>{"agent", "viewer"};
//     }
//
// Reading rules, the same for every record: an object whose keys are compared
// exactly and may come in any order; every key at most once (a repeat refuses
// the record, even when the first one was null, and whether or not the key is
// declared); undeclared keys skipped whatever they hold; a value of another
// JSON type refused; integers only in integer form (no fraction, no exponent)
// and within the member's width. A field is
//   required   must be present, null refused;
//   defaulted  absent keeps the member's default, null refused, always written;
//   optional   a std::optional: absent or null is none, written only when set;
//   nullable   a std::optional: absent or null is none, written as null when none.
// `.or_array()` also takes an array of the values in declared order; it may
// stop early (the fields behind count as absent) but may not be longer.
// `.tagged("type", "cloud.auth")` adds a required string key that must hold
// exactly that tag and is written first; a std::variant of tagged records is
// read by its tag and written as the alternative it holds.
//
// Other member types: bool, integers, double (any JSON number), std::string,
// std::vector, json::Value (kept as read), enumerations with json_names, other
// records, variants of tagged records, and types with their own
//     bool json_read(T&, const json::Value&, json::ReadContext&);
//     void json_write(json::Writer&, const T&);

#include "vd_base/json_error.hpp"
#include "vd_base/json_reader.hpp"
#include "vd_base/json_value.hpp"
#include "vd_base/json_writer.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vd_base::json {

enum class Presence : std::uint8_t { Required, Defaulted, Optional, Nullable };

template <typename T, typename M>
struct Field {
    std::string_view key;
    M T::*member;
    Presence presence;
};

struct Tag {
    std::string_view key;
    std::string_view name;
};

template <typename T, typename... Fields>
struct RecordForm {
    std::tuple<Fields...> fields;
    bool array_form = false;
    std::optional<Tag> tag;

    constexpr RecordForm or_array() const {
        RecordForm r = *this;
        r.array_form = true;
        return r;
    }
    constexpr RecordForm tagged(std::string_view key, std::string_view name) const {
        RecordForm r = *this;
        r.tag = Tag{key, name};
        return r;
    }
};

template <typename T, typename... Ms>
constexpr RecordForm<T, Field<T, Ms>...> record(Field<T, Ms>... fields) {
    return {std::tuple<Field<T, Ms>...>{fields...}, false, std::nullopt};
}

namespace fields {

template <typename T, typename M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
    return {key, member, Presence::Required};
}
template <typename T, typename M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
    return {key, member, Presence::Defaulted};
}
template <typename T, typename M>
constexpr Field<T, std::optional<M>> optional(std::string_view key, std::optional<M> T::*member) {
    return {key, member, Presence::Optional};
}
template <typename T, typename M>
constexpr Field<T, std::optional<M>> nullable(std::string_view key, std::optional<M> T::*member) {
    return {key, member, Presence::Nullable};
}

}  // namespace fields

// Handed down while reading: the innermost key, for error texts, and the
// first error.
struct ReadContext {
    std::string_view key;
    std::optional<Error> error;

    // Records the first error and gives false, for `return ctx.fail(...)`.
    bool fail(Position at, std::string what);
    // The same, naming the key whose value `v` is wrong.
    bool fail_value(const Value& v, std::string what);
    bool wrong_type(const Value& v, std::string_view expected);
};

namespace detail {

template <typename T>
concept HasRecord = requires { json_record(std::type_identity<T>{}); };
template <typename T>
concept HasNames = std::is_enum_v<T> && requires { json_names(std::type_identity<T>{}); };
template <typename T>
concept HasCustom = requires(T& out, const T& in, const Value& v, ReadContext& ctx, Writer& w) {
    { json_read(out, v, ctx) } -> std::same_as<bool>;
    json_write(w, in);
};
template <typename T>
concept HasCustomWrite = requires(const T& in, Writer& w) { json_write(w, in); };

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};
template <typename T>
struct is_variant : std::false_type {};
template <typename... Ts>
struct is_variant<std::variant<Ts...>> : std::true_type {};

template <typename T>
inline constexpr auto form_of = json_record(std::type_identity<T>{});
template <typename T>
inline constexpr auto names_of = json_names(std::type_identity<T>{});

template <typename T>
constexpr std::size_t field_count = std::tuple_size_v<decltype(form_of<T>.fields)>;

template <typename T>
constexpr auto keys_of() {
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                      form_of<T>.fields);
}

void write_dom(Writer& w, const Value& v);

bool read_bool(bool& out, const Value& v, ReadContext& ctx);
bool read_string(std::string& out, const Value& v, ReadContext& ctx);
bool read_double(double& out, const Value& v, ReadContext& ctx);
bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, const Value& v, ReadContext& ctx);
bool read_unsigned(std::uint64_t& out, std::uint64_t max, const Value& v, ReadContext& ctx);
bool read_name(std::size_t& out, const std::string_view* names, std::size_t count, const Value& v,
               ReadContext& ctx);
// The object's repeated undeclared keys, checked once all members are seen.
bool check_unknown_keys(std::vector<const Member*>& unknown, ReadContext& ctx);
const Member* find_tag(const Object& members, std::string_view key);

template <typename T>
bool read_value(T& out, const Value& v, ReadContext& ctx);
template <typename T>
void write_value(Writer& w, const T& v);

template <typename T, typename M>
bool read_field(const Field<T, M>& f, T& out, const Value* v, Position record_at, ReadContext& ctx) {
    if (v == nullptr) {
        if (f.presence == Presence::Required) return ctx.fail(record_at, "missing key \"" + std::string(f.key) + "\"");
        return true;
    }
    ctx.key = f.key;
    return read_value(out.*f.member, *v, ctx);
}

// A record without fields (a tag alone) uses none of its parameters.
template <typename T, std::size_t... I>
bool read_field_at([[maybe_unused]] std::size_t index, [[maybe_unused]] T& out, [[maybe_unused]] const Value* v,
                   [[maybe_unused]] Position record_at, [[maybe_unused]] ReadContext& ctx, std::index_sequence<I...>) {
    bool ok = true;
    ((index == I ? (ok = read_field(std::get<I>(form_of<T>.fields), out, v, record_at, ctx), 0) : 0), ...);
    return ok;
}

template <typename T>
bool read_record(T& out, const Value& v, ReadContext& ctx) {
    constexpr auto& form = form_of<T>;
    constexpr std::size_t n = field_count<T>;
    constexpr auto keys = keys_of<T>();
    static_assert(n <= 64, "a record reads at most 64 fields");
    using Seq = std::make_index_sequence<n>;
    std::string_view outer = ctx.key;

    if (const Array* items = v.as_array(); items && form.array_form) {
        if (items->size() > n) {
            return ctx.fail_value(v, "too many elements in the array form (at most " + std::to_string(n) + ")");
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!read_field_at(i, out, i < items->size() ? &(*items)[i] : nullptr, v.at, ctx, Seq{})) return false;
        }
        ctx.key = outer;
        return true;
    }
    const Object* members = v.as_object();
    if (members == nullptr) return ctx.wrong_type(v, form.array_form ? "an object or an array" : "an object");

    std::uint64_t seen = 0;
    bool tag_seen = false;
    std::vector<const Member*> unknown;
    for (const Member& m : *members) {
        if (form.tag.has_value() && m.key == form.tag->key) {
            if (tag_seen) return ctx.fail(m.at, "repeated key \"" + std::string(form.tag->key) + "\"");
            tag_seen = true;
            ctx.key = form.tag->key;
            const std::string* name = m.value.as_string();
            if (name == nullptr) return ctx.wrong_type(m.value, "a string");
            if (*name != form.tag->name) {
                return ctx.fail_value(m.value, "expected \"" + std::string(form.tag->name) + "\"");
            }
            continue;
        }
        auto it = std::find(keys.begin(), keys.end(), m.key);
        if (it == keys.end()) {
            unknown.push_back(&m);
            continue;
        }
        auto index = static_cast<std::size_t>(it - keys.begin());
        if (seen & (std::uint64_t{1} << index)) return ctx.fail(m.at, "repeated key \"" + std::string(*it) + "\"");
        seen |= std::uint64_t{1} << index;
        if (!read_field_at(index, out, &m.value, v.at, ctx, Seq{})) return false;
    }
    ctx.key = outer;
    if (!check_unknown_keys(unknown, ctx)) return false;
    if (form.tag && !tag_seen) return ctx.fail(v.at, "missing key \"" + std::string(form.tag->key) + "\"");
    for (std::size_t i = 0; i < n; ++i) {
        if (!(seen & (std::uint64_t{1} << i)) && !read_field_at(i, out, nullptr, v.at, ctx, Seq{})) return false;
    }
    ctx.key = outer;
    return true;
}

template <typename T, typename M>
void write_field(Writer& w, const T& record, const Field<T, M>& f) {
    const M& value = record.*f.member;
    if constexpr (is_optional<M>::value) {
        if (f.presence == Presence::Optional && !value) return;
    }
    w.key(f.key);
    write_value(w, value);
}

template <typename T>
void write_record(Writer& w, const T& record) {
    constexpr auto& form = form_of<T>;
    w.begin_object();
    if (form.tag) {
        w.key(form.tag->key);
        w.string(form.tag->name);
    }
    std::apply([&](const auto&... f) { (write_field(w, record, f), ...); }, form.fields);
    w.end_object();
}

template <typename... Alts>
bool read_tagged(std::variant<Alts...>& out, const Value& v, ReadContext& ctx) {
    static_assert((form_of<Alts>.tag && ...), "a variant is read by the tags of its records");
    constexpr std::string_view key = form_of<std::variant_alternative_t<0, std::variant<Alts...>>>.tag->key;
    static_assert(((form_of<Alts>.tag->key == key) && ...), "all alternatives share one tag key");
    const Object* members = v.as_object();
    if (members == nullptr) return ctx.wrong_type(v, "an object");
    const Member* tag = find_tag(*members, key);
    if (tag == nullptr) return ctx.fail(v.at, "missing key \"" + std::string(key) + "\"");
    const std::string* name = tag->value.as_string();
    ctx.key = key;
    if (name == nullptr) return ctx.wrong_type(tag->value, "a string");
    bool matched = false;
    bool ok = false;
    auto attempt = [&]<typename A>(std::type_identity<A>) {
        if (matched || *name != form_of<A>.tag->name) return;
        matched = true;
        A alt{};
        ok = read_record(alt, v, ctx);
        if (ok) out = std::move(alt);
    };
    (attempt(std::type_identity<Alts>{}), ...);
    if (!matched) return ctx.fail_value(tag->value, "unknown tag");
    return ok;
}

template <typename T>
bool read_value(T& out, const Value& v, ReadContext& ctx) {
    if constexpr (std::same_as<T, bool>) {
        return read_bool(out, v, ctx);
    } else if constexpr (std::integral<T>) {
        if constexpr (std::is_signed_v<T>) {
            std::int64_t x = 0;
            if (!read_signed(x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v, ctx)) return false;
            out = static_cast<T>(x);
        } else {
            std::uint64_t x = 0;
            if (!read_unsigned(x, std::numeric_limits<T>::max(), v, ctx)) return false;
            out = static_cast<T>(x);
        }
        return true;
    } else if constexpr (std::same_as<T, double>) {
        return read_double(out, v, ctx);
    } else if constexpr (std::same_as<T, std::string>) {
        return read_string(out, v, ctx);
    } else if constexpr (std::same_as<T, Value>) {
        out = v;
        return true;
    } else if constexpr (is_optional<T>::value) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        typename T::value_type inner{};
        if (!read_value(inner, v, ctx)) return false;
        out = std::move(inner);
        return true;
    } else if constexpr (is_vector<T>::value) {
        const Array* items = v.as_array();
        if (items == nullptr) return ctx.wrong_type(v, "an array");
        out.clear();
        out.reserve(items->size());
        std::string_view key = ctx.key;
        for (const Value& item : *items) {
            ctx.key = key;
            if (!read_value(out.emplace_back(), item, ctx)) return false;
        }
        ctx.key = key;
        return true;
    } else if constexpr (is_variant<T>::value) {
        return read_tagged(out, v, ctx);
    } else if constexpr (HasNames<T>) {
        constexpr auto& names = names_of<T>;
        std::size_t index = 0;
        if (!read_name(index, names.data(), names.size(), v, ctx)) return false;
        out = static_cast<T>(index);
        return true;
    } else if constexpr (HasRecord<T>) {
        return read_record(out, v, ctx);
    } else if constexpr (HasCustom<T>) {
        return json_read(out, v, ctx);
    } else {
        static_assert(sizeof(T) == 0, "no JSON form for this type");
    }
}

template <typename T>
void write_value(Writer& w, const T& v) {
    if constexpr (std::same_as<T, bool>) {
        w.boolean(v);
    } else if constexpr (std::integral<T>) {
        w.integer(v);
    } else if constexpr (std::same_as<T, double>) {
        w.number(v);
    } else if constexpr (std::same_as<T, std::string>) {
        w.string(v);
    } else if constexpr (std::same_as<T, Value>) {
        write_dom(w, v);
    } else if constexpr (is_optional<T>::value) {
        if (v) {
            write_value(w, *v);
        } else {
            w.null();
        }
    } else if constexpr (is_vector<T>::value) {
        w.begin_array();
        for (const auto& item : v) write_value(w, item);
        w.end_array();
    } else if constexpr (is_variant<T>::value) {
        std::visit([&](const auto& alt) { write_record(w, alt); }, v);
    } else if constexpr (HasNames<T>) {
        w.string(names_of<T>[static_cast<std::size_t>(v)]);
    } else if constexpr (HasRecord<T>) {
        write_record(w, v);
    } else if constexpr (HasCustomWrite<T>) {
        json_write(w, v);
    } else {
        static_assert(sizeof(T) == 0, "no JSON form for this type");
    }
}

}  // namespace detail

// Reads `T` from an already parsed value.
template <typename T>
Result<T> read(const Value& v) {
    ReadContext ctx;
    T out{};
    if (!detail::read_value(out, v, ctx)) return std::unexpected(std::move(*ctx.error));
    return out;
}

// Parses `text` strictly and reads `T` from it.
template <typename T>
Result<T> from_text(std::string_view text) {
    auto v = parse(text);
    if (!v) return std::unexpected(std::move(v.error()));
    return read<T>(*v);
}

template <typename T>
void write(Writer& w, const T& v) {
    detail::write_value(w, v);
}

// Compact text of `v`.
template <typename T>
std::string to_text(const T& v) {
    Writer w;
    detail::write_value(w, v);
    return w.take();
}

// The text of an enumeration value by its json_names.
template <typename T>
    requires detail::HasNames<T>
constexpr std::string_view name_of(T v) {
    return detail::names_of<T>[static_cast<std::size_t>(v)];
}

// The enumeration value named exactly `text`, if any.
template <typename T>
    requires detail::HasNames<T>
constexpr std::optional<T> from_name(std::string_view text) {
    constexpr auto& names = detail::names_of<T>;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return static_cast<T>(i);
    }
    return std::nullopt;
}

}  // namespace vd_base::json
