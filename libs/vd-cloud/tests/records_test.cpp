// The cloud records: what each answer must hold, what absent keys become,
// and the byte-exact form of the stored sign-in.

#include "vd_cloud/records.hpp"

#include <gtest/gtest.h>

namespace vd_cloud {
namespace {

TEST(CloudRecords, absent_optional_keys_take_their_defaults) {
    auto device = read<Device>(R"({"id":"a1","name":"Studio","kind":"agent","key":"K","last_seen":null,"x":[1]})");
    ASSERT_TRUE(device.has_value());
    EXPECT_FALSE(device->online);
    EXPECT_FALSE(device->last_seen.has_value());

    auto ice = read<IceResponse>(R"({"servers":[{"urls":["turn:relay:3478"]}],"ttl":600})");
    ASSERT_TRUE(ice.has_value());
    EXPECT_EQ(ice->servers.at(0), (IceServer{{"turn:relay:3478"}, "", "", std::nullopt}));

    auto presence = read_presence(R"({"a1":{},"a2":{"wake":{"lans":[{"interface":"eth0","mac":"m","ip":"10.0.0.2","prefix":24}]}}})");
    ASSERT_TRUE(presence.has_value());
    EXPECT_EQ(presence->at("a1"), Presence{});
    EXPECT_EQ(presence->at("a2").wake->lans.at(0).prefix, 24);
    EXPECT_FALSE(presence->at("a2").wake->relay);
}

TEST(CloudRecords, one_bad_value_refuses_the_whole_answer) {
    struct Case {
        const char* what;
        bool ok;
    };
    auto devices = [](std::string_view t) { return read<std::vector<Device>>(t).has_value(); };
    auto ice = [](std::string_view t) { return read<IceResponse>(t).has_value(); };
    auto presence = [](std::string_view t) { return read_presence(t).has_value(); };
    auto providers = [](std::string_view t) { return read<OAuthOptions>(t).has_value(); };
    const std::string good = R"({"id":"a","name":"n","kind":"agent","key":"k"})";

    EXPECT_TRUE(devices("[" + good + "," + good + "]"));
    EXPECT_FALSE(devices("[" + good + R"(,{"id":"b","name":"n","kind":"Agent","key":"k"}])"));
    EXPECT_FALSE(devices(R"([{"id":"a","id":"b","name":"n","kind":"agent","key":"k"}])"));
    EXPECT_FALSE(devices(R"([{"id":"a","name":"n","kind":"agent"}])"));
    EXPECT_FALSE(devices(R"([{"id":"a","name":"n","kind":"agent","key":"k","last_seen":-1}])"));
    EXPECT_FALSE(devices(R"([{"id":"a","name":"n","kind":"agent","key":"k","last_seen":1.5}])"));
    EXPECT_FALSE(devices(R"([{"id":"a","name":"n","kind":"agent","key":"k","last_seen":1e3}])"));
    EXPECT_TRUE(devices(R"([{"id":"a","name":"n","kind":"viewer","key":"k","last_seen":18446744073709551615}])"));
    EXPECT_FALSE(devices(R"([{"id":"a","name":"n","kind":"agent","key":"k","last_seen":18446744073709551616}])"));
    EXPECT_FALSE(devices(R"([{"id":"a","name":"n","kind":"agent","key":"k","online":null}])"));
    EXPECT_FALSE(devices(good));

    EXPECT_FALSE(ice(R"({"servers":[{"urls":"turn:relay"}],"ttl":600})"));
    EXPECT_FALSE(ice(R"({"servers":[],"ttl":-1})"));
    EXPECT_TRUE(ice(R"({"servers":[{"urls":[],"tls_ca":null}],"ttl":0})"));

    EXPECT_FALSE(presence(R"({"a1":{"wake":{"lans":[{"interface":"e","mac":"m","ip":"i","prefix":256}]}}})"));
    EXPECT_FALSE(presence(R"({"a1":{"login_window":1}})"));
    EXPECT_FALSE(presence("[]"));
    EXPECT_TRUE(presence(R"({"a1":{"wake":null}})"));
    EXPECT_FALSE(presence(R"({"a1":{"wake":[[],null,true]}})"));
    EXPECT_FALSE(presence(R"({"a1":{"wake":{"lans":[["eth0","m","10.0.0.2",24]]}}})"));

    EXPECT_TRUE(providers(R"({"providers":["google","microsoft"],"open_signup":false})"));
    EXPECT_FALSE(providers(R"({"providers":["google","apple"],"open_signup":true})"));
    EXPECT_FALSE(providers(R"({"providers":["google"]})"));
}

TEST(CloudRecords, later_presence_of_a_device_replaces_the_earlier) {
    auto presence = read_presence(R"({"a1":{"file_vault":true},"a1":{"login_window":true}})");
    ASSERT_TRUE(presence.has_value());
    EXPECT_EQ(presence->at("a1"), (Presence{true, false, std::nullopt}));
}

TEST(CloudRecords, stored_credentials_are_written_compactly_and_read_back) {
    Credentials c{"https://cloud.example.com", "tok\"en",
                  Device{"v1", "Laptop", Role::Viewer, "KEY=", false, std::nullopt}, Account{"acc", "me@example.com"}};
    const std::string text = write(c);
    EXPECT_EQ(text,
              R"({"server":"https://cloud.example.com","token":"tok\"en","device":{"id":"v1","name":"Laptop",)"
              R"("kind":"viewer","key":"KEY=","online":false},"account":{"id":"acc","email":"me@example.com"}})");
    EXPECT_EQ(read<Credentials>(text), vd_base::json::Result<Credentials>{c});
    c.device.last_seen = 42;
    EXPECT_NE(write(c).find(R"("online":false,"last_seen":42})"), std::string::npos);
    EXPECT_EQ(read<Credentials>(write(c)), vd_base::json::Result<Credentials>{c});

    LoginResponse login{"t", c.device, c.account};
    EXPECT_EQ(login.credentials("https://s").server, "https://s");
}

TEST(CloudRecords, enumerations_convert_exactly) {
    EXPECT_EQ(role_name(Role::Agent), "agent");
    EXPECT_EQ(role_from_name("viewer"), Role::Viewer);
    EXPECT_FALSE(role_from_name("Viewer").has_value());
    EXPECT_EQ(provider_name(Provider::Microsoft), "microsoft");
    EXPECT_EQ(provider_from_name("google"), Provider::Google);
    EXPECT_FALSE(provider_from_name("apple").has_value());
}

}  // namespace
}  // namespace vd_cloud
