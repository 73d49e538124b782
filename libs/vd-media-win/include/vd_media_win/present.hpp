#pragma once
// The drawing half of the video pipeline: decoded NV12 pictures drawn into
// the session's screen window with OpenGL, letterboxed and scaled, converted
// to RGB in a shader with the stream's matrix (BT.601 or BT.709) and range.
// It waits for the previous frame's fence before drawing the next (one frame
// in flight) and, where the driver reports swap times, measures how long a
// picture took from its packets' arrival to the screen ("packet→glass").

#include <vd_base/time.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vd_media_win/decode.hpp"

namespace vd_media_win::present {

// Shared with the decode thread, which reads and resets the counters.
struct PresentStats {
    std::mutex mutex;
    std::uint64_t glass_count = 0;  // pictures whose time to the screen was measured
    double glass_sum_us = 0;
    std::uint64_t presented = 0;  // successful swaps
};

// An X window on the display the device was opened on.
struct WindowHandle {
    std::uint64_t window = 0;
};

// Where the picture lies in the window: vd_media::letterbox, which the
// window's pointer mapping uses too.

// The shader's constants: range = (black level, luma scale, chroma scale, 0),
// coef = (Cr to R, Cb to G, Cr to G, Cb to B).
struct Conversion {
    std::array<float, 4> range;
    std::array<float, 4> coef;
};
Conversion conversion(bool full_range, bool bt601);

// Swaps waiting to reach the screen, with their packets' arrival times.
class PendingPresents {
public:
    static constexpr std::size_t capacity = 16;
    void add(std::int64_t present_id, std::int64_t arrival_us);
    // The driver says `present_count` swaps had completed by the vertical
    // blank at `sync_us`: that swap is measured, earlier ones are dropped.
    void settle(std::int64_t present_count, std::int64_t sync_us, PresentStats& stats);
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::int64_t present_id;
        std::int64_t arrival_us;
    };
    std::deque<Entry> entries_;
};

// Decode thread only.
class Presenter {
public:
    // The device is consumed either way.
    static std::expected<Presenter, std::string> create(decode::VideoDevice device, WindowHandle window,
                                                        std::shared_ptr<PresentStats> stats);
    Presenter(Presenter&&) noexcept;
    Presenter& operator=(Presenter&&) noexcept;
    ~Presenter();

    // Never fails; failures are logged and the next picture tries afresh.
    void present(const decode::DecodedPicture& picture, vd_base::Instant arrival);
    // The last picture again (or black before the first), e.g. after a resize.
    void redraw();

    std::expected<void, std::string> set_picture(const decode::DecodedPicture& picture);
    std::expected<void, std::string> render();
    void present_frame(std::optional<vd_base::Instant> arrival);

    int sync_interval() const;
    bool has_swap_times() const;

    struct Impl;

private:
    explicit Presenter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd_media_win::present
