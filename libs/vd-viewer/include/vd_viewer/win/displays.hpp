#pragma once
// The host's displays and the view size. A host with several displays
// streams one; the user picks another from the bar's menu and the window asks
// for it with "display" (the host's next "displays" confirms the switch). A
// host offering "view" is told the size of the picture area once it settles.
// Window thread only.

#include <vd_proto/signal.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd_viewer::win {
struct Shared;
}

namespace vd_viewer::win::displays {

class DisplayState {
public:
    // What the host reported; gives the line to log when the current display is among them.
    std::optional<std::string> report(std::vector<vd_proto::signal::DisplayInfo> list, std::uint32_t current,
                                      std::string_view host);
    void set_features(vd_proto::signal::Features features) { features_ = features; }

    // The display at `index` to ask for, unless it is gone or streamed already.
    std::optional<vd_proto::signal::DisplayInfo> to_choose(std::size_t index) const;
    // The size to send when the host wants it and it changed; remembered as sent.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> view_to_send(int width, int height);

    const std::vector<vd_proto::signal::DisplayInfo>& list() const { return displays_; }
    std::optional<std::uint32_t> current() const { return current_; }
    const std::optional<vd_proto::signal::Features>& features() const { return features_; }

private:
    std::vector<vd_proto::signal::DisplayInfo> displays_;
    std::optional<std::uint32_t> current_;
    std::optional<vd_proto::signal::Features> features_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> sent_view_;
};

// WM_COMMAND 1000 + index: asks the host for that display.
void choose(DisplayState& state, Shared& shared, std::size_t index);
// Timer 2 (300 ms after the screen's last resize) and the host's features:
// sends the screen's client size (`width` × `height`) when the host wants it and it changed.
void send_view_size(DisplayState& state, Shared& shared, int width, int height);

}  // namespace vd_viewer::win::displays
