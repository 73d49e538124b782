// Access units from the network through the whole decoder on libavcodec:
// whatever SPS a unit claims and whatever the slices decode to, a picture
// handed out can be read at its size. One decoding thread and a clock that
// does not sleep: the decoder's threads and its wait for a late picture would
// otherwise take most of each input's time.

#include <cstdlib>

#include "fuzz_input.hpp"
#include "vd_media_win/decode.hpp"

namespace {

class NoWait final : public vd_media_win::decode::WaitClock {
public:
    vd_base::Instant now() override { return t_; }
    void sleep(vd_base::Duration d) override { t_ += d; }

private:
    vd_base::Instant t_{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vd_media_win::decode::Backend backend{
        [] { return vd_media_win::transform::create_h264_decoder(1); }, std::make_shared<NoWait>()};
    vd_media_win::decode::Decoder decoder{std::nullopt, backend};
    for (auto unit : vd_media_win_test::fuzz_units({data, size})) {
        auto out = decoder.decode(unit);
        if (auto* p = std::get_if<vd_media_win::decode::DecodedPicture>(&out)) {
            if (!vd_media_win_test::rows_readable(*p)) std::abort();
        }
    }
    return 0;
}
