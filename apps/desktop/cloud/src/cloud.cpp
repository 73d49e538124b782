#include "vd_launcher/cloud.hpp"

#include <vd_signal/relay.hpp>

#include <mutex>
#include <optional>

namespace VornDesktop::cloud {
namespace {

using namespace vd_cloud::desktop;

// The slot: not opened yet, or opened holding a connector or nothing.
struct Slot {
    std::mutex mutex;
    std::optional<std::shared_ptr<vd_cloud::Cloud>> opened;
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

std::shared_ptr<vd_cloud::Cloud> client() {
    auto& s = slot();
    std::lock_guard lock{s.mutex};
    if (!s.opened) s.opened = vd_cloud::install();
    return *s.opened;
}

bool sign_in_changed(const Request& request, const AccountReply& reply) {
    if (std::holds_alternative<SignIn>(request) || std::holds_alternative<SignInWith>(request) ||
        std::holds_alternative<Verify>(request) || std::holds_alternative<SignOut>(request))
        return !reply.verify.has_value();
    if (std::holds_alternative<Check>(request)) return !reply.email && reply.message;
    return false;
}

std::expected<std::string, std::string> account_task(App& app, const vd_base::json::Value& value,
                                                     const Context& context) {
    auto request = read_request(value);
    if (!request) return std::unexpected("Invalid Vorn Cloud request: " + request.error().text());
    auto reply = handle(vd_cloud::Role::Viewer, *request, context);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (!sign_in_changed(*request, *reply)) return reply->to_json();

    auto& s = slot();
    std::lock_guard lock{s.mutex};
    vd_signal::set_cloud_connector(nullptr);
    s.opened = vd_cloud::install(*context.secrets);
    if (!reply->email && !app.shell.post([&app] { sessions::close_all(app); }))
        return std::unexpected(std::string{"the launcher is quitting"});
    return reply->to_json();
}

std::expected<std::string, std::string> cloud_target(const std::string& trimmed) {
    if (client()) return trimmed;
    return std::unexpected(std::string{"Vorn Cloud is off or signed out on this computer"});
}

}  // namespace VornDesktop::cloud
