// The wire receiver against any run of messages: the input is split into
// messages at each 0xFE 0xFF pair, and every message goes to one receiver.
#include <vd_clipboard/wire.hpp>

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd_clipboard::wire::Receiver r;
    std::span<const std::uint8_t> rest{data, size};
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end + 1 < rest.size() && !(rest[end] == 0xFE && rest[end + 1] == 0xFF)) ++end;
        if (end + 1 >= rest.size()) end = rest.size();
        auto out = r.accept(rest.subspan(0, end));
        if (out) {
            if (auto* copy = std::get_if<vd_clipboard::wire::Copy>(&*out)) {
                std::uint64_t total = 0;
                for (const auto& item : copy->items) total += item.data.size();
                if (total > vd_clipboard::SIZE_LIMIT) std::abort();
            }
        } else {
            (void)out.error().text();
        }
        rest = rest.subspan(std::min(rest.size(), end + 2));
    }
    return 0;
}
