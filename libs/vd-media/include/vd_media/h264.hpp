#pragma once
// H.264 access units in the Annex B byte-stream form, as the host sends one
// per picture: splitting into NAL units, the keyframe test, and the part of a
// sequence parameter set the decoder needs to open (the cropped size and the
// colour description). No state survives a call; any thread may call.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace vd_media::h264 {

// The largest coded picture accepted from a host. H.264 itself allows a little
// more in one dimension; this bounds every buffer sized from an SPS.
inline constexpr std::uint32_t max_dimension = 8192;
inline constexpr std::uint64_t max_area = 8192ull * 4320ull;

// A NAL unit inside the caller's bytes; byte 0 is its header.
using NalSlice = std::span<const std::uint8_t>;

inline std::uint8_t nal_type(NalSlice nal) { return nal.empty() ? 0 : nal[0] & 0x1F; }

inline constexpr std::uint8_t nal_idr = 5;
inline constexpr std::uint8_t nal_sps = 7;

struct SpsInfo {
    std::uint32_t width = 0;   // after cropping
    std::uint32_t height = 0;  // after cropping
    std::uint8_t profile_idc = 0;
    std::uint8_t matrix_coefficients = 2;  // 2: unspecified
    bool full_range = false;
    std::uint32_t chroma_format_idc = 1;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
    std::uint32_t bit_depth_luma = 8;
    std::uint32_t bit_depth_chroma = 8;

    bool operator==(const SpsInfo&) const = default;
};

// Why an SPS gives no SpsInfo: bytes that do not parse, or a picture over the
// size limit (its size kept, so that the refusal can name it).
struct SpsRefused {
    enum class Reason { Malformed, TooLarge };
    Reason reason = Reason::Malformed;
    std::uint64_t width = 0;  // TooLarge: after cropping
    std::uint64_t height = 0;

    bool operator==(const SpsRefused&) const = default;
};

// Never fails: bytes without a start code give no units.
std::vector<NalSlice> split_nals(std::span<const std::uint8_t> access_unit);
// True when some NAL unit of the unit is an IDR slice.
bool is_keyframe(std::span<const std::uint8_t> access_unit);
// One NAL unit, header byte included; refused when it is no SPS, does not
// parse or is over the size limit.
std::expected<SpsInfo, SpsRefused> parse_sps(NalSlice nal);

// Reads an unescaped payload most significant bit first. Every read is checked
// against the end of the data; a failed read gives nothing and never wraps.
class BitReader {
public:
    explicit BitReader(std::vector<std::uint8_t> payload) : bytes_(std::move(payload)) {}

    std::optional<bool> read_bit();
    // n from 1 to 32.
    std::optional<std::uint32_t> read_bits(unsigned n);
    std::optional<std::uint32_t> read_ue();
    std::optional<std::int64_t> read_se();
    bool skip_exp_golomb();
    bool skip_scaling_list(unsigned entries);

    std::uint64_t position() const { return pos_; }
    void seek(std::uint64_t bit) { pos_ = bit; }

private:
    std::optional<unsigned> leading_zeros();

    std::vector<std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
};

// Removes the emulation-prevention bytes: a 03 that follows two or more zeros.
std::vector<std::uint8_t> unescape(std::span<const std::uint8_t> bytes);

}  // namespace vd_media::h264
