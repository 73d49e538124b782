/*
 * Checks the STUN codec against fixed byte strings and by round trips. Expected messages are
 * written as spaced hex and compared as hex text, so a failure shows the bytes that differ. Most
 * tests build a message with start_message and the add functions, decode it and then query the
 * result; the published samples also go the other way, from wire bytes to fields and back to a
 * signature. Decoded messages borrow their input, so wherever one is kept, its bytes are held in a
 * named variable.
 */
#include "vd_stun/stun.hpp"

#include "vd_testsupport/hex.hpp"

#include <gtest/gtest.h>

namespace vd_stun {
namespace {

using vd_testsupport::bytes;
using vd_testsupport::hex;
using vd_testsupport::to_hex;
using vd_net::SocketAddress;

// Distinct, ascending bytes, so a misplaced or reordered transaction ID shows up in the expected
// hex.
const TransactionId fixed_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// An authenticated Allocate request, with the MAC worked out independently
// (Python's hmac and hashlib) for alice / vorn.test / s3cret and nonce "nonce-1".
const char* const allocate_with_integrity =
    "0003 0050 2112a442 0102030405060708090a0b0c"
    "0019 0004 11000000"
    "000d 0004 00000258"
    "0006 0005 616c696365 000000"
    "0014 0009 766f726e2e74657374 000000"
    "0015 0007 6e6f6e63652d31 00"
    "0008 0014 44b5aa70fc9e250ef495884095541c797052552c";

// Both values need three bytes of padding. The attribute lengths stay 5 and 1, while the message
// length counts the padding: 12 + 8 = 20, or 0x14.
TEST(Stun, PadsValuesToFourBytes) {
    auto m = start_message(message_type(method::allocate, Class::Request), fixed_id);
    add_attribute(m, attr::username, "abcde");
    add_attribute(m, attr::realm, "r");
    // With a null key this adds nothing, as the expected bytes confirm.
    add_message_integrity(m, nullptr);
    EXPECT_EQ(to_hex(m), to_hex(hex("0003 0014 2112a442 0102030405060708090a0b0c"
                                    "0006 0005 6162636465 000000"
                                    "0014 0001 72 000000")));
    auto d = decode(m);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->attributes.size(), 2u);
    // Offsets count from the start of the message and point at the attribute's header, not its
    // value.
    EXPECT_EQ(d->attributes[0].offset, 20u);
    EXPECT_EQ(d->attributes[1].offset, 32u);  // 12 bytes after the first
    EXPECT_EQ(d->attributes[0].value.size(), 5u);
}

// The key is checked on its own first, so that a failure in key derivation can be told apart from
// one in framing or in the MAC.
TEST(Stun, WritesTheLongTermKeyAndIntegrityAsTheRfcsSay) {
    auto key = long_term_key("alice", "vorn.test", "s3cret");
    EXPECT_EQ(to_hex({key.begin(), key.end()}), "94b2e353bab056e7d0af032e877b77eb");

    auto m = start_message(message_type(method::allocate, Class::Request), fixed_id);
    // The protocol number takes the first byte; the other three are zero.
    const std::uint8_t udp[4] = {17, 0, 0, 0};
    // 600 as a big-endian number: 0x0258 is 2 * 256 + 88.
    const std::uint8_t lifetime_600[4] = {0, 0, 0x02, 0x58};
    // The order of these calls is part of the expected result, because attributes are written in
    // call order and the MAC covers them all.
    add_attribute(m, attr::requested_transport, udp);
    add_attribute(m, attr::lifetime, lifetime_600);
    add_attribute(m, attr::username, "alice");
    add_attribute(m, attr::realm, "vorn.test");
    add_attribute(m, attr::nonce, "nonce-1");
    add_message_integrity(m, &key);
    EXPECT_EQ(to_hex(m), to_hex(hex(allocate_with_integrity)));
}

TEST(Stun, ChecksMessageIntegrity) {
    auto key = long_term_key("alice", "vorn.test", "s3cret");
    auto good = hex(allocate_with_integrity);
    EXPECT_TRUE(verify_integrity(*decode(good), key));

    // Only the credential differs, which changes the whole MD5 key while the message stays the
    // same.
    auto other_key = long_term_key("alice", "vorn.test", "wrong");
    EXPECT_FALSE(verify_integrity(*decode(good), other_key));

    auto tampered = good;
    tampered[47] ^= 1;  // inside LIFETIME
    EXPECT_FALSE(verify_integrity(*decode(tampered), key));

    // A FINGERPRINT after MESSAGE-INTEGRITY changes the length field but not the check.
    auto with_tail = good;
    // The header length grows from 80 to 88. verify_integrity puts 80 back for the MAC, from the
    // attribute's offset: 76 - 20 + 24.
    add_fingerprint(with_tail);
    ASSERT_TRUE(decode(with_tail));
    EXPECT_TRUE(verify_integrity(*decode(with_tail), key));

    // No MESSAGE-INTEGRITY, or one of 19 or 21 bytes, fails.
    auto without = start_message(message_type(method::allocate, Class::Success), fixed_id);
    add_message_integrity(without, nullptr);
    EXPECT_FALSE(verify_integrity(*decode(without), key));
    // Padding brings these values to 20 and 24 bytes, so both messages decode; it is the size test
    // in verify_integrity that turns them down.
    for (std::size_t size : {19u, 21u}) {
        auto m = start_message(message_type(method::allocate, Class::Success), fixed_id);
        add_attribute(m, attr::message_integrity, std::vector<std::uint8_t>(size, 0xAB));
        add_message_integrity(m, nullptr);
        EXPECT_FALSE(verify_integrity(*decode(m), key)) << size;
    }
}

// The sample messages of RFC 5769: what the codec reads from them, and that
// the MESSAGE-INTEGRITY and FINGERPRINT it writes over the same bytes are theirs.
struct Sample {
    const char* name;
    const char* hex;
    // A vector, because it holds either the bytes of a password of any length or a 16-byte
    // long-term key.
    std::vector<std::uint8_t> key;
};

// Copies the bytes, since short_term_key returns only a view of its argument.
std::vector<std::uint8_t> key_bytes(std::string_view password) {
    auto k = short_term_key(password);
    return {k.begin(), k.end()};
}

std::vector<std::uint8_t> rfc5769_long_term_key() {
    // USERNAME U+30DE U+30C8 U+30EA U+30C3 U+30AF U+30B9, the password
    // "The<U+00AD>M<U+00AA>tr<U+2168>" after SASLprep: "TheMatrIX".
    auto key = long_term_key("\xE3\x83\x9E\xE3\x83\x88\xE3\x83\xAA\xE3\x83\x83\xE3\x82\xAF\xE3\x82\xB9",
                             "example.org", "TheMatrIX");
    return {key.begin(), key.end()};
}

// The first three are signed with a password and end in a fingerprint; the last uses a long-term
// key and ends with its MAC. The test below picks entries by index, so their order matters.
const Sample rfc5769_samples[] = {
    {"request",
     "0001 0058 2112a442 b7e7a701bc34d686fa87dfae"
     "8022 0010 5354554e2074657374 20636c69656e74"
     "0024 0004 6e0001ff"
     "8029 0008 932ff9b151263b36"
     "0006 0009 6576746a3a68367659 202020"
     "0008 0014 9aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a2"
     "8028 0004 e57a3bcf",
     key_bytes("VOkJxbRl1RmTxUk/WvJxBt")},
    {"IPv4 response",
     "0101 003c 2112a442 b7e7a701bc34d686fa87dfae"
     "8022 000b 7465737420766563746f72 20"
     "0020 0008 0001a147e112a643"
     "0008 0014 2b91f599fd9e90c38c7489f92af9ba53f06be7d7"
     "8028 0004 c07d4c96",
     key_bytes("VOkJxbRl1RmTxUk/WvJxBt")},
    {"IPv6 response",
     "0101 0048 2112a442 b7e7a701bc34d686fa87dfae"
     "8022 000b 7465737420766563746f72 20"
     "0020 0014 0002a1470113a9faa5d3f179bc25f4b5bed2b9d9"
     "0008 0014 a382954e4be67bf11784c97c8292c275bfe3ed41"
     "8028 0004 c8fb0b4c",
     key_bytes("VOkJxbRl1RmTxUk/WvJxBt")},
    {"long-term request",
     "0001 0060 2112a442 78ad3433c6ad72c029da412e"
     "0006 0012 e3839ee38388e383aae38383e382afe382b9 0000"
     "0015 001c 662f2f3439396b39353464364f4c33346f4c394653547679363473 41"
     "0014 000b 6578616d706c652e6f7267 00"
     "0008 0014 f67024656dd64a3e02b8e0712e85c9a28ca89666",
     rfc5769_long_term_key()},
};

TEST(Stun, ReadsAndSignsTheRfc5769Samples) {
    for (const auto& sample : rfc5769_samples) {
        // Must outlive m, whose attributes point into it.
        const auto wire = hex(sample.hex);
        auto m = decode(wire);
        ASSERT_TRUE(m) << sample.name;
        EXPECT_TRUE(verify_integrity(*m, sample.key)) << sample.name;
        // One flipped bit in the key has to be enough to fail the check.
        auto wrong = sample.key;
        wrong.back() ^= 1;
        EXPECT_FALSE(verify_integrity(*m, wrong)) << sample.name;

        // Our MESSAGE-INTEGRITY (and FINGERPRINT) over the bytes before theirs.
        const auto* integrity = m->find(attr::message_integrity);
        ASSERT_NE(integrity, nullptr) << sample.name;
        // The bytes are copied rather than rebuilt, because some samples pad with 0x20 where
        // add_attribute writes zeros, and padding is covered by the MAC. The copied header still
        // states the full length; signing overwrites it.
        std::vector<std::uint8_t> ours(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(integrity->offset));
        add_message_integrity(ours, sample.key);
        // The long-term sample has no fingerprint, so adding one would make the result longer than
        // the original.
        if (m->find(attr::fingerprint) != nullptr) add_fingerprint(ours);
        EXPECT_EQ(to_hex(ours), to_hex(wire)) << sample.name;
    }

    // A decoded message borrows its bytes: they stay alive while it is read.
    const auto request_wire = hex(rfc5769_samples[0].hex);
    const auto v4_wire = hex(rfc5769_samples[1].hex);
    const auto v6_wire = hex(rfc5769_samples[2].hex);
    const auto long_term_wire = hex(rfc5769_samples[3].hex);
    auto request = *decode(request_wire);
    EXPECT_EQ(request.method, method::binding);
    EXPECT_EQ(request.cls, Class::Request);
    EXPECT_EQ(text_attribute(request, attr::username), "evtj:h6vY");
    // Exactly four bytes, as u32_attribute demands; the two attributes read next need exactly
    // eight.
    EXPECT_EQ(u32_attribute(request, attr::priority), 0x6e0001ffu);
    EXPECT_EQ(u64_attribute(request, attr::ice_controlled), 0x932ff9b151263b36u);
    // The two ICE roles are separate attribute types, so a request carrying one must not answer
    // for the other.
    EXPECT_EQ(u64_attribute(request, attr::ice_controlling), std::nullopt);
    // The value's e112a643 XOR the cookie 2112a442 is c0000201, which is 192.0.2.1.
    EXPECT_EQ(xor_address_attribute(*decode(v4_wire), attr::xor_mapped_address),
              vd_net::SocketAddress::parse("192.0.2.1:32853"));
    // Past its first four bytes an IPv6 address is masked with the transaction ID, so this also
    // shows that the ID is read properly. The first four give 0113a9fa XOR 2112a442 = 20010db8.
    EXPECT_EQ(xor_address_attribute(*decode(v6_wire), attr::xor_mapped_address),
              vd_net::SocketAddress::parse("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));
    auto long_term = *decode(long_term_wire);
    EXPECT_EQ(text_attribute(long_term, attr::realm), "example.org");
    EXPECT_EQ(text_attribute(long_term, attr::nonce), "f//499k954d6OL34oL9FSTvy64sA");
}

TEST(Stun, RefusesAWrongOrMisplacedFingerprintAndHidesWhatFollowsTheIntegrity) {
    const auto wire = hex(rfc5769_samples[0].hex);
    ASSERT_TRUE(is_message(wire));
    // Neither change touches a length field, so the framing still holds and the refusal comes from
    // comparing the CRC. The value of the first attribute starts at byte 24.
    for (std::size_t at : {std::size_t{25}, wire.size() - 1}) {  // inside SOFTWARE, inside the CRC
        auto bad = wire;
        bad[at] ^= 0x01;
        EXPECT_FALSE(decode(bad)) << at;
    }
    // A valid FINGERPRINT that is not last.
    auto m = start_message(message_type(method::binding, Class::Request), fixed_id);
    add_fingerprint(m);
    ASSERT_TRUE(decode(m));
    // add_attribute corrects the message length, so only the position is at fault: the fingerprint
    // ends at byte 28, but the message now ends at 36.
    add_attribute(m, attr::software, "x");
    EXPECT_FALSE(decode(m));

    // USE-CANDIDATE slipped in after a signed request is not read.
    const std::string password = "pass";
    // Built in the order that matters here: signature, unsigned extra, then a fingerprint that
    // covers both. The message therefore decodes, and its MAC still holds.
    auto signed_check = start_message(message_type(method::binding, Class::Request), fixed_id);
    add_attribute(signed_check, attr::username, "a:b");
    add_message_integrity(signed_check, short_term_key(password));
    add_attribute(signed_check, attr::use_candidate, std::span<const std::uint8_t>{});
    add_fingerprint(signed_check);
    auto d = decode(signed_check);
    ASSERT_TRUE(d);
    EXPECT_TRUE(verify_integrity(*d, short_term_key(password)));
    // Left out although its framing is valid, because it comes after the MAC; the fingerprint in
    // the same position is still reported.
    EXPECT_EQ(d->find(attr::use_candidate), nullptr);
    EXPECT_NE(d->find(attr::fingerprint), nullptr);
}

// The error attribute shows the split of the code: 487 becomes 4 and 0x57, which is 87. Its length
// 0x11 is those 4 bytes plus the 13 of the reason, and three more bytes of padding follow.
TEST(Stun, WritesNumbersAndErrorCodes) {
    auto m = start_message(message_type(method::binding, Class::Error), fixed_id);
    add_u32(m, attr::priority, 0x6e0001ff);
    add_u64(m, attr::ice_controlling, 0x0102030405060708);
    add_error_code(m, 487, "Role Conflict");
    EXPECT_EQ(to_hex(m), to_hex(hex("0111 002c 2112a442 0102030405060708090a0b0c"
                                    "0024 0004 6e0001ff"
                                    "802a 0008 0102030405060708"
                                    "0009 0011 00000457 526f6c6520436f6e666c696374 000000")));
    auto d = decode(m);
    ASSERT_TRUE(d);
    EXPECT_EQ(u32_attribute(*d, attr::priority), 0x6e0001ffu);
    EXPECT_EQ(u64_attribute(*d, attr::ice_controlling), 0x0102030405060708u);
    EXPECT_EQ(u32_attribute(*d, attr::ice_controlling), std::nullopt);  // 8 bytes are no 32-bit number
    // The hundreds digit and the remainder are joined again: 4 * 100 + 87.
    EXPECT_EQ(error_code(*d)->code, 487);
    EXPECT_EQ(error_code(*d)->reason, "Role Conflict");
    // The header still promises 44 bytes of body, but only 40 are left.
    EXPECT_FALSE(is_message(std::span{m}.first(m.size() - 4)));
}

TEST(Stun, DecodesOnlyWellFormedMessages) {
    // The body of 8 is a 4-byte attribute header, three letters and one byte of padding. Several
    // cases below are variations of this message.
    auto valid = "0103 0008 2112a442 0102030405060708090a0b0c 0014 0003 616263 00";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool decodes;
    } cases[] = {
        {"valid", hex(valid), true},
        {"trailing bytes ignored", hex(std::string{valid} + "ffff"), true},
        {"first byte 0x04", hex("0403 0000 2112a442 0102030405060708090a0b0c"), false},
        {"first byte 0x40 (ChannelData)", hex("4003 0000 2112a442 0102030405060708090a0b0c"), false},
        {"other cookie", hex("0103 0000 2112a443 0102030405060708090a0b0c"), false},
        {"length not a multiple of 4", hex("0103 0006 2112a442 0102030405060708090a0b0c 0014 0002 6162"), false},
        {"length past the datagram", hex("0103 000c 2112a442 0102030405060708090a0b0c 0014 0003 616263 00"), false},
        {"attribute past the length", hex("0103 0008 2112a442 0102030405060708090a0b0c 0014 0005 6162636465 000000"),
         false},
        {"empty value", hex("0103 0004 2112a442 0102030405060708090a0b0c 0014 0000"), true},
        {"short", hex("0103 0000 2112a442 01020304050607"), false},
        {"empty", {}, false},
    };
    // In the case of an attribute past the length, the datagram does contain all five value bytes.
    // Only the message length of 8 rules them out, as it leaves room for 4 after the attribute
    // header.
    for (const auto& c : cases) EXPECT_EQ(decode(c.bytes).has_value(), c.decodes) << c.name;

    // Held in a variable because m borrows from it until the end of the test.
    auto with_tail = hex(std::string{valid} + "ffff");
    auto m = decode(with_tail);
    EXPECT_EQ(m->method, method::allocate);
    EXPECT_EQ(m->cls, Class::Success);
    // The header's 20 and the body's 8; the two extra bytes of the 30 are not counted.
    EXPECT_EQ(m->length, 28u);
    EXPECT_EQ(m->bytes.size(), 28u);
    EXPECT_EQ(text_attribute(*m, attr::realm), "abc");
}

TEST(Stun, SplitsMessageTypesIntoMethodAndClass) {
    // The last row exercises the spreading of the method bits: 0x00FF splits into 0x0F, which
    // stays, 0x70, which becomes 0xE0, and 0x80, which becomes 0x200. Success adds 0x100, for
    // 0x03EF in all.
    struct Case {
        std::uint16_t type, method;
        Class cls;
    } cases[] = {
        {0x0003, method::allocate, Class::Request},   {0x0103, method::allocate, Class::Success},
        {0x0113, method::allocate, Class::Error},     {0x0016, method::send, Class::Indication},
        {0x0017, method::data, Class::Indication},    {0x0109, method::channel_bind, Class::Success},
        {0x03EF, 0x00FF, Class::Success},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_type(c.method, c.cls), c.type);
        // A header without attributes is already a complete message, which is all this round trip
        // needs.
        auto m = start_message(c.type, fixed_id);
        add_message_integrity(m, nullptr);
        auto d = decode(m);
        ASSERT_TRUE(d) << c.type;
        EXPECT_EQ(d->method, c.method) << c.type;
        EXPECT_EQ(d->cls, c.cls) << c.type;
    }
}

// Puts both address families into one message, so each must be found by its own attribute type and
// unmasked with its own width.
TEST(Stun, XorAddresses) {
    auto m = start_message(message_type(method::allocate, Class::Success), fixed_id);
    add_xor_address(m, attr::xor_mapped_address, *vd_net::SocketAddress::parse("192.0.2.1:32853"));
    add_xor_address(m, attr::xor_relayed_address, *vd_net::SocketAddress::parse("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));
    add_message_integrity(m, nullptr);
    // The IPv4 value as RFC 5769 shows it: port and address XOR the cookie.
    EXPECT_EQ(to_hex({m.begin() + 20, m.begin() + 32}), to_hex(hex("0020 0008 0001 a147 e112a643")));
    auto d = decode(m);
    EXPECT_EQ(xor_address_attribute(*d, attr::xor_mapped_address), vd_net::SocketAddress::parse("192.0.2.1:32853"));
    EXPECT_EQ(xor_address_attribute(*d, attr::xor_relayed_address),
              vd_net::SocketAddress::parse("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));
    // An attribute that was never added gives nullopt.
    EXPECT_EQ(xor_address_attribute(*d, attr::xor_peer_address), std::nullopt);

    // Values that frame properly but hold no usable address: the IPv6 family with only four
    // address bytes, an unknown family 3, and an IPv4 value of 7 bytes where 8 are needed.
    for (auto value : {"0002 a147 e112a643", "0003 a147 e112a643", "0001 a147 e112a6"}) {
        auto bad = start_message(message_type(method::data, Class::Indication), fixed_id);
        add_attribute(bad, attr::xor_peer_address, hex(value));
        add_message_integrity(bad, nullptr);
        EXPECT_EQ(xor_address_attribute(*decode(bad), attr::xor_peer_address), std::nullopt) << value;
    }
}

TEST(Stun, ReadsErrorCodesLifetimesAndTexts) {
    // Each value is the full attribute: two zero bytes, the hundreds, the remainder in hex, then
    // the reason. 0426 therefore means 4 and 38, or 438. A class byte of 0xfc keeps only its low
    // bits, 4, and three bytes are too few for any code.
    struct Case {
        const char* value;
        std::optional<std::uint16_t> code;
        std::string reason;
    } cases[] = {
        {"0000 0401 556e617574686f72697a6564", 401, "Unauthorized"},
        {"0000 0426 5374616c65204e6f6e6365", 438, "Stale Nonce"},
        {"0000 fc03", 403, ""},  // only the low 3 bits of the class byte count
        {"0000 04", std::nullopt, ""},
        {"0000 0401 41ff42", 401, "A\xEF\xBF\xBD" "B"},
        {"0000 0425 496e76616c696420616c6c6f636174696f6e 0000", 437, "Invalid allocation"},  // coturn's padding
    };
    for (const auto& c : cases) {
        auto m = start_message(message_type(method::allocate, Class::Error), fixed_id);
        add_attribute(m, attr::error_code, hex(c.value));
        add_message_integrity(m, nullptr);
        auto e = error_code(*decode(m));
        // Stops the test on a mismatch, so the code in the table is read only when both sides have
        // one.
        ASSERT_EQ(e.has_value(), c.code.has_value()) << c.value;
        if (e) {
            EXPECT_EQ(e->code, *c.code) << c.value;
            EXPECT_EQ(e->reason, c.reason) << c.value;
        }
    }

    auto m = start_message(message_type(method::refresh, Class::Success), fixed_id);
    // 0x0e10 is 3600.
    add_attribute(m, attr::lifetime, hex("0000 0e10"));
    add_attribute(m, attr::nonce, bytes("n\xC3\xA9"));
    add_message_integrity(m, nullptr);
    auto d = decode(m);
    EXPECT_EQ(lifetime(*d), 3600u);
    EXPECT_EQ(text_attribute(*d, attr::nonce), "n\xC3\xA9");
    EXPECT_EQ(text_attribute(*d, attr::realm), std::nullopt);
}

// A sequence that is valid so far but cut short becomes one U+FFFD. Bytes that can't form a
// sequence are replaced one by one, so ED A0 80 gives three.
TEST(Stun, ReplacesBrokenUtf8) {
    // Some literals are split in two because a hex escape takes in every hex digit after it: \x80
    // directly followed by b would be read as one longer escape.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\x80" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},  // a cut sequence is one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(bytes(c.in)), c.out) << c.in;
}

}  // namespace
}  // namespace vd_stun
