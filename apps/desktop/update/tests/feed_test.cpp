// The feed's rules on their own: reading, the choice of a release, its
// self-agreement, the installer's name and the checks of downloaded bytes.

#include "vd_launcher/update/feed.hpp"

#include <vd_base/base64.hpp>
#include <vd_crypto/sha256.hpp>

#include <gtest/gtest.h>

#include <sodium.h>

namespace VornDesktop::updater {
namespace {

// Used both to build addresses and to check them, so the two agree unless a case changes one.
constexpr std::string_view origin = "https://vorndesktop.com";

// A feed whose address fits its version. Whether the build fits is up to the caller, and size,
// hash and signature stay at their defaults, which the choice and consistency rules don't look at.
Feed release(std::string version, std::int64_t build) {
    Feed f;
    f.version = version;
    f.build = build;
    f.url = expected_download_url(origin, version);
    return f;
}

// Covers both forms a feed may have. In the object a null minimum reads as absent and the unknown
// "extra" is skipped.
TEST(UpdateFeed, reads_an_object_or_an_array_and_refuses_what_is_not_one_feed) {
    auto object = parse_feed(
        R"({"version":"0.6.28","build":28,"url":"u","sha256":"ab","size":5,"signature":"s","minimumSystemVersion":null,"extra":[1]} )");
    // ASSERT rather than EXPECT, because the lines after it dereference the result.
    ASSERT_TRUE(object) << object.error().display();
    EXPECT_EQ(object->build, 28);
    EXPECT_EQ(object->size, 5u);
    EXPECT_FALSE(object->minimum_system_version);
    // The same fields by position: the seventh value is the minimum system version, and the
    // optional commit after it may be left out.
    auto array = parse_feed(R"(["0.6.28",28,"u","ab",5,"s","6.1"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->minimum_system_version, "6.1");

    for (std::string_view bad : {
             R"({"version":"0.6.28","build":28,"url":"u","sha256":"ab","size":5})",             // no signature
             R"({"version":"0.6.28","build":28,"url":"u","sha256":"ab","size":-5,"signature":"s"})",  // size unsigned
             R"({"version":"0.6.28","build":2.5,"url":"u","sha256":"ab","size":5,"signature":"s"})",
             R"(["0.6.28",28,"u","ab",5,"s",null,null,"one too many"])",
             R"(["0.6.28",28,"u","ab",5,"s"] [])",
             "",
         }) {
        auto r = parse_feed(bad);
        ASSERT_FALSE(r) << bad;
        // Whatever was wrong with the text, the user sees the same prefix; the wording after it is
        // left open.
        EXPECT_TRUE(r.error().display().starts_with("bad update feed: ")) << r.error().display();
    }
}

// Each row is judged with 27 as the running build.
TEST(UpdateFeed, offers_only_a_newer_build_that_fits_the_system) {
    struct Case {
        std::int64_t build;
        std::optional<std::string> minimum;
        SystemVersion system;
        bool offered;
    };
    // The minimum "10.0" is filled up to 10.0.0, so 10.0.19045 passes. "none.at.all" contains no
    // number and asks for 0.0.0, and "-1" gives a minimum of -1.0.0, which 0.0.0 is above.
    const Case cases[] = {
        {28, std::nullopt, {6, 1, 0}, true},
        {27, std::nullopt, {6, 1, 0}, false},  // the running build
        {3, std::nullopt, {6, 1, 0}, false},
        {0, std::nullopt, {6, 1, 0}, false},
        {1'000'000'000, std::nullopt, {6, 1, 0}, false},
        {999'999'999, std::nullopt, {6, 1, 0}, true},
        {28, "10.0.22000", {10, 0, 19045}, false},
        {28, "10.0.22000", {10, 0, 22000}, true},
        {28, "10.0", {10, 0, 19045}, true},
        {28, "none.at.all", {0, 0, 0}, true},
        {28, "6.x.2.9", {6, 2, 9}, true},  // "x" is skipped: the minimum is 6.2.9
        {28, "6.x.2.9", {6, 2, 8}, false},
        {28, "-1", {0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        auto f = release("0.6.28", c.build);
        f.minimum_system_version = c.minimum;
        // The row's values are printed on a failure, as the loop gives no other hint which case it
        // was.
        EXPECT_EQ(choose_release(f, 27, c.system).has_value(), c.offered)
            << c.build << " " << c.minimum.value_or("-") << " on " << c.system.major << "." << c.system.minor << "."
            << c.system.build;
    }
    // The build is the third number, 0; the 13 after the dash and the 64 in the architecture are
    // not reached.
    EXPECT_EQ(system_version_of("6.1.0-13-amd64").build, 0);
    EXPECT_EQ(system_version_of("6.1.0-13-amd64").minor, 1);
    EXPECT_EQ(system_version_of("7.3").major, 7);
}

// The rows built by release() alone have a fitting address, so they turn on the version and build;
// the with_url rows have a good version and build and turn on the address.
TEST(UpdateFeed, a_release_must_agree_with_its_address_and_build) {
    struct Case {
        Feed feed;
        bool consistent;
    };
    auto with_url = [](Feed f, std::string url) {
        f.url = std::move(url);
        return f;
    };
    // "0.6.+28" passes because one plus is allowed before a part. "0.6" with build 6 has two parts
    // instead of three, and "0..28" has an empty one.
    const Case cases[] = {
        {release("0.6.28", 28), true},
        {release("0.6.+28", 28), true},
        {release("0.6.28", 29), false},
        {release("0.6", 6), false},
        {release("0..28", 28), false},
        {release("0.6.4294967324", 28), false},  // past 32 bits, though its low bits are 28
        {with_url(release("0.6.28", 28), "https://elsewhere.com/download/linux/0.6.28/VornDesktop-0.6.28-setup"), false},
        {with_url(release("0.6.28", 28), "https://vorndesktop.com/download/linux/0.6.28/Other-0.6.28-setup"), false},
        {with_url(release("0.6.28", 28), "https://vorndesktop.com/download/windows/0.6.28/VornDesktop-0.6.28-setup.exe"),
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(release_is_consistent(c.feed, origin), c.consistent) << c.feed.url;
}

// Each address whose last part isn't an acceptable name falls back to the build, 28.
TEST(UpdateFeed, the_installer_is_named_from_its_address_or_its_build) {
    struct Case {
        std::string url, name;
    };
    // In order, the fallbacks come from a leading dot, a space, an empty name after the last
    // slash, 101 characters (95 and the 6 of "-setup") where 100 are allowed, and a missing
    // suffix.
    const Case cases[] = {
        {"https://h/download/linux/0.6.28/VornDesktop-0.6.28-setup", "VornDesktop-0.6.28-setup"},
        {"https://h/a/VornDesktop-0.6.28-setup?x=1#y", "VornDesktop-0.6.28-setup"},
        {"https://h/a/.hidden-setup", "VornDesktop-28-setup"},
        {"https://h/a/bad name-setup", "VornDesktop-28-setup"},
        {"https://h/a/../../etc-setup/", "VornDesktop-28-setup"},
        {"https://h/a/" + std::string(95, 'a') + "-setup", "VornDesktop-28-setup"},
        {"https://h/a/VornDesktop.exe", "VornDesktop-28-setup"},
    };
    for (const auto& c : cases) {
        Feed f = release("0.6.28", 28);
        f.url = c.url;
        EXPECT_EQ(installer_name(f), c.name) << c.url;
    }
    Feed f = release("0.6.28", 28);
    f.url = "http://vorndesktop.com/x";
    EXPECT_EQ(require_https(f).error().display(), "bad update feed: update URL must be https: http://vorndesktop.com/x");
    // The scheme with no host is exactly 8 characters, and require_https asks for more.
    f.url = "https://";
    EXPECT_FALSE(require_https(f));
}

// Starts from a feed that is accepted and then breaks one thing at a time, so each message shows
// which check refused.
TEST(UpdateFeed, downloaded_bytes_need_the_size_the_hash_and_a_strict_signature) {
    // sodium_init gives 0 the first time, 1 when it was already done and -1 on failure, so both 0
    // and 1 are fine.
    ASSERT_GE(sodium_init(), 0);
    PublicKey pk{};
    std::array<std::uint8_t, 64> sk{};
    crypto_sign_keypair(pk.data(), sk.data());
    // The four bytes that is_installer looks for and three more, 7 in all.
    const std::vector<std::uint8_t> bytes{0x7f, 'E', 'L', 'F', 1, 2, 3};
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, bytes.data(), bytes.size(), sk.data());

    Feed good = release("0.6.28", 28);
    good.size = bytes.size();
    good.sha256 = vd_crypto::sha256_hex(bytes);
    for (char& c : good.sha256) c = static_cast<char>(std::toupper(c));  // capitals match too
    good.signature = vd_base::base64::encode(sig);
    EXPECT_TRUE(verify_update_download(bytes, good, pk));

    // Edits a copy of the good feed, so the cases don't affect each other. "accepted" can't be
    // mistaken for an error text and shows up plainly if a check lets something through.
    auto changed = [&](auto edit) {
        Feed f = good;
        edit(f);
        auto r = verify_update_download(bytes, f, pk);
        return r ? std::string{"accepted"} : r.error().display();
    };
    EXPECT_EQ(changed([](Feed& f) { f.size += 1; }), "update rejected: size 7, feed says 8");
    // Replaces the first digit by one that is sure to differ, whatever the hash of this run begins
    // with.
    EXPECT_EQ(changed([](Feed& f) { f.sha256[0] = f.sha256[0] == 'A' ? 'B' : 'A'; }), "update rejected: SHA-256 mismatch");
    EXPECT_EQ(changed([](Feed& f) { f.signature.pop_back(); }), "update rejected: bad signature");
    // 63 bytes are valid base64 but one short of an Ed25519 signature.
    EXPECT_EQ(changed([&](Feed& f) { f.signature = vd_base::base64::encode(std::span(sig).first(63)); }),
              "update rejected: bad signature");

    // A small-order key with R = identity and S = 0 "verifies" every message
    // under the lenient rules.
    PublicKey identity{};
    // The identity point is encoded as a 1 followed by zeros. With it as key and as R, and S = 0,
    // both sides of the signature equation are the identity for whatever message is hashed.
    identity[0] = 1;
    std::array<std::uint8_t, 64> forged{};
    forged[0] = 1;
    // Size and hash still fit the bytes, so the refusal has to come from the signature check.
    Feed f = good;
    f.signature = vd_base::base64::encode(forged);
    EXPECT_EQ(verify_update_download(bytes, f, identity).error().display(), "update rejected: bad signature");

    EXPECT_TRUE(is_installer(bytes));
    EXPECT_FALSE(is_installer(std::vector<std::uint8_t>{'M', 'Z', 0, 0}));
    // The right beginning, but three bytes are too few to compare four.
    EXPECT_FALSE(is_installer(std::vector<std::uint8_t>{0x7f, 'E', 'L'}));
}

}  // namespace
}  // namespace VornDesktop::updater
