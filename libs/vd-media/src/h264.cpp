/*
 * Cuts an access unit into NAL units and reads picture size, format and colour description from a
 * sequence parameter set. For an SPS, parse_sps checks the unit type, removes the escape bytes and
 * hands one BitReader first to parse_sequence and then, if its flag is set, to parse_vui. The
 * fields have no markers of their own, so both must consume exactly the bits each field takes: one
 * bit too many or too few shifts everything after it. A failed read travels up as an empty
 * optional or false and ends as a malformed refusal, except at the VUI flag itself.
 */
#include "vd_media/h264.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace vd_media::h264 {

// The returned spans point into the caller's bytes, so those must outlive the result.
std::vector<NalSlice> split_nals(std::span<const std::uint8_t> au) {
    std::vector<NalSlice> nals;
    const std::size_t n = au.size();
    std::size_t start = 0;  // first byte of the current unit
    bool in_unit = false;

    // Before the first start code there is no unit to close, which is how leading bytes get
    // dropped.
    auto close_unit = [&](std::size_t end) {
        if (!in_unit) return;
        // A four-byte start code lends one zero to the unit before it.
        if (end > start && au[end - 1] == 0) --end;
        // Two start codes in a row leave nothing between them, and no empty unit is stored.
        if (end > start) nals.push_back(au.subspan(start, end - start));
    };

    // Find each 01 byte (memchr is fast where slice data rarely holds one) and
    // look at the two bytes before it.
    const std::uint8_t* base = au.data();
    // Index 2 is the first place a 01 can end a start code, which keeps the two look-backs inside
    // the data. For 00 00 01 67 AA 00 00 00 01 the hits are at 2 and 8; the second closes at 6,
    // gives up the zero at 5 and leaves 67 AA.
    std::size_t i = 2;
    while (n >= 3 && i < n) {
        const void* hit = std::memchr(base + i, 1, n - i);
        if (hit == nullptr) break;
        const std::size_t one = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
        if (base[one - 1] == 0 && base[one - 2] == 0) {
            close_unit(one - 2);
            start = one + 1;
            in_unit = true;
            // The next start code needs two zeros of its own, so its 01 is at least three bytes
            // further on.
            i = one + 3;
        } else {
            i = one + 1;
        }
    }
    // The last unit runs to the end of the data and keeps its trailing zeros; a start code that
    // ends the data opens none.
    if (in_unit && start < n) nals.push_back(au.subspan(start));
    return nals;
}

bool is_keyframe(std::span<const std::uint8_t> au) {
    return std::ranges::any_of(split_nals(au), [](NalSlice nal) { return nal_type(nal) == nal_idr; });
}

std::vector<std::uint8_t> unescape(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size());
    unsigned zeros = 0;
    for (std::uint8_t b : bytes) {
        if (b == 0x03 && zeros >= 2) {
            // Counting restarts after a dropped byte, so in 00 00 03 03 the second 03 is data and
            // stays.
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::optional<bool> BitReader::read_bit() {
    if (pos_ >= std::uint64_t{bytes_.size()} * 8) return std::nullopt;
    const bool bit = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return bit;
}

std::optional<std::uint32_t> BitReader::read_bits(unsigned n) {
    if (n < 1 || n > 32) return std::nullopt;
    // The whole width is checked before the first bit, so a refused read leaves the position where
    // it was.
    if (pos_ + n > std::uint64_t{bytes_.size()} * 8) return std::nullopt;
    std::uint32_t v = 0;
    for (unsigned k = 0; k < n; ++k) {
        v = (v << 1) | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
        ++pos_;
    }
    return v;
}

// Also consumes the one bit that ends the run, so the reader then stands on the suffix. At most 31
// zeros are returned.
std::optional<unsigned> BitReader::leading_zeros() {
    unsigned zeros = 0;
    for (;;) {
        auto bit = read_bit();
        if (!bit) return std::nullopt;
        if (*bit) return zeros;
        // 32 zeros would describe a value beyond 32 bits.
        if (++zeros == 32) return std::nullopt;
    }
}

std::optional<std::uint32_t> BitReader::read_ue() {
    auto zeros = leading_zeros();
    if (!zeros) return std::nullopt;
    std::uint64_t suffix = 0;
    if (*zeros > 0) {
        auto s = read_bits(*zeros);
        if (!s) return std::nullopt;
        suffix = *s;
    }
    // With z zeros the value is 2^z - 1 plus the z suffix bits: 00101 has two zeros and suffix 01,
    // so 3 + 1 = 4.
    const std::uint64_t value = (std::uint64_t{1} << *zeros) - 1 + suffix;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

std::optional<std::int64_t> BitReader::read_se() {
    auto k = read_ue();
    if (!k) return std::nullopt;
    const std::int64_t v = *k;
    // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
    return (v & 1) ? (v + 1) / 2 : -(v / 2);
}

bool BitReader::skip_exp_golomb() {
    auto zeros = leading_zeros();
    if (!zeros) return false;
    // The suffix is as long as the zero run and is jumped over unread, so its end has to be
    // checked here.
    if (pos_ + *zeros > std::uint64_t{bytes_.size()} * 8) return false;
    pos_ += *zeros;
    return true;
}

// Values are not kept; they are computed because a next of 0 ends the list early, and no more
// codes follow. From the start value 8, a delta of -8 gives 256 % 256 = 0 after a single code.
bool BitReader::skip_scaling_list(unsigned entries) {
    std::int64_t last = 8;
    std::int64_t next = 8;
    for (unsigned j = 0; j < entries; ++j) {
        if (next != 0) {
            auto delta = read_se();
            if (!delta) return false;
            // C++ keeps the dividend's sign, as the rule wants for wild deltas.
            next = (last + *delta + 256) % 256;
        }
        if (next == 0) break;
        last = next;
    }
    return true;
}

namespace {

// For these profiles the SPS carries chroma format, bit depths and scaling lists, which must be
// read to reach the fields behind them.
bool high_profile_syntax(std::uint8_t profile) {
    static constexpr std::array<std::uint8_t, 13> profiles{100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::ranges::find(profiles, profile) != profiles.end();
}

// Everything up to the VUI flag; any failed read fails the whole parse. The
// size is checked against the limit by the caller, once the rest has parsed.
std::optional<SpsInfo> parse_sequence(BitReader& r, std::uint8_t profile_idc, std::uint64_t& coded_width,
                                      std::uint64_t& coded_height) {
    SpsInfo info;
    info.profile_idc = profile_idc;
    // Passes the three fixed bytes, the first of which is the profile; parse_sps has made sure a
    // fourth exists.
    r.seek(24);
    if (!r.skip_exp_golomb()) return std::nullopt;  // seq_parameter_set_id

    std::uint32_t chroma_format_idc = 1;
    bool separate_colour_plane = false;
    if (high_profile_syntax(profile_idc)) {
        auto cf = r.read_ue();
        if (!cf) return std::nullopt;
        chroma_format_idc = *cf;
        if (chroma_format_idc == 3) {
            auto sep = r.read_bit();
            if (!sep) return std::nullopt;
            separate_colour_plane = *sep;
        }
        auto luma = r.read_ue();
        // Each read in such a chain runs only if the one before it succeeded, so testing the last
        // covers them all.
        auto chroma = luma ? r.read_ue() : std::nullopt;
        if (!chroma) return std::nullopt;
        // Added in 64 bits and capped, since a code near 2^32 plus 8 would wrap to a small depth.
        info.bit_depth_luma = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{*luma} + 8, 0xFFFFFFFFu));
        info.bit_depth_chroma = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{*chroma} + 8, 0xFFFFFFFFu));
        if (!r.read_bit()) return std::nullopt;  // qpprime_y_zero_transform_bypass_flag
        auto matrix = r.read_bit();
        if (!matrix) return std::nullopt;
        if (*matrix) {
            const unsigned lists = chroma_format_idc == 3 ? 12 : 8;
            for (unsigned i = 0; i < lists; ++i) {
                auto present = r.read_bit();
                if (!present) return std::nullopt;
                // The first six lists have 16 entries and the rest 64; an absent list takes only
                // its flag bit.
                if (*present && !r.skip_scaling_list(i < 6 ? 16 : 64)) return std::nullopt;
            }
        }
    }

    if (!r.skip_exp_golomb()) return std::nullopt;  // log2_max_frame_num_minus4
    auto poc_type = r.read_ue();
    if (!poc_type) return std::nullopt;
    // Type 0 has one more field, type 1 a flag, two codes and a counted list, and other values
    // nothing.
    if (*poc_type == 0) {
        if (!r.skip_exp_golomb()) return std::nullopt;
    } else if (*poc_type == 1) {
        if (!r.read_bit() || !r.skip_exp_golomb() || !r.skip_exp_golomb()) return std::nullopt;
        auto cycle = r.read_ue();
        if (!cycle) return std::nullopt;
        // Each code takes at least one bit, so a huge count ends at the data's end.
        for (std::uint32_t i = 0; i < *cycle; ++i) {
            if (!r.skip_exp_golomb()) return std::nullopt;
        }
    }

    if (!r.skip_exp_golomb()) return std::nullopt;  // max_num_ref_frames
    if (!r.read_bit()) return std::nullopt;         // gaps_in_frame_num_value_allowed_flag
    auto width_mbs = r.read_ue();
    auto height_units = width_mbs ? r.read_ue() : std::nullopt;
    auto frame_mbs_only = height_units ? r.read_bit() : std::nullopt;
    if (!frame_mbs_only) return std::nullopt;
    if (!*frame_mbs_only && !r.read_bit()) return std::nullopt;  // mb_adaptive_frame_field_flag
    if (!r.read_bit()) return std::nullopt;                      // direct_8x8_inference_flag
    auto cropping = r.read_bit();
    if (!cropping) return std::nullopt;

    // 64-bit: the host controls these numbers, and 32 bits wrap (a width of
    // 2^32 - 1 macroblocks would come out as 0).
    const std::uint64_t field_factor = *frame_mbs_only ? 1 : 2;
    const std::uint64_t width = (std::uint64_t{*width_mbs} + 1) * 16;
    // Without frame_mbs_only a height unit is two macroblock rows: 8 units give 8 * 16 * 2 = 256
    // lines.
    const std::uint64_t height = (std::uint64_t{*height_units} + 1) * 16 * field_factor;
    if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu) return std::nullopt;

    std::uint64_t crop_w = 0;
    std::uint64_t crop_h = 0;
    if (*cropping) {
        std::array<std::uint64_t, 4> offsets{};
        for (auto& o : offsets) {
            auto v = r.read_ue();
            if (!v) return std::nullopt;
            o = *v;
        }
        // Separately coded planes are cropped like monochrome, in single pixels, although the
        // reported format stays 3.
        const std::uint32_t format = separate_colour_plane ? 0 : chroma_format_idc;
        std::uint64_t unit_x = 1;
        std::uint64_t unit_y = field_factor;
        if (format == 1) {
            unit_x = 2;
            unit_y = 2 * field_factor;
        } else if (format == 2) {
            unit_x = 2;
        }
        crop_w = unit_x * (offsets[0] + offsets[1]);
        // For 1080 lines in 4:2:0, 68 rows make 1088 and a bottom offset of 4 takes 2 * 4 = 8 of
        // them.
        crop_h = unit_y * (offsets[2] + offsets[3]);
        // A crop equal to the picture passes and gives a size of 0, so callers can meet a zero
        // width or height.
        if (crop_w > width || crop_h > height) return std::nullopt;
    }
    info.chroma_format_idc = chroma_format_idc;
    // The uncropped size goes out separately because the limit applies to it, not to the cropped
    // size in info.
    coded_width = width;
    coded_height = height;
    info.width = static_cast<std::uint32_t>(width - crop_w);
    info.height = static_cast<std::uint32_t>(height - crop_h);
    return info;
}

// The VUI up to the colour description; true when it was read whole.
bool parse_vui(BitReader& r, SpsInfo& info) {
    auto aspect = r.read_bit();
    if (!aspect) return false;
    if (*aspect) {
        auto idc = r.read_bits(8);
        if (!idc) return false;
        if (*idc == 255 && !r.read_bits(32)) return false;  // Extended_SAR
    }
    auto overscan = r.read_bit();
    if (!overscan) return false;
    if (*overscan && !r.read_bit()) return false;
    auto signal_type = r.read_bit();
    if (!signal_type) return false;
    // Without a signal type the range and matrix keep their defaults, and that counts as read
    // whole.
    if (!*signal_type) return true;
    auto format = r.read_bits(3);
    auto range = format ? r.read_bit() : std::nullopt;
    auto colour = range ? r.read_bit() : std::nullopt;
    if (!colour) return false;
    info.full_range = *range;
    if (*colour) {
        // Primaries and transfer are read only to get to the matrix behind them.
        auto primaries = r.read_bits(8);
        auto transfer = primaries ? r.read_bits(8) : std::nullopt;
        auto matrix = transfer ? r.read_bits(8) : std::nullopt;
        if (!matrix) return false;
        info.matrix_coefficients = static_cast<std::uint8_t>(*matrix);
    }
    return true;
}

}  // namespace

std::expected<SpsInfo, SpsRefused> parse_sps(NalSlice nal) {
    const auto malformed = std::unexpected(SpsRefused{});
    if (nal.empty() || nal_type(nal) != nal_sps) return malformed;
    auto payload = unescape(nal.subspan(1));
    if (payload.size() < 4) return malformed;
    // Taken before the payload is moved into the reader.
    const std::uint8_t profile_idc = payload[0];
    BitReader r{std::move(payload)};

    std::uint64_t width = 0;
    std::uint64_t height = 0;
    auto info = parse_sequence(r, profile_idc, width, height);
    if (!info) return malformed;
    auto vui = r.read_bit();
    // A payload that ends before the flag is accepted with default colours; one that ends inside
    // the VUI is refused.
    if (vui && *vui && !parse_vui(r, *info)) return malformed;
    // The coded size bounds every buffer sized from an SPS.
    if (width > max_dimension || height > max_dimension || width * height > max_area) {
        // Names the cropped size, though the coded one was tested: 8208x1088 coded is reported as
        // 8208x1080.
        return std::unexpected(SpsRefused{SpsRefused::Reason::TooLarge, info->width, info->height});
    }
    return *info;
}

}  // namespace vd_media::h264
