#pragma once
// The launcher's side of the cloud account: the holder of the cloud
// connector, opened when the list, a wake or a connect first needs it, and
// the worker behind the page's account requests, which replaces the
// connector when who is signed in changed and, after a sign-out, closes
// every session window.

#include "vd_launcher/app.hpp"
#include "vd_launcher/computers/cloud.hpp"

#include <vd_cloud/cloud.hpp>
#include <vd_cloud/desktop.hpp>

#include <vd_base/json_value.hpp>

#include <expected>
#include <memory>
#include <string>

namespace VornDesktop::cloud {

// The current connector, or none (cloud off, nobody signed in). The first
// call opens it, reading the credential store: never call it on the main
// thread. Concurrent first callers wait and share one opening.
std::shared_ptr<vd_cloud::Cloud> client();

// True when `reply` to `request` may mean another account, or none, is signed in now.
bool sign_in_changed(const vd_cloud::desktop::Request& request, const vd_cloud::desktop::AccountReply& reply);

// The page's `cloud_account` command, on a blocking-pool thread: the reply as
// JSON text, or the sentence for the user.
std::expected<std::string, std::string> account_task(App& app, const vd_base::json::Value& request,
                                                     const vd_cloud::desktop::Context& context = {});

// One row of "Your computers" for a computer of the account.
computers::Computer computer_row(const vd_cloud::Device& device, const vd_cloud::PresenceMap& presence);
// The account's computers, in the service's order; none when nobody is signed in.
std::expected<std::vector<computers::Computer>, std::string> computers();
// Waking a computer of the account: the service's answer, or the error sentence.
std::expected<std::string, std::string> wake(std::string_view device_id);

// What the list, waking and the address check ask of the account.
class Account final : public computers::CloudAccount {
public:
    bool available() override { return client() != nullptr; }
    std::expected<std::vector<computers::Computer>, std::string> computers() override { return cloud::computers(); }
    std::expected<std::string, std::string> wake(std::string_view device_id) override { return cloud::wake(device_id); }
};

}  // namespace VornDesktop::cloud
