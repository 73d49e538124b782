#pragma once
// The presenter layer's platform half: one X display connection of the decode
// thread's own and an OpenGL 3.3 core context on it (GLX), made current on a
// window to draw. Swap times come from GLX_OML_sync_control where the driver
// has it (a real GPU); Xvfb's software GLX has none.
//
// Thread: the one that opened it, for its whole life.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vd_media_win::gl {

struct WindowSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The last vertical blank the driver reports: its time (microseconds on the
// monotonic clock) and how many swaps of the window had completed by then.
struct SwapTime {
    std::int64_t ust = 0;
    std::int64_t swap_count = 0;
};

class Context {
public:
    static std::expected<std::shared_ptr<Context>, std::string> open(std::string_view display_name);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const std::string& renderer() const { return renderer_; }
    bool software() const { return software_; }
    bool has_swap_times() const { return oml_; }

    std::expected<void, std::string> bind_window(std::uint64_t window);
    std::expected<WindowSize, std::string> window_size(std::uint64_t window);
    // False when the driver offers no swap control.
    bool set_swap_interval(std::uint64_t window, int interval);
    std::optional<SwapTime> last_swap(std::uint64_t window);
    // The swap's number where swap times exist, else nothing.
    std::expected<std::optional<std::int64_t>, std::string> swap(std::uint64_t window);

    struct Impl;

private:
    explicit Context(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::string renderer_;
    bool software_ = false;
    bool oml_ = false;
};

}  // namespace vd_media_win::gl
