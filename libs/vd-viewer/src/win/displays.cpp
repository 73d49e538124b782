// The host's displays and the view size.

#include "vd_viewer/win/displays.hpp"

#include "vd_viewer/log.hpp"
#include "vd_viewer/win/shared.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vd_viewer::win::displays {

using vd_proto::signal::SignalMessage;

namespace {

void send_signal(Shared& shared, SignalMessage message) {
    shared.with_session([&](const vd_session::SessionHandle& s) {
        s.send(vd_session::SessionCommand{vd_session::SessionCommand::Signal{std::move(message)}});
    });
}

}  // namespace

std::optional<std::string> DisplayState::report(std::vector<vd_proto::signal::DisplayInfo> list,
                                                std::uint32_t current, std::string_view host) {
    std::optional<std::string> line;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.id == current; });
    if (it != list.end()) {
        line = fmt::format("{} streams {} ({}×{}) of {} display(s)", host, it->name, it->w, it->h, list.size());
    }
    displays_ = std::move(list);
    current_ = current;
    return line;
}

std::optional<vd_proto::signal::DisplayInfo> DisplayState::to_choose(std::size_t index) const {
    if (index >= displays_.size()) return std::nullopt;  // the list changed while the menu was open
    if (displays_[index].id == current_.value_or(0)) return std::nullopt;
    return displays_[index];
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> DisplayState::view_to_send(int width, int height) {
    if (!features_ || !features_->has(vd_proto::signal::Feature::View)) return std::nullopt;
    if (width < 1 || height < 1) return std::nullopt;
    const std::pair size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    if (sent_view_ == size) return std::nullopt;
    sent_view_ = size;
    return size;
}

void choose(DisplayState& state, Shared& shared, std::size_t index) {
    auto d = state.to_choose(index);
    if (!d) return;
    log_line(fmt::format("asking {} for display {} ({})", shared.name(), d->id, d->name));
    // The host's next "displays" confirms the switch; `current` waits for it.
    send_signal(shared, SignalMessage{SignalMessage::Display{d->id}});
}

void send_view_size(DisplayState& state, Shared& shared, int width, int height) {
    auto size = state.view_to_send(width, height);
    if (!size) return;
    log_line(fmt::format("view {}×{} px → {}", size->first, size->second, shared.name()));
    send_signal(shared, SignalMessage{SignalMessage::View{size->first, size->second}});
}

}  // namespace vd_viewer::win::displays
