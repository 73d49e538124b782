/*
 * Builds H.264 SPS NAL units from plain field values, including malformed or cut-off ones.
 * Sps::rbsp() sends its fields through a BitWriter in the order the standard lays down, and
 * Sps::nal() adds the stop bit, escapes the bytes and puts the header in front. Values are written
 * as given, without range checks, so a test decides whether the result is valid.
 */
#pragma once
// Writes sequence parameter sets bit by bit, so that a test can say which
// fields an SPS carries instead of spelling hex.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vd_media_test {

// Bits fill each byte from the most significant end. Unused bits of the last byte are zero, so
// bytes() can be read at any point, while size_bits() tells how many bits were really written.
class BitWriter {
public:
    void bit(bool b) {
        if (used_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
        ++used_;
    }
    // Writes the low n bits of v, highest first; n must not exceed 64, the width of the shifted
    // value.
    void bits(std::uint64_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) bit((v >> i) & 1);
    }
    void zeros(unsigned n) { bits(0, n); }
    // Unsigned Exp-Golomb code: v + 1 in binary, preceded by one zero fewer than it has digits.
    // For v = 3, x is 4 and len is 2, giving 00 then 100.
    void ue(std::uint64_t v) {
        const std::uint64_t x = v + 1;
        unsigned len = 0;
        while ((x >> len) > 1) ++len;
        zeros(len);
        bits(x, len + 1);
    }
    // Maps signed values to unsigned codes in the order 0, 1, -1, 2, -2: 2 becomes 3 and -1
    // becomes 2.
    void se(std::int64_t v) { ue(v > 0 ? 2 * static_cast<std::uint64_t>(v) - 1 : 2 * static_cast<std::uint64_t>(-v)); }
    // The stop bit is written even when the data ends on a byte boundary, which then adds a whole
    // byte 0x80.
    void trailing() {
        bit(true);
        while (used_ % 8 != 0) bit(false);
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::uint64_t size_bits() const { return used_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t used_ = 0;
};

// Inserts emulation-prevention bytes as an encoder does.
inline std::vector<std::uint8_t> escape(const std::vector<std::uint8_t>& rbsp) {
    std::vector<std::uint8_t> out;
    unsigned zeros = 0;
    for (std::uint8_t b : rbsp) {
        // 00 00 01 becomes 00 00 03 01, so the payload cannot imitate a start code. The count
        // restarts after the inserted byte: four zero bytes become 00 00 03 00 00.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

struct Vui {
    std::optional<std::uint8_t> aspect_idc = std::nullopt;  // 255 adds a 32-bit SAR
    std::optional<bool> overscan = std::nullopt;
    bool signal_type = false;
    bool full_range = false;
    std::optional<std::uint8_t> matrix = std::nullopt;  // colour description when set
};

// The defaults describe a baseline picture of one macroblock, 16x16 pixels. For 1920x1080 in
// 4:2:0, set width_mbs_minus1 to 119 and height_units_minus1 to 67, which gives 1088 lines, and a
// bottom crop of 4 units of 2 lines.
struct Sps {
    std::uint8_t profile = 66;
    std::uint64_t id = 0;  // seq_parameter_set_id
    std::uint32_t chroma_format = 1;
    bool separate_planes = false;
    std::uint64_t bit_depth_minus8 = 0;
    // Per list, the deltas written (empty: list not present).
    std::optional<std::vector<std::vector<std::int64_t>>> scaling_lists;
    std::uint64_t log2_max_frame_num_minus4 = 0;
    std::uint32_t poc_type = 0;
    std::vector<std::int64_t> poc_cycle;  // for type 1
    std::uint64_t ref_frames = 1;
    std::uint64_t width_mbs_minus1 = 0;
    // A unit is 16 lines when frame_mbs_only is set and 32 lines otherwise.
    std::uint64_t height_units_minus1 = 0;
    bool frame_mbs_only = true;
    std::optional<std::array<std::uint64_t, 4>> crop;  // left, right, top, bottom
    std::optional<Vui> vui;
    bool stop_before_vui_flag = false;

    BitWriter rbsp() const {
        BitWriter w;
        w.bits(profile, 8);
        w.bits(0, 8);   // constraint flags
        w.bits(40, 8);  // level_idc
        w.ue(id);
        // Only these profiles carry the chroma, bit depth and scaling fields; with another
        // profile, such as the default 66, those members have no effect.
        if (profile == 100 || profile == 110 || profile == 122 || profile == 244) {
            w.ue(chroma_format);
            if (chroma_format == 3) w.bit(separate_planes);
            w.ue(bit_depth_minus8);
            w.ue(bit_depth_minus8);
            w.bit(false);
            w.bit(scaling_lists.has_value());
            if (scaling_lists) {
                // The number of lists is not written. A reader expects 8 of them, or 12 when
                // chroma_format is 3, so a well-formed SPS needs exactly that many entries, empty
                // ones included.
                for (const auto& list : *scaling_lists) {
                    w.bit(!list.empty());
                    for (auto d : list) w.se(d);
                }
            }
        }
        w.ue(log2_max_frame_num_minus4);
        w.ue(poc_type);
        if (poc_type == 0) w.ue(0);
        // Type 1 carries two offsets and a counted cycle, type 0 one field, and type 2 nothing.
        if (poc_type == 1) {
            w.bit(false);
            w.se(-1);
            w.se(2);
            w.ue(poc_cycle.size());
            for (auto o : poc_cycle) w.se(o);
        }
        w.ue(ref_frames);
        w.bit(false);
        w.ue(width_mbs_minus1);
        w.ue(height_units_minus1);
        w.bit(frame_mbs_only);
        if (!frame_mbs_only) w.bit(false);
        w.bit(true);  // direct_8x8_inference_flag
        w.bit(crop.has_value());
        if (crop) {
            for (auto o : *crop) w.ue(o);
        }
        if (stop_before_vui_flag) return w;
        w.bit(vui.has_value());
        if (vui) {
            w.bit(vui->aspect_idc.has_value());
            if (vui->aspect_idc) {
                w.bits(*vui->aspect_idc, 8);
                // Idc 255 announces an explicit ratio: 16 bits of width and 16 of height, here
                // 1:1.
                if (*vui->aspect_idc == 255) w.bits(0x00010001, 32);
            }
            w.bit(vui->overscan.has_value());
            if (vui->overscan) w.bit(*vui->overscan);
            w.bit(vui->signal_type);
            if (vui->signal_type) {
                w.bits(5, 3);
                w.bit(vui->full_range);
                w.bit(vui->matrix.has_value());
                if (vui->matrix) {
                    // Primaries and transfer are fixed at 1 (BT.709); only the matrix varies.
                    w.bits(1, 8);
                    w.bits(1, 8);
                    w.bits(*vui->matrix, 8);
                }
            }
            w.bit(false);  // timing_info_present_flag and the rest: not read
        }
        return w;
    }

    // The NAL unit: header and escaped payload.
    std::vector<std::uint8_t> nal(bool with_trailing = true) const {
        auto w = rbsp();
        if (with_trailing && !stop_before_vui_flag) w.trailing();
        // 0x67 is nal_ref_idc 3 with type 7, an SPS.
        std::vector<std::uint8_t> out{0x67};
        auto payload = escape(w.bytes());
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }
};

}  // namespace vd_media_test
