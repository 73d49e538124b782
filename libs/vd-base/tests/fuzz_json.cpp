#include "vd_base/json.hpp"

#include <cstdlib>

using namespace vd_base::json;

namespace {

// The same tree, except that an integer too long for 64 bits comes back from
// its written form as a float of the same value.
bool same(const Value& a, const Value& b) {
    if (a.type() != b.type()) return false;
    if (const Number* x = a.as_number()) {
        const Number* y = b.as_number();
        if (x->form() == Number::Form::BigInteger) {
            return y->form() == Number::Form::Float && x->as_double() == y->as_double();
        }
        return *x == *y;
    }
    if (const Array* x = a.as_array()) {
        const Array& y = *b.as_array();
        if (x->size() != y.size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i) {
            if (!same((*x)[i], y[i])) return false;
        }
        return true;
    }
    if (const Object* x = a.as_object()) {
        const Object& y = *b.as_object();
        if (x->size() != y.size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i) {
            if ((*x)[i].key != y[i].key || !same((*x)[i].value, y[i].value)) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace

// Whatever the reader takes, the writer gives back a text that the reader
// takes again as the same tree, and writing that tree gives the same text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text{reinterpret_cast<const char*>(data), size};
    auto value = parse(text);
    if (!value) {
        if (value.error().what.empty() || value.error().at.line == 0) std::abort();
        return 0;
    }
    std::string written = to_text(*value);
    auto again = parse(written);
    if (!again || !same(*value, *again)) std::abort();
    if (to_text(*again) != written) std::abort();
    return 0;
}
