/*
 * Keeps each JSON number in the form its text had, and gives values their lookup, comparison and
 * names for messages. A Number's form decides which of its three stores holds the value, so every
 * accessor switches on it first. Conversions between integer forms give nothing rather than wrap
 * around.
 */
#include "vd_base/json_error.hpp"
#include "vd_base/json_value.hpp"

#include <fmt/format.h>

#include <cmath>

namespace vd_base::json {

Number Number::from_signed(std::int64_t v) {
    Number n;
    n.form_ = Form::Signed;
    n.i_ = v;
    return n;
}

Number Number::from_unsigned(std::uint64_t v) {
    Number n;
    n.form_ = Form::Unsigned;
    n.u_ = v;
    return n;
}

Number Number::from_float(double v) {
    Number n;
    n.form_ = Form::Float;
    n.d_ = v;
    return n;
}

// The double is only the nearest value; the form is what tells it from a fraction.
Number Number::from_big_integer(double v) {
    Number n;
    n.form_ = Form::BigInteger;
    n.d_ = v;
    return n;
}

std::optional<std::int64_t> Number::as_int64() const {
    switch (form_) {
    case Form::Signed: return i_;
    case Form::Unsigned:
        // 9223372036854775807 still fits, and one more gives nothing.
        if (u_ <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u_);
        return std::nullopt;
    default: return std::nullopt;
    }
}

std::optional<std::uint64_t> Number::as_uint64() const {
    switch (form_) {
    case Form::Signed:
        if (i_ >= 0) return static_cast<std::uint64_t>(i_);
        return std::nullopt;
    case Form::Unsigned: return u_;
    default: return std::nullopt;
    }
}

double Number::as_double() const {
    switch (form_) {
    case Form::Signed: return static_cast<double>(i_);
    case Form::Unsigned: return static_cast<double>(u_);
    // Float and BigInteger share the double.
    default: return d_;
    }
}

bool Number::operator==(const Number& other) const {
    if (is_integer() && other.is_integer()) {
        // Integers compare by value, whatever their form: signed 5 equals unsigned 5. For -1
        // against 2^63 neither conversion works on both sides, so they differ.
        if (auto a = as_int64(), b = other.as_int64(); a && b) return *a == *b;
        if (auto a = as_uint64(), b = other.as_uint64(); a && b) return *a == *b;
        return false;
    }
    // The integer 1 and the fraction 1.0 are therefore not equal.
    if (form_ != other.form_) return false;
    // == takes 0.0 and -0.0 for equal; the sign bit keeps them apart.
    return d_ == other.d_ && std::signbit(d_) == std::signbit(other.d_);
}

// Null stands both for a missing key and for a value that is no object. Of repeated keys the first
// is found.
const Value* Value::find(std::string_view key) const {
    if (const Object* members = as_object()) {
        for (const Member& m : *members) {
            if (m.key == key) return &m.value;
        }
    }
    return nullptr;
}

// The position is left out, so the same content laid out differently compares equal.
bool Value::operator==(const Value& other) const { return data == other.data; }

std::string_view type_name(Value::Type type) {
    switch (type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "a boolean";
    case Value::Type::Number: return "a number";
    case Value::Type::String: return "a string";
    case Value::Type::Array: return "an array";
    case Value::Type::Object: return "an object";
    }
    return "a value";
}

std::string Error::text() const { return fmt::format("{} at line {}, column {}", what, at.line, at.column); }

}  // namespace vd_base::json
