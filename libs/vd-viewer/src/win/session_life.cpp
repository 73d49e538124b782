#include "vd_viewer/win/session_life.hpp"

#include <utility>

namespace vd_viewer::win {

void SessionLife::begin(vd_base::Instant now) {
    phase_ = SessionPhase::connecting();
    status_ = "Connecting…";
    video_label_.clear();
    path_.reset();
    backoff_.on_start(now);
}

void SessionLife::connected() {
    phase_ = SessionPhase::connected();
    status_ = "Connected";
    backoff_.on_connected();
}

void SessionLife::welcome(std::string_view account) { status_ = "Signed in as " + std::string{account}; }

SessionLife::End SessionLife::ended(const vd_session::SessionEnd& end, std::string_view host, vd_base::Instant now) {
    End out{end_text(end, host, phase_.is_connected()), std::nullopt};
    phase_ = SessionPhase::ended(out.text);
    status_ = out.text;
    if (auto next = backoff_.next_delay(end, now)) out.retry = Retry{next->first, next->second};
    return out;
}

bool SessionLife::retry_fires() {
    auto armed = std::exchange(armed_, std::nullopt);
    return armed && *armed == backoff_.serial() && backoff_.retry_pending();
}

bool SessionLife::due(vd_session::reconnect::Reason reason, vd_base::Instant now) {
    return backoff_.due(reason, phase_.is_connected(), now);
}

std::string SessionLife::status_line() const {
    return win::status_line({phase_, video_label_, path_, backoff_.retry_pending(), backoff_.attempts(), status_});
}

CentreMessage SessionLife::centre_message(std::string_view window_name, std::string_view name) const {
    return win::centre_message(backoff_.retry_pending(), phase_, backoff_.attempts(), window_name, name);
}

}  // namespace vd_viewer::win
