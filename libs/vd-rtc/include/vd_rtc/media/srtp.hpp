#pragma once
// SRTP and SRTCP (RFC 3711, RFC 7714) over libsrtp2, keyed from DTLS-SRTP
// (RFC 5764): the DTLS layer exports `keying_material_size` bytes with the
// label kSrtpExporterLabel and the negotiated profile, and one session holds
// both directions: the remote side's keys to unprotect what arrives and ours
// to protect what we send.

#include "vd_rtc/media/rtp_packet.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd_rtc::media {

inline constexpr std::string_view kSrtpExporterLabel = "EXTRACTOR-dtls_srtp";

// The values are the DTLS-SRTP protection profile ids of the use_srtp extension.
enum class SrtpProfile : std::uint16_t {
    Aes128CmSha1_80 = 0x0001,
    AeadAes128Gcm = 0x0007,
};

// Our side of the DTLS handshake: the client's keys come first in the exported material.
enum class DtlsRole { Client, Server };

enum class SrtpError {
    Malformed,        // too short or not RTP/RTCP
    Replayed,         // a packet index already seen, or one too old for the window
    Unauthenticated,  // the tag does not check out (wrong key or altered bytes)
    Failed,           // anything else libsrtp reports
};

std::string_view srtp_error_text(SrtpError error);

std::optional<SrtpProfile> srtp_profile_from_id(std::uint16_t id);
// "AES128_CM_SHA1_80", "AEAD_AES_128_GCM": the names SDP and logs use.
std::string_view srtp_profile_name(SrtpProfile profile);

// libsrtp's one-time set-up, which runs every cipher's self-test (tens of
// milliseconds); the first SrtpSession::create does it when nothing did
// before. Safe from any thread; a second caller waits for the first.
void prepare_srtp();
bool srtp_prepared();

class SrtpSession {
public:
    // Bytes to export from DTLS: two master keys and two master salts.
    static std::size_t keying_material_size(SrtpProfile profile);

    static std::expected<SrtpSession, std::string> create(SrtpProfile profile, DtlsRole role, Bytes keying_material);
    // From master keys already split by role, each the key followed by the salt.
    static std::expected<SrtpSession, std::string> create(SrtpProfile profile, Bytes local_master, Bytes remote_master);

    SrtpProfile profile() const { return profile_; }

    // Each gives the plain packet. Unprotecting works in a buffer of the session's own, which the
    // result views until the next call.
    std::expected<Bytes, SrtpError> unprotect_rtp(Bytes packet);
    std::expected<Bytes, SrtpError> unprotect_rtcp(Bytes packet);
    std::expected<std::vector<std::uint8_t>, SrtpError> protect_rtp(Bytes packet);
    std::expected<std::vector<std::uint8_t>, SrtpError> protect_rtcp(Bytes packet);

private:
    struct Context;
    struct Free {
        void operator()(Context* context) const;
    };
    SrtpSession(SrtpProfile profile, std::unique_ptr<Context, Free> inbound, std::unique_ptr<Context, Free> outbound);

    SrtpProfile profile_;
    std::unique_ptr<Context, Free> inbound_;
    std::unique_ptr<Context, Free> outbound_;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace vd_rtc::media
