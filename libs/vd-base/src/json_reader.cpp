#include "vd_base/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <iterator>

namespace vd_base::json {
namespace {

// Where the lexer stands. nlohmann's SAX events carry no position, so the
// input iterator reports every byte it hands over.
struct Cursor {
    const char* begin;
    const char* p;
    const char* line_start;
    std::uint32_t line = 1;
};

class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator(const char* p, Cursor* cursor) : p_(p), cursor_(cursor) {}

    reference operator*() const { return *p_; }
    TrackingIterator& operator++() {
        if (*p_ == '\n') {
            ++cursor_->line;
            cursor_->line_start = p_ + 1;
        }
        cursor_->p = ++p_;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const TrackingIterator& other) const { return p_ == other.p_; }

private:
    const char* p_;
    Cursor* cursor_;
};

// Line and column of the byte at `index` (the column counts that byte).
Position locate(std::string_view text, std::size_t index) {
    Position at;
    std::size_t line_start = 0;
    std::size_t end = std::min(index, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++at.line;
            line_start = i + 1;
        }
    }
    at.column = static_cast<std::uint32_t>(index - line_start + 1);
    return at;
}

// nlohmann's messages quote the input ("last read: '...'", "number overflow
// parsing '...'"): keep only the part that describes the problem.
std::string describe(const nlohmann::detail::exception& ex) {
    if (ex.id == 406) return "number out of range";
    std::string_view what = ex.what();
    std::size_t start = what.find("syntax error");
    if (start == std::string_view::npos) return "invalid JSON";
    what.remove_prefix(start);
    what = what.substr(0, what.find("; last read"));
    std::string out(what);
    if (auto at = out.find("invalid string: control character"); at != std::string::npos) {
        out.replace(at, std::string::npos, "invalid string: unescaped control character");
    }
    return out;
}

class Builder {
public:
    Builder(std::string_view text, Cursor* cursor) : text_(text), cursor_(cursor) {}

    bool null() { return put(std::monostate{}, token_end()); }
    bool boolean(bool v) { return put(v, token_end()); }
    bool number_integer(std::int64_t v) { return put(Number::from_signed(v), number_end()); }
    bool number_unsigned(std::uint64_t v) { return put(Number::from_unsigned(v), number_end()); }
    bool number_float(double v, const std::string& raw) {
        // An integer too long for 64 bits comes here too; keep it apart from
        // fractions so that integer fields can say what is wrong with it.
        bool integer_form = raw.find_first_of(".eE") == std::string::npos;
        return put(integer_form ? Number::from_big_integer(v) : Number::from_float(v), number_end());
    }
    bool string(std::string& v) { return put(std::move(v), token_end()); }
    bool binary(nlohmann::json::binary_t&) { return false; }

    bool start_object(std::size_t) { return open(Object{}); }
    bool start_array(std::size_t) { return open(Array{}); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        std::get<Object>(open_.back()->data).push_back(Member{std::move(k), Value{}, token_end()});
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        if (!error_) error_ = Error{describe(ex), locate(text_, position == 0 ? 0 : position - 1)};
        return false;
    }

    Result<Value> finish(bool ok) {
        if (error_) return std::unexpected(std::move(*error_));
        if (!ok) return std::unexpected(Error{"invalid JSON", token_end()});
        return std::move(root_);
    }

private:
    // The token's last byte is the one the lexer read last.
    Position token_end() const {
        return {cursor_->line, static_cast<std::uint32_t>(cursor_->p - cursor_->line_start)};
    }

    // A number ends where the lexer saw a byte that cannot continue it; that
    // byte has been read already (and may have been a line feed).
    Position number_end() const {
        const char* p = cursor_->p;
        if (p == cursor_->begin || (p[-1] >= '0' && p[-1] <= '9')) return token_end();
        const char* last = p - 2;  // the number's last digit
        if (last >= cursor_->line_start) {
            return {cursor_->line, static_cast<std::uint32_t>(last - cursor_->line_start + 1)};
        }
        return locate(text_, static_cast<std::size_t>(last - cursor_->begin));
    }

    Value& slot() {
        if (open_.empty()) return root_;
        Value& parent = *open_.back();
        if (auto* items = std::get_if<Array>(&parent.data)) return items->emplace_back();
        return std::get<Object>(parent.data).back().value;
    }

    bool put(Value::Data data, Position at) {
        Value& v = slot();
        v.data = std::move(data);
        v.at = at;
        return true;
    }

    bool open(Value::Data container) {
        if (open_.size() >= max_depth) {
            error_ = Error{"nesting deeper than 128 levels", token_end()};
            return false;
        }
        Value& v = slot();
        v.data = std::move(container);
        v.at = token_end();
        open_.push_back(&v);
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    std::string_view text_;
    Cursor* cursor_;
    Value root_;
    // The containers still open; each pointer stays valid because nothing is
    // added to a parent while one of its children is open.
    std::vector<Value*> open_;
    std::optional<Error> error_;
};

}  // namespace

Result<Value> parse(std::string_view text) {
    // nlohmann skips a leading byte order mark; JSON texts here have none.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(Error{"byte order mark before the value", {1, 1}});
    }
    Cursor cursor{text.data(), text.data(), text.data()};
    Builder builder(text, &cursor);
    TrackingIterator first(text.data(), &cursor);
    TrackingIterator last(text.data() + text.size(), &cursor);
    bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
    auto result = builder.finish(ok);
    // nlohmann's lexer takes a NUL byte for the end of the input, so "{}\0junk"
    // would read as "{}"; a NUL can stand nowhere in a JSON text.
    if (result) {
        if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
            return std::unexpected(Error{"NUL byte after the value", locate(text, nul)});
        }
    }
    return result;
}

}  // namespace vd_base::json
