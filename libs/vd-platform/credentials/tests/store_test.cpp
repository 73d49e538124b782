// The credential store against a real gnome-keyring on a private bus, and
// the fake beside it: both keep, replace, give back and remove secrets the
// same way.

#include "keyring.hpp"
#include "vd_platform_credentials/store.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vd_platform::credentials {
namespace {

// Takes the interface, so both stores go through the same steps. The store must hold no
// viewer.json entry for this service at the start; viewer.key and big are left behind.
void keeps_replaces_and_removes(Store& store) {
    const std::string service = "io.vorn.desktop.cloud.test";
    auto none = store.get(service, "viewer.json");
    ASSERT_TRUE(none.has_value()) << none.error().text;
    EXPECT_FALSE(none->has_value());

    ASSERT_TRUE(store.set(service, "viewer.json", "{\"token\":\"one\"}").has_value());
    // A second user under the same service shows that the user name is part of the key: replacing
    // or removing viewer.json must leave this entry alone.
    ASSERT_TRUE(store.set(service, "viewer.key", "a key é").has_value());
    ASSERT_TRUE(store.set(service, "viewer.json", "{\"token\":\"two\"}").has_value());
    EXPECT_EQ(store.get(service, "viewer.json")->value_or(""), "{\"token\":\"two\"}");
    EXPECT_EQ(store.get(service, "viewer.key")->value_or(""), "a key é");
    EXPECT_FALSE(store.get("io.vorn.desktop.cloud.other", "viewer.json")->has_value());

    EXPECT_EQ(store.remove(service, "viewer.json"), Result<bool>{true});
    // Removing a missing entry is a success with the value false, not an error.
    EXPECT_EQ(store.remove(service, "viewer.json"), Result<bool>{false});
    EXPECT_FALSE(store.get(service, "viewer.json")->has_value());
    EXPECT_TRUE(store.get(service, "viewer.key")->has_value());

    // The Windows store's limit: 1280 UTF-16 units; a character outside the BMP takes two.
    EXPECT_TRUE(store.set(service, "big", std::string(max_secret_units, 'a')).has_value());
    // 1279 letters and one character of two units make 1281, one over the limit.
    auto too_long = store.set(service, "big", std::string(max_secret_units - 1, 'a') + "\xF0\x9F\x98\x80");
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().text, "the secret is too long for the credential store");
}

TEST(CredentialStore, the_secret_service_keeps_replaces_and_removes_secrets) {
    // Made before the store is used, because its constructor sets the bus address that the store's
    // calls need.
    testing::Keyring keyring;
    auto store = secret_service();
    keeps_replaces_and_removes(*store);
}

TEST(CredentialStore, the_fake_behaves_like_the_secret_service) {
    MemoryStore store;
    keeps_replaces_and_removes(store);
    store.fail_with("locked");
    // There is no entry for this pair, yet the answer is the error and not an empty result, since
    // the failure is looked at first.
    EXPECT_EQ(store.get("s", "u").error().text, "locked");
}

TEST(CredentialStore, a_store_that_does_not_answer_is_an_error_after_the_bound) {
    testing::Keyring keyring;
    auto store = secret_service(std::chrono::milliseconds{500});
    // A write that succeeds first shows that the service answers within the bound, so the late
    // read below is due to the pause.
    ASSERT_TRUE(store->set("s", "u", "kept").has_value());
    keyring.pause();
    auto late = store->get("s", "u");
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().text, "the credential store did not answer in time (is the keyring locked?)");
    keyring.resume();
    // The same store object must work again after a time-out, with the entry intact.
    EXPECT_EQ(store->get("s", "u")->value_or(""), "kept");
}

}  // namespace
}  // namespace vd_platform::credentials
