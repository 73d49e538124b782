// The HTML Format reader, and wrapping what it gives back.
#include <vd_clipboard/cf_html.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in{reinterpret_cast<const char*>(data), size};
    auto html = vd_clipboard::cf_html::unwrap(in);
    if (html && html->size() > size * 3) std::abort();
    auto wrapped = vd_clipboard::cf_html::wrap(html ? *html : in);
    // Without a NUL inside, what we wrap we can always read back.
    if (wrapped.find('\0') == std::string::npos && !vd_clipboard::cf_html::unwrap(wrapped)) std::abort();
    return 0;
}
