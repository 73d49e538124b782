/*
 * Checks parsed JSON values against the C++ types a record wants, and writes value trees back out.
 * A reader either sets its output and returns true, or leaves the output alone, records an error
 * with its position in the shared ReadContext and returns false. The context's current key goes
 * into the message, so it must be set before the field is read.
 */
#include "vd_base/json_record.hpp"

#include <fmt/format.h>

namespace vd_base::json {

// Only the first error is kept, so a later failure cannot hide the cause. The constant false lets
// callers fail and return in one statement.
bool ReadContext::fail(Position at, std::string what) {
    if (!error) error = Error{std::move(what), at};
    return false;
}

// With the key port the message reads "port": expected a number, found null; without a key only
// the part after the colon remains.
bool ReadContext::fail_value(const Value& v, std::string what) {
    if (key.empty()) return fail(v.at, std::move(what));
    return fail(v.at, fmt::format("\"{}\": {}", key, what));
}

bool ReadContext::wrong_type(const Value& v, std::string_view expected) {
    return fail_value(v, fmt::format("expected {}, found {}", expected, type_name(v.type())));
}

namespace detail {

bool read_bool(bool& out, const Value& v, ReadContext& ctx) {
    const bool* b = v.as_bool();
    if (b == nullptr) return ctx.wrong_type(v, "a boolean");
    out = *b;
    return true;
}

bool read_string(std::string& out, const Value& v, ReadContext& ctx) {
    const std::string* s = v.as_string();
    if (s == nullptr) return ctx.wrong_type(v, "a string");
    out = *s;
    return true;
}

bool read_double(double& out, const Value& v, ReadContext& ctx) {
    const Number* n = v.as_number();
    if (n == nullptr) return ctx.wrong_type(v, "a number");
    // Integers are welcome here too, but beyond 2^53 they may be rounded.
    out = n->as_double();
    return true;
}

namespace {

// Integers are taken only as the text wrote them: 1.0 and 1e2 are not integers.
const Number* integer_number(const Value& v, ReadContext& ctx) {
    const Number* n = v.as_number();
    if (n == nullptr) {
        ctx.wrong_type(v, "an integer");
        return nullptr;
    }
    // An integer too long for 64 bits has a form of its own and passes, so the callers report it
    // as out of range rather than as a fraction.
    if (n->form() == Number::Form::Float) {
        ctx.fail_value(v, "expected an integer, found a number with a fraction or an exponent");
        return nullptr;
    }
    return n;
}

}  // namespace

bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, const Value& v, ReadContext& ctx) {
    const Number* n = integer_number(v, ctx);
    if (n == nullptr) return false;
    auto x = n->as_int64();
    // No value means that the number does not fit 64 signed bits, which is out of range for every
    // `min` and `max`.
    if (!x || *x < min || *x > max) return ctx.fail_value(v, fmt::format("integer out of range {} to {}", min, max));
    out = *x;
    return true;
}

bool read_unsigned(std::uint64_t& out, std::uint64_t max, const Value& v, ReadContext& ctx) {
    const Number* n = integer_number(v, ctx);
    if (n == nullptr) return false;
    auto x = n->as_uint64();
    // A negative number has no unsigned value and ends here as well.
    if (!x || *x > max) return ctx.fail_value(v, fmt::format("integer out of range 0 to {}", max));
    out = *x;
    return true;
}

// Gives the index of the name that matches exactly, upper and lower case being distinct.
bool read_name(std::size_t& out, const std::string_view* names, std::size_t count, const Value& v,
               ReadContext& ctx) {
    const std::string* s = v.as_string();
    if (s == nullptr) return ctx.wrong_type(v, "a string");
    for (std::size_t i = 0; i < count; ++i) {
        if (*s == names[i]) {
            out = i;
            return true;
        }
    }
    std::string expected;
    for (std::size_t i = 0; i < count; ++i) {
        // Three names a, b and c are listed as "a", "b" or "c".
        if (i > 0) expected += i + 1 == count ? " or " : ", ";
        expected += fmt::format("\"{}\"", names[i]);
    }
    return ctx.fail_value(v, "expected " + expected);
}

// An unknown key that stands once is accepted; only a repetition fails. Sorting reorders the
// caller's list and brings equal keys together, in text order among themselves. For the keys b, a,
// b, a the repetitions are the third and the fourth, and the third is reported. All pointers must
// lead into one Object, or comparing them says nothing about text order.
bool check_unknown_keys(std::vector<const Member*>& unknown, ReadContext& ctx) {
    if (unknown.size() < 2) return true;
    std::sort(unknown.begin(), unknown.end(), [](const Member* a, const Member* b) {
        return a->key != b->key ? a->key < b->key : a < b;
    });
    const Member* repeat = nullptr;
    for (std::size_t i = 1; i < unknown.size(); ++i) {
        // Members sit in text order, so the later pointer is the repetition.
        if (unknown[i]->key == unknown[i - 1]->key && (repeat == nullptr || unknown[i] < repeat)) repeat = unknown[i];
    }
    if (repeat != nullptr) return ctx.fail(repeat->at, "repeated key");
    return true;
}

// The first of several equal keys wins. The pointer leads into `members` and lasts only as long as
// that stays unchanged.
const Member* find_tag(const Object& members, std::string_view key) {
    for (const Member& m : members) {
        if (m.key == key) return &m;
    }
    return nullptr;
}

void write_dom(Writer& w, const Value& v) {
    switch (v.type()) {
    case Value::Type::Null: w.null(); break;
    case Value::Type::Bool: w.boolean(*v.as_bool()); break;
    case Value::Type::Number: {
        const Number& n = *v.as_number();
        // Signed is tried first, and unsigned takes what lies above INT64_MAX. The rest goes out
        // as a double, so a longer integer loses digits: 100000000000000000000 is written as
        // 1e+20.
        if (auto i = n.as_int64()) {
            w.integer(*i);
        } else if (auto u = n.as_uint64()) {
            w.integer(*u);
        } else {
            w.number(n.as_double());
        }
        break;
    }
    case Value::Type::String: w.string(*v.as_string()); break;
    case Value::Type::Array:
        w.begin_array();
        for (const Value& item : *v.as_array()) write_dom(w, item);
        w.end_array();
        break;
    case Value::Type::Object:
        w.begin_object();
        for (const Member& m : *v.as_object()) {
            w.key(m.key);
            write_dom(w, m.value);
        }
        w.end_object();
        break;
    }
}

}  // namespace detail
}  // namespace vd_base::json
