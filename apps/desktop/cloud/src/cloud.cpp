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

computers::Computer computer_row(const vd_cloud::Device& device, const vd_cloud::PresenceMap& presence) {
    computers::Computer row;
    row.name = device.name;
    row.ip = "vdcloud:" + device.id;
    row.online = device.online;
    row.runs_host = device.online;
    row.host_name = device.name;
    row.address = row.ip;
    auto found = presence.find(device.id);
    const vd_cloud::Presence* p = found == presence.end() ? nullptr : &found->second;
    row.at_login_window = device.online && p && p->login_window;
    row.asleep = !device.online && p && p->wake && p->wake->enabled != false && !p->wake->lans.empty();
    row.can_wake = row.asleep;
    row.file_vault = p && p->file_vault;
    row.status = row.at_login_window ? "Login window · Vorn Cloud" : device.online ? "Ready · Vorn Cloud" : "Offline · Vorn Cloud";
    return row;
}

std::expected<std::vector<computers::Computer>, std::string> computers() {
    auto connector = client();
    if (!connector) return std::vector<computers::Computer>{};
    auto devices = connector->devices();
    if (!devices) return std::unexpected("Vorn Cloud: " + devices.error().display());
    auto presence = connector->presence().value_or(vd_cloud::PresenceMap{});
    std::vector<computers::Computer> rows;
    for (const auto& d : *devices) rows.push_back(computer_row(d, presence));
    return rows;
}

std::expected<std::string, std::string> wake(std::string_view device_id) {
    auto connector = client();
    if (!connector) return std::unexpected(std::string{"Sign in to Vorn Cloud to wake a computer."});
    auto presence = connector->presence();
    if (!presence) return std::unexpected(presence.error().display());
    auto found = presence->find(std::string{device_id});
    if (found == presence->end() || !found->second.wake)
        return std::unexpected(std::string{"No wake information for this computer."});
    if (found->second.wake->enabled == false)
        return std::unexpected(std::string{"Turn on Wake for network access on that computer."});
    auto woken = connector->wake(device_id);
    if (!woken) return std::unexpected(woken.error().display());
    return *woken;
}

}  // namespace VornDesktop::cloud
