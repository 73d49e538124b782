/*
 * Checks how the host's description, its wake details and the service's error answer are read from
 * JSON, and how the last two are written. A full record is kept as text and as a value so that the
 * object and array forms can be compared with the same result. The reading rules are shown from
 * both sides: what may be absent, null or unknown in an accepted text, and which single faults
 * refuse the whole record.
 */
#include "vd_proto/host.hpp"

#include <gtest/gtest.h>

using namespace vd_proto;

namespace {

// Text form of full_info() below; the two must be changed together.
const std::string full =
    R"({"app":"vdhost","name":"desk","version":"1.4.2","build":412,"sessions":-1,"core":"c","session":"loginwindow",)"
    R"("fileVault":true,"wake":{"lans":[{"interface":"en0","mac":"aa:bb:cc:dd:ee:ff","ip":"192.168.1.20","prefix":24}],)"
    R"("enabled":false,"relay":true}})";

// Filled by position, so the order of the struct's fields matters: "c" is core, "loginwindow" is
// session, the first true is fileVault. In WakeInfo the list comes first, then enabled (false),
// then relay (true).
HostInfo full_info() {
    return HostInfo{"vdhost", "desk",        "1.4.2", 412, -1, "c", "loginwindow", true,
                    WakeInfo{{{"en0", "aa:bb:cc:dd:ee:ff", "192.168.1.20", 24}}, false, true}};
}

}  // namespace

TEST(HostInfo, ReadsTheHostsAnswer) {
    HostInfo bare{"vdhost", "desk", "1", 1, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    struct Case {
        std::string json;
        HostInfo info;
    };
    // An optional field reads the same whether absent or null. The array form takes values by
    // position and may stop after the five required ones, which gives `bare`. The app name is not
    // compared with anything, so "other" is accepted, and build and sessions cover the full signed
    // 64-bit range.
    for (const auto& c : std::vector<Case>{
             {full, full_info()},
             {R"({"app":"vdhost","name":"desk","version":"1","build":1,"sessions":0})", bare},
             {R"({"app":"vdhost","name":"desk","version":"1","build":1,"sessions":0,"core":null,"session":null,)"
              R"("fileVault":null,"wake":null})",
              bare},
             {R"({"sessions":0,"build":1,"extra":{"deep":[{"x":null}]},"version":"1","name":"desk","app":"vdhost"})",
              bare},
             {R"(["vdhost","desk","1",1,0])", bare},
             {R"(["vdhost","desk","1.4.2",412,-1,"c","loginwindow",true,[[["en0","aa:bb:cc:dd:ee:ff","192.168.1.20",24]],false,true]])",
              full_info()},
             {R"({"app":"other","name":"desk","version":"1","build":1,"sessions":0})",
              HostInfo{"other", "desk", "1", 1, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
             {R"({"app":"vdhost","name":"desk","version":"1","build":-9223372036854775808,"sessions":9223372036854775807})",
              HostInfo{"vdhost", "desk", "1", INT64_MIN, INT64_MAX, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt}},
         }) {
        auto info = HostInfo::from_json(c.json);
        // Stops the test before *info is used on a failed read, and prints the reader's reason.
        ASSERT_TRUE(info) << c.json << ": " << info.error().text();
        EXPECT_EQ(*info, c.info) << c.json;
    }
    auto empty_wake = HostInfo::from_json(R"({"app":"vdhost","name":"n","version":"1","build":1,"sessions":0,"wake":{}})");
    ASSERT_TRUE(empty_wake);
    // An empty wake object is not the same as no wake: it yields a present WakeInfo with no lans,
    // enabled unset and relay false.
    EXPECT_EQ(empty_wake->wake, (WakeInfo{{}, std::nullopt, false}));
}

TEST(HostInfo, RefusesTheWholeRecordForOneBadField) {
    // Ends with a comma, so each case continues with its own fields and closing brace.
    const std::string head = R"({"app":"vdhost","name":"n","version":"1",)";
    // Numbers must be written as integers, so 1.0 and 1e2 fail although their values are whole,
    // and 9223372036854775808 is one past the signed 64-bit maximum. Inside wake, lans and relay
    // may be missing but not null. Arrays of four and of ten values fall outside the five to nine
    // that HostInfo takes. The last case is balanced JSON under an unknown key, so its 128 nested
    // arrays are refused for their depth alone.
    for (const std::string& text : {
             std::string("{}"),
             std::string(R"({"app":"vdhost"})"),
             head + R"("build":1})",
             head + R"("build":1.0,"sessions":0})",
             head + R"("build":1e2,"sessions":0})",
             head + R"("build":9223372036854775808,"sessions":0})",
             head + R"("build":-9223372036854775809,"sessions":0})",
             head + R"("build":"1","sessions":0})",
             head + R"("build":1,"sessions":0,"build":1})",
             head + R"("build":1,"sessions":0,"fileVault":"yes"})",
             head + R"("build":1,"sessions":0,"session":5})",
             head + R"("build":1,"sessions":0,"wake":[[],null,false,1]})",
             head + R"("build":1,"sessions":0,"wake":{"lans":[{"interface":"e","mac":"m","ip":"i","prefix":256}]}})",
             head + R"("build":1,"sessions":0,"wake":{"lans":[{"interface":"e","mac":"m","ip":"i","prefix":-1}]}})",
             head + R"("build":1,"sessions":0,"wake":{"lans":[{"interface":"e","mac":"m","ip":"i"}]}})",
             head + R"("build":1,"sessions":0,"wake":{"lans":null}})",
             head + R"("build":1,"sessions":0,"wake":{"relay":null}})",
             head + R"("build":1,"sessions":0,"wake":{"enabled":1}})",
             head + R"("build":1,"sessions":0,"wake":"on"})",
             std::string(R"(["vdhost","n","1",1])"),
             std::string(R"(["vdhost","n","1",1,0,null,null,null,null,null])"),
             head + R"("build":1,"sessions":0,"x":)" + std::string(128, '[') + std::string(128, ']') + "}",
         }) {
        EXPECT_FALSE(HostInfo::from_json(text)) << text;
    }
}

TEST(WakeInfo, WritesItsKeysInOrderAndReadsThemBack) {
    struct Case {
        WakeInfo wake;
        std::string json;
    };
    // An unset enabled is left out of the text, while lans and relay are written even when empty
    // or false. A plain WakeInfo{} therefore gives two keys, not three.
    for (const auto& c : std::vector<Case>{
             {WakeInfo{}, R"({"lans":[],"relay":false})"},
             {WakeInfo{{}, true, false}, R"({"lans":[],"enabled":true,"relay":false})"},
             {WakeInfo{{{"eth0", "aa:bb:cc:dd:ee:ff", "10.0.0.2", 24}, {"wlan0", "11:22:33:44:55:66", "10.1.0.9", 0}},
                       std::nullopt, true},
              R"({"lans":[{"interface":"eth0","mac":"aa:bb:cc:dd:ee:ff","ip":"10.0.0.2","prefix":24},)"
              R"({"interface":"wlan0","mac":"11:22:33:44:55:66","ip":"10.1.0.9","prefix":0}],"relay":true})"},
         }) {
        EXPECT_EQ(c.wake.to_json(), c.json);
        auto back = WakeInfo::from_json(c.json);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.wake);
    }
    // 255 is the largest prefix that reads, as the 256 refused above shows; the reader applies the
    // limit of one byte, not the 32 bits of an IPv4 address.
    EXPECT_EQ((WakeLan{"en0", "m", "i", 255}).to_json(), R"({"interface":"en0","mac":"m","ip":"i","prefix":255})");
    EXPECT_EQ(WakeLan::from_json(R"(["en0","m","i",255])"), (WakeLan{"en0", "m", "i", 255}));
}

TEST(ApiError, ReadsTheServiceSentence) {
    // A failed read never equals an ApiError, so each of these lines checks both that the text is
    // accepted and what it holds.
    EXPECT_EQ(ApiError::from_json(R"({"error":"Device not found."})"), ApiError{"Device not found."});
    EXPECT_EQ(ApiError::from_json(R"({"code":404,"error":"gone","detail":{"a":1}})"), ApiError{"gone"});
    EXPECT_EQ(ApiError::from_json(R"(["gone"])"), ApiError{"gone"});
    // Covers bodies that are not JSON at all, such as an empty one or a bare "Not Found", as well
    // as objects whose error is missing, null, of the wrong type or repeated. "[]" lacks the one
    // value that the array form needs.
    for (std::string_view text : {"", "Not Found", "{}", R"({"error":null})", R"({"error":1})",
                                   R"({"error":"a","error":"b"})", R"({"error":"a"} trailing)", "[]"}) {
        EXPECT_FALSE(ApiError::from_json(text)) << text;
    }
    EXPECT_EQ((ApiError{"x"}).to_json(), R"({"error":"x"})");
}
