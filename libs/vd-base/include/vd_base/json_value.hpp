#pragma once
// A parsed JSON text as a tree, every value stamped with where it stood in the
// text, so that a record reader can name the place of a problem without ever
// quoting the text itself. Objects keep their members in text order and keep
// repeated keys: whether a repeat is an error or "the later one wins" is the
// record's decision, not the tree's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vd_base::json {

// Line from 1; column counts bytes on that line up to the end of the token.
struct Position {
    std::uint32_t line = 1;
    std::uint32_t column = 0;
    bool operator==(const Position&) const = default;
};

// A JSON number as the text wrote it: integers keep their exact 64-bit value;
// a number with a fraction or an exponent, or an integer too large for 64 bits,
// keeps only its double.
class Number {
public:
    enum class Form : std::uint8_t { Signed, Unsigned, Float, BigInteger };

    static Number from_signed(std::int64_t v);
    static Number from_unsigned(std::uint64_t v);
    static Number from_float(double v);
    static Number from_big_integer(double v);

    Form form() const { return form_; }
    bool is_integer() const { return form_ == Form::Signed || form_ == Form::Unsigned; }
    // The exact integer when the number has integer form and fits.
    std::optional<std::int64_t> as_int64() const;
    std::optional<std::uint64_t> as_uint64() const;
    double as_double() const;

    bool operator==(const Number& other) const;

private:
    Form form_ = Form::Unsigned;
    union {
        std::int64_t i_;
        std::uint64_t u_ = 0;
        double d_;
    };
};

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
public:
    enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };
    using Data = std::variant<std::monostate, bool, Number, std::string, Array, Object>;

    // Defined below, once Member is complete: clang instantiates the
    // variant's destructor wherever these are defined.
    Value();
    Value(Data data, Position at = {});
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    Type type() const { return static_cast<Type>(data.index()); }
    bool is_null() const { return type() == Type::Null; }

    const bool* as_bool() const { return std::get_if<bool>(&data); }
    const Number* as_number() const { return std::get_if<Number>(&data); }
    const std::string* as_string() const { return std::get_if<std::string>(&data); }
    const Array* as_array() const { return std::get_if<Array>(&data); }
    const Object* as_object() const { return std::get_if<Object>(&data); }

    // The first member under `key`, when this is an object that has one.
    const Value* find(std::string_view key) const;

    // Structural equality; positions are not compared.
    bool operator==(const Value& other) const;

    Data data;
    Position at;
};

struct Member {
    std::string key;
    Value value;
    Position at;  // of the key
    bool operator==(const Member& other) const { return key == other.key && value == other.value; }
};

inline Value::Value() = default;
inline Value::Value(Data d, Position p) : data(std::move(d)), at(p) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

// "an object", "a string"...: for error texts.
std::string_view type_name(Value::Type type);

}  // namespace vd_base::json
