/*
 * Encrypts and decrypts RTP and RTCP through a pair of libsrtp sessions, one per direction. The
 * DTLS form of create cuts the exported keying material into a local and a remote master and
 * passes them to the second form, which starts the library once per process and builds both
 * sessions. Unprotect calls work in scratch_, shared by RTP and RTCP, so a returned view lasts
 * until the next unprotect call on that object. Protect calls return a buffer of their own.
 */
#include "vd_rtc/media/srtp.hpp"

#include "srtp_crypto.hpp"
#include "vd_base/log.hpp"

#include <openssl/crypto.h>
#include <srtp2/srtp.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <fmt/format.h>
#include <mutex>

namespace vd_rtc::media {

// Holds the libsrtp session for one direction; a null session means there is nothing for Free to
// deallocate.
struct SrtpSession::Context {
    srtp_t session = nullptr;
};

void SrtpSession::Free::operator()(Context* context) const {
    if (context->session) srtp_dealloc(context->session);
    delete context;
}

namespace {

struct Sizes {
    std::size_t key, salt;
};

// Counter mode takes a 16-byte key and a 14-byte salt, GCM a 16-byte key and a 12-byte salt. The
// zeros after the switch cover a value outside the enumeration.
Sizes sizes(SrtpProfile profile) {
    switch (profile) {
        case SrtpProfile::Aes128CmSha1_80: return {SRTP_AES_128_KEY_LEN, SRTP_SALT_LEN};
        case SrtpProfile::AeadAes128Gcm: return {SRTP_AES_128_KEY_LEN, SRTP_AEAD_SALT_LEN};
    }
    return {0, 0};
}

// Says that initialisation has been attempted, not that it succeeded: it is set whatever srtp_init
// returned.
std::atomic<bool> prepared{false};

srtp_err_status_t init_once() {
    // libsrtp's global set-up is not thread-safe; sessions on different threads share it.
    static std::once_flag once;
    // Written inside call_once and read after it, which orders the two across threads. Later
    // callers get the stored result of the first attempt.
    static srtp_err_status_t status = srtp_err_status_ok;
    std::call_once(once, [] {
        status = srtp_init();
        // A failed replacement just logs a warning and leaves status as it was, so sessions can
        // still be created.
        if (status == srtp_err_status_ok && !detail::install_openssl_crypto())
            vd_base::log::warn("vd_rtc::media", "srtp: OpenSSL ciphers failed their self-test; using libsrtp's own");
        // Pairs with the acquire load in srtp_prepared, so a thread that sees true also sees the
        // finished set-up.
        prepared.store(true, std::memory_order_release);
    });
    return status;
}

// Keeps replays apart from authentication failures because the receiver counts them separately; a
// packet too old for the window is treated as a replay too.
SrtpError error_of(srtp_err_status_t status) {
    switch (status) {
        case srtp_err_status_replay_fail:
        case srtp_err_status_replay_old:
        case srtp_err_status_pkt_idx_old: return SrtpError::Replayed;
        case srtp_err_status_auth_fail: return SrtpError::Unauthenticated;
        case srtp_err_status_bad_param:
        case srtp_err_status_parse_err: return SrtpError::Malformed;
        default: return SrtpError::Failed;
    }
}

// Large enough that a burst of reordered packets or a late retransmission is not taken for a replay.
constexpr unsigned long kReplayWindow = 1024;

}  // namespace

// The status can be dropped here because create calls init_once again and reports the stored
// failure.
void prepare_srtp() { (void)init_once(); }

bool srtp_prepared() { return prepared.load(std::memory_order_acquire); }

std::string_view srtp_error_text(SrtpError error) {
    switch (error) {
        case SrtpError::Malformed: return "malformed packet";
        case SrtpError::Replayed: return "replayed packet";
        case SrtpError::Unauthenticated: return "authentication failed";
        case SrtpError::Failed: return "SRTP failure";
    }
    return "SRTP failure";
}

// Maps the protection profile number negotiated in the DTLS handshake; nullopt means a profile
// this code has no sizes or policy for.
std::optional<SrtpProfile> srtp_profile_from_id(std::uint16_t id) {
    switch (id) {
        case 0x0001: return SrtpProfile::Aes128CmSha1_80;
        case 0x0007: return SrtpProfile::AeadAes128Gcm;
        default: return std::nullopt;
    }
}

std::string_view srtp_profile_name(SrtpProfile profile) {
    return profile == SrtpProfile::AeadAes128Gcm ? "AEAD_AES_128_GCM" : "AES128_CM_SHA1_80";
}

// Two keys and two salts: 2 * (16 + 14) = 60 bytes for counter mode, 2 * (16 + 12) = 56 for GCM.
std::size_t SrtpSession::keying_material_size(SrtpProfile profile) {
    const auto s = sizes(profile);
    return 2 * (s.key + s.salt);
}

SrtpSession::SrtpSession(SrtpProfile profile, std::unique_ptr<Context, Free> inbound,
                         std::unique_ptr<Context, Free> outbound)
    : profile_(profile), inbound_(std::move(inbound)), outbound_(std::move(outbound)) {}

// Splits DTLS keying material by role. The size check comes first because the subspans below rely
// on the exact length.
std::expected<SrtpSession, std::string> SrtpSession::create(SrtpProfile profile, DtlsRole role, Bytes material) {
    const auto s = sizes(profile);
    if (material.size() != keying_material_size(profile))
        return std::unexpected(fmt::format("SRTP keying material of {} bytes, {} expected", material.size(),
                                           keying_material_size(profile)));
    // client key | server key | client salt | server salt (RFC 5764 4.2).
    auto master = [&](bool client) {
        std::vector<std::uint8_t> key;
        // For counter mode the client's key is bytes 0 to 15 and its salt 32 to 45; the server's
        // are 16 to 31 and 46 to 59. Each master is key then salt, the form libsrtp expects.
        const auto k = material.subspan(client ? 0 : s.key, s.key);
        const auto salt = material.subspan(2 * s.key + (client ? 0 : s.salt), s.salt);
        key.insert(key.end(), k.begin(), k.end());
        key.insert(key.end(), salt.begin(), salt.end());
        return key;
    };
    const bool we_are_client = role == DtlsRole::Client;
    // We encrypt with the keys of our own role and decrypt with the peer's. Swapping them would
    // make every packet fail authentication.
    auto local = master(we_are_client);
    auto remote = master(!we_are_client);
    auto session = create(profile, local, remote);
    // The wipe must follow create, which reads these vectors through spans; it runs whether or not
    // create succeeded.
    OPENSSL_cleanse(local.data(), local.size());
    OPENSSL_cleanse(remote.data(), remote.size());
    return session;
}

std::expected<SrtpSession, std::string> SrtpSession::create(SrtpProfile profile, Bytes local_master,
                                                            Bytes remote_master) {
    const auto s = sizes(profile);
    if (local_master.size() != s.key + s.salt || remote_master.size() != s.key + s.salt)
        return std::unexpected(fmt::format("SRTP master keys of {} and {} bytes, {} expected", local_master.size(),
                                           remote_master.size(), s.key + s.salt));
    // The library must be initialised before srtp_create is called below.
    if (auto status = init_once(); status != srtp_err_status_ok)
        return std::unexpected(fmt::format("SRTP library start failed ({})", static_cast<int>(status)));

    // Builds the session for one direction, with the same cipher suite for RTP and RTCP.
    auto make = [&](Bytes master, srtp_ssrc_type_t direction)
        -> std::expected<std::unique_ptr<Context, Free>, std::string> {
        srtp_policy_t policy;
        // Clears the fields not set below, among them the link to a next policy, which srtp_create
        // would otherwise follow.
        std::memset(&policy, 0, sizeof policy);
        if (profile == SrtpProfile::AeadAes128Gcm) {
            srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
            srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
        } else {
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        }
        // A wildcard direction lets one session serve any SSRC, so a source that appears later
        // needs no new key set-up.
        policy.ssrc.type = direction;
        // libsrtp copies the key into its session and never writes through this pointer.
        policy.key = const_cast<unsigned char*>(master.data());
        policy.window_size = kReplayWindow;
        policy.allow_repeat_tx = 1;  // retransmissions outside RTX reuse their index
        std::unique_ptr<Context, Free> context(new Context);
        if (auto status = srtp_create(&context->session, &policy); status != srtp_err_status_ok) {
            // Keeps the deleter from deallocating a session that was not created.
            context->session = nullptr;
            return std::unexpected(fmt::format("SRTP session set-up failed ({})", static_cast<int>(status)));
        }
        return context;
    };
    auto inbound = make(remote_master, ssrc_any_inbound);
    if (!inbound) return std::unexpected(inbound.error());
    auto outbound = make(local_master, ssrc_any_outbound);
    if (!outbound) return std::unexpected(outbound.error());
    return SrtpSession(profile, std::move(*inbound), std::move(*outbound));
}

// Decrypts a copy, since libsrtp works in place and the input is read-only. The 12-byte minimum is
// the fixed RTP header, and the upper limit lets the size fit the int that libsrtp takes.
std::expected<Bytes, SrtpError> SrtpSession::unprotect_rtp(Bytes packet) {
    if (packet.size() < 12 || packet.size() > INT_MAX) return std::unexpected(SrtpError::Malformed);
    scratch_.assign(packet.begin(), packet.end());
    int length = static_cast<int>(scratch_.size());
    // On success libsrtp has lowered length to exclude the authentication tag, so the view covers
    // just the plain packet.
    if (auto status = srtp_unprotect(inbound_->session, scratch_.data(), &length); status != srtp_err_status_ok)
        return std::unexpected(error_of(status));
    return Bytes(scratch_.data(), static_cast<std::size_t>(length));
}

std::expected<Bytes, SrtpError> SrtpSession::unprotect_rtcp(Bytes packet) {
    // Eight bytes are the RTCP header and sender SSRC, the part that SRTCP leaves unencrypted.
    if (packet.size() < 8 || packet.size() > INT_MAX) return std::unexpected(SrtpError::Malformed);
    scratch_.assign(packet.begin(), packet.end());
    int length = static_cast<int>(scratch_.size());
    if (auto status = srtp_unprotect_rtcp(inbound_->session, scratch_.data(), &length); status != srtp_err_status_ok)
        return std::unexpected(error_of(status));
    return Bytes(scratch_.data(), static_cast<std::size_t>(length));
}

std::expected<std::vector<std::uint8_t>, SrtpError> SrtpSession::protect_rtp(Bytes packet) {
    // Halving the limit leaves room for the trailer without overflowing the int length.
    if (packet.size() < 12 || packet.size() > INT_MAX / 2) return std::unexpected(SrtpError::Malformed);
    // Allocates the largest trailer up front because libsrtp appends in place; the resize below
    // cuts the buffer to the length it reports.
    std::vector<std::uint8_t> out(packet.size() + SRTP_MAX_TRAILER_LEN);
    std::memcpy(out.data(), packet.data(), packet.size());
    int length = static_cast<int>(packet.size());
    if (auto status = srtp_protect(outbound_->session, out.data(), &length); status != srtp_err_status_ok)
        return std::unexpected(error_of(status));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::expected<std::vector<std::uint8_t>, SrtpError> SrtpSession::protect_rtcp(Bytes packet) {
    if (packet.size() < 8 || packet.size() > INT_MAX / 2) return std::unexpected(SrtpError::Malformed);
    // The four extra bytes hold the word SRTCP adds with the encryption flag and packet index,
    // besides the tag.
    std::vector<std::uint8_t> out(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
    std::memcpy(out.data(), packet.data(), packet.size());
    int length = static_cast<int>(packet.size());
    if (auto status = srtp_protect_rtcp(outbound_->session, out.data(), &length); status != srtp_err_status_ok)
        return std::unexpected(error_of(status));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace vd_rtc::media
