/*
 * Checks the STUN code in both directions: messages built by its writers are compared with known
 * bytes, and raw or damaged bytes are decoded and their attributes read back. A message is built
 * in a set order: start_message, the attributes, then add_message_integrity, which adds no
 * attribute when its key is null. A malformed message fails in decode, while a malformed attribute
 * inside a sound message fails only when that attribute is read.
 */
#include "vd_turn/stun.hpp"

#include "hex.hpp"

#include <gtest/gtest.h>

namespace vd_turn::stun {
namespace {

using testing::bytes;
using testing::hex;
using testing::to_hex;

// A fixed ID in place of a random one makes each built message predictable byte for byte; it
// appears in the hex texts as 0102030405060708090a0b0c.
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

TEST(Stun, PadsValuesToFourBytes) {
    auto m = start_message(message_type(method::allocate, Class::Request), fixed_id);
    add_attribute(m, attr::username, "abcde");
    add_attribute(m, attr::realm, "r");
    // With a null key no MAC is added: the expected message ends with the padded REALM.
    add_message_integrity(m, nullptr);
    // The length 0x14 is 20: 4 + 8 bytes for USERNAME and 4 + 4 for REALM, padding counted and the
    // 20-byte header not. Each attribute's own length leaves the padding out, 5 and 1 here.
    EXPECT_EQ(to_hex(m), to_hex(hex("0003 0014 2112a442 0102030405060708090a0b0c"
                                    "0006 0005 6162636465 000000"
                                    "0014 0001 72 000000")));
    auto d = decode(m);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->attributes.size(), 2u);
    // Offsets count from the start of the message, so the first attribute sits right behind the
    // 20-byte header.
    EXPECT_EQ(d->attributes[0].offset, 20u);
    EXPECT_EQ(d->attributes[1].offset, 32u);  // 12 bytes after the first
    EXPECT_EQ(d->attributes[0].value.size(), 5u);
}

TEST(Stun, WritesTheLongTermKeyAndIntegrityAsTheRfcsSay) {
    // The long-term key is the MD5 hash of user, realm and password joined by colons, hence 16
    // bytes whatever their lengths.
    auto key = long_term_key("alice", "vorn.test", "s3cret");
    EXPECT_EQ(to_hex({key.begin(), key.end()}), "94b2e353bab056e7d0af032e877b77eb");

    auto m = start_message(message_type(method::allocate, Class::Request), fixed_id);
    // 17 is the IP protocol number of UDP; the three bytes after it are reserved.
    const std::uint8_t udp[4] = {17, 0, 0, 0};
    // Big-endian: 0x0258 is 600 seconds.
    const std::uint8_t lifetime_600[4] = {0, 0, 0x02, 0x58};
    add_attribute(m, attr::requested_transport, udp);
    add_attribute(m, attr::lifetime, lifetime_600);
    add_attribute(m, attr::username, "alice");
    add_attribute(m, attr::realm, "vorn.test");
    add_attribute(m, attr::nonce, "nonce-1");
    // Must come last, as the MAC covers what stands before it. The length field already counts the
    // 24 bytes of the MAC attribute: 8 + 8 + 12 + 16 + 12 + 24 = 80, or 0x50.
    add_message_integrity(m, &key);
    EXPECT_EQ(to_hex(m), to_hex(hex(allocate_with_integrity)));
}

TEST(Stun, ChecksMessageIntegrity) {
    auto key = long_term_key("alice", "vorn.test", "s3cret");
    auto good = hex(allocate_with_integrity);
    EXPECT_TRUE(verify_integrity(*decode(good), key));

    auto other_key = long_term_key("alice", "vorn.test", "wrong");
    EXPECT_FALSE(verify_integrity(*decode(good), other_key));

    auto tampered = good;
    // One flipped bit ahead of the MAC must fail the check; the MAC covers padding bytes as well
    // as values.
    tampered[47] ^= 1;  // inside LIFETIME
    EXPECT_FALSE(verify_integrity(*decode(tampered), key));

    // A FINGERPRINT after MESSAGE-INTEGRITY changes the length field but not the check.
    auto with_tail = good;
    for (auto b : hex("8028 0004 deadbeef")) with_tail.push_back(b);
    // 108 bytes less the 20-byte header is 88, which fits the low byte of the length field, so the
    // high byte can stay 0.
    with_tail[3] = static_cast<std::uint8_t>(with_tail.size() - 20);
    // The check has to work with the length as it stood when the MAC was made, 80 and not 88.
    EXPECT_TRUE(verify_integrity(*decode(with_tail), key));

    // No MESSAGE-INTEGRITY, or one of 19 or 21 bytes, fails.
    auto without = start_message(message_type(method::allocate, Class::Success), fixed_id);
    add_message_integrity(without, nullptr);
    EXPECT_FALSE(verify_integrity(*decode(without), key));
    // One byte either side of the 20 of an HMAC-SHA1. Padding brings the values to 20 and 24
    // bytes, so the message still decodes and it is the value's own length that must be refused.
    for (std::size_t size : {19u, 21u}) {
        auto m = start_message(message_type(method::allocate, Class::Success), fixed_id);
        add_attribute(m, attr::message_integrity, std::vector<std::uint8_t>(size, 0xAB));
        add_message_integrity(m, nullptr);
        EXPECT_FALSE(verify_integrity(*decode(m), key)) << size;
    }
}

TEST(Stun, DecodesOnlyWellFormedMessages) {
    // The cases below vary this message, whose 8 bytes of attributes match its length field. A
    // length of 0x0c claims 12 bytes where 8 follow; an attribute of 5 bytes needs 12 with header
    // and padding, more than the 8 declared, even though the datagram holds them.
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
    for (const auto& c : cases) EXPECT_EQ(decode(c.bytes).has_value(), c.decodes) << c.name;

    auto with_tail = hex(std::string{valid} + "ffff");
    auto m = decode(with_tail);
    EXPECT_EQ(m->method, method::allocate);
    EXPECT_EQ(m->cls, Class::Success);
    // The decoded length is that of the whole message, 20 + 8, not the field's 8; the two trailing
    // bytes are left out of it and of the bytes.
    EXPECT_EQ(m->length, 28u);
    EXPECT_EQ(m->bytes.size(), 28u);
    EXPECT_EQ(text_attribute(*m, attr::realm), "abc");
}

TEST(Stun, SplitsMessageTypesIntoMethodAndClass) {
    // The class sits in bits 4 and 8 of the type, with the method's bits spread around them. In
    // 0x03EF bit 8 is set and bit 4 clear, which is Success; closing the gaps in the rest gives
    // 0x0F + 0x70 + 0x80 = 0xFF.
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
        // Starts from the type in the table, not from message_type(), so splitting is checked
        // apart from joining.
        auto m = start_message(c.type, fixed_id);
        add_message_integrity(m, nullptr);
        auto d = decode(m);
        ASSERT_TRUE(d) << c.type;
        EXPECT_EQ(d->method, c.method) << c.type;
        EXPECT_EQ(d->cls, c.cls) << c.type;
    }
}

TEST(Stun, XorAddresses) {
    auto m = start_message(message_type(method::allocate, Class::Success), fixed_id);
    add_xor_address(m, attr::xor_mapped_address, *SocketAddress::parse("192.0.2.1:32853"));
    add_xor_address(m, attr::xor_relayed_address, *SocketAddress::parse("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));
    add_message_integrity(m, nullptr);
    // The IPv4 value as RFC 5769 shows it: port and address XOR the cookie.
    EXPECT_EQ(to_hex({m.begin() + 20, m.begin() + 32}), to_hex(hex("0020 0008 0001 a147 e112a643")));
    auto d = decode(m);
    EXPECT_EQ(xor_address_attribute(*d, attr::xor_mapped_address), SocketAddress::parse("192.0.2.1:32853"));
    EXPECT_EQ(xor_address_attribute(*d, attr::xor_relayed_address),
              SocketAddress::parse("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));
    EXPECT_EQ(xor_address_attribute(*d, attr::xor_peer_address), std::nullopt);

    // An IPv6 family with 4 address bytes, an unknown family, and an IPv4 address one byte short.
    // The message still decodes each time; the address alone reads as nullopt, just as an absent
    // one does.
    for (auto value : {"0002 a147 e112a643", "0003 a147 e112a643", "0001 a147 e112a6"}) {
        auto bad = start_message(message_type(method::data, Class::Indication), fixed_id);
        add_attribute(bad, attr::xor_peer_address, hex(value));
        add_message_integrity(bad, nullptr);
        EXPECT_EQ(xor_address_attribute(*decode(bad), attr::xor_peer_address), std::nullopt) << value;
    }
}

TEST(Stun, ReadsErrorCodesLifetimesAndTexts) {
    // The code is the third byte's class times 100 plus the fourth byte: 04 26 is 400 + 38 = 438.
    // In fc03 the low 3 bits of 0xfc are 4, giving 403. A value under 4 bytes has no code, broken
    // UTF-8 in the reason is replaced, and zero bytes at its end are dropped.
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
        ASSERT_EQ(e.has_value(), c.code.has_value()) << c.value;
        if (e) {
            EXPECT_EQ(e->code, *c.code) << c.value;
            EXPECT_EQ(e->reason, c.reason) << c.value;
        }
    }

    auto m = start_message(message_type(method::refresh, Class::Success), fixed_id);
    // 0x0e10 is 3600 seconds, an hour.
    add_attribute(m, attr::lifetime, hex("0000 0e10"));
    add_attribute(m, attr::nonce, bytes("n\xC3\xA9"));
    add_message_integrity(m, nullptr);
    auto d = decode(m);
    EXPECT_EQ(lifetime(*d), 3600u);
    EXPECT_EQ(text_attribute(*d, attr::nonce), "n\xC3\xA9");
    EXPECT_EQ(text_attribute(*d, attr::realm), std::nullopt);
}

TEST(Stun, ReplacesBrokenUtf8) {
    // A sequence that is cut short but valid so far becomes one replacement character (EF BF BD).
    // Where the second byte may not follow the first, each byte is replaced by itself: ED A0 80
    // gives three and F4 90 80 80 gives four.
    struct Case {
        // Some literals are split in two because a hex escape takes in every hex digit that
        // follows: "\x80b" would be read as one escape, not as a byte and the letter b.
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
}  // namespace vd_turn::stun
