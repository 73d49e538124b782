/*
 * Runs DTLS 1.2 through OpenSSL without a socket or clock of its own: the caller passes in
 * datagrams and the time, and fetches output with the poll methods. Input goes through a memory
 * BIO, output through a custom BIO that queues each write. advance drives the handshake and later
 * reads application data; after_handshake derives the SRTP keys in between. start must come first,
 * as datagrams before it are dropped. Fatal handshake and read errors stay in failed_, which later
 * datagram, time-out and send calls return.
 */
#include "dtls.hpp"
#include "vd_base/random.hpp"

#include "vd_base/log.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include <algorithm>

namespace vd_rtc {

namespace {

using vd_base::Instant;

constexpr std::string_view log_target = "vd_rtc::dtls";
// Room for IP, UDP and a TURN channel header inside a 1280-byte path.
constexpr long dtls_mtu = 1200;
// The first retransmission waits a few round trips of the path, within
// reason on loopback and while none is known; then it doubles up to
// OpenSSL's own ceiling, and the handshake gives up after as many time-outs
// as OpenSSL allows.
constexpr vd_base::Duration retransmit_floor = std::chrono::milliseconds{50};
constexpr vd_base::Duration retransmit_unknown = std::chrono::milliseconds{100};
// Caps the doubling: from 100 ms the waits run 200 ms, 400 ms and so on to 51.2 s, then stay at 60
// s.
constexpr vd_base::Duration retransmit_ceiling = std::chrono::seconds{60};
constexpr int round_trips_before_retransmit = 3;
// Applies to the copies handle_timeout sends itself; the thirteenth attempt in one flight fails
// the handshake instead.
constexpr int max_retransmissions = 12;

// Takes the oldest queued error, usually the root cause, and clears the rest so that they do not
// show up in a later message.
std::string openssl_error() {
    char buffer[256] = {};
    unsigned long code = ERR_get_error();
    if (code == 0) return "no detail";
    ERR_error_string_n(code, buffer, sizeof buffer);
    ERR_clear_error();
    return buffer;
}

// Names are matched exactly, in lower case. An unknown one gives null, and verify_callback then
// skips that fingerprint.
const EVP_MD* digest_named(std::string_view algorithm) {
    if (algorithm == "sha-256") return EVP_sha256();
    if (algorithm == "sha-384") return EVP_sha384();
    if (algorithm == "sha-512") return EVP_sha512();
    if (algorithm == "sha-224") return EVP_sha224();
    if (algorithm == "sha-1") return EVP_sha1();
    return nullptr;
}

BIO_METHOD* write_method(int (*write)(BIO*, const char*, int)) {
    // Built by the first call and shared by every transport of the process. It therefore holds
    // nothing of a single transport; the write function finds its own through the BIO's data
    // pointer.
    static BIO_METHOD* method = [&] {
        auto* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vd-rtc datagrams");
        BIO_meth_set_write(m, write);
        BIO_meth_set_ctrl(m, [](BIO*, int cmd, long, void*) -> long {
            // Each write is one record; nothing is ever pending, flushing is free.
            return cmd == BIO_CTRL_FLUSH ? 1 : 0;
        });
        BIO_meth_set_create(m, [](BIO* bio) {
            // OpenSSL refuses to read or write on a BIO whose init flag is not set.
            BIO_set_init(bio, 1);
            return 1;
        });
        // The data pointer is borrowed from the transport, so there is nothing to free.
        BIO_meth_set_destroy(m, [](BIO*) { return 1; });
        return m;
    }();
    return method;
}

}  // namespace

std::expected<std::shared_ptr<DtlsCertificate>, std::string> DtlsCertificate::generate(KeyType type) {
    ERR_clear_error();
    // Owned from the start, so an early return below frees whatever has been made so far.
    std::shared_ptr<DtlsCertificate> c{new DtlsCertificate};
    c->key_ = type == KeyType::EcdsaP256 ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048);
    if (!c->key_) return std::unexpected("certificate key: " + openssl_error());
    c->cert_ = X509_new();
    if (!c->cert_) return std::unexpected("certificate: " + openssl_error());
    // The field counts from zero: 2 means X.509 version 3.
    X509_set_version(c->cert_, 2);
    const auto serial = vd_base::random_value<std::uint64_t>();
    // The shift clears the top bit, which leaves a 63-bit serial that fits in eight bytes as a
    // positive number.
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(c->cert_), serial >> 1);
    // A day back for clocks that disagree; a month ahead is more than any session.
    X509_gmtime_adj(X509_getm_notBefore(c->cert_), -86400);
    X509_gmtime_adj(X509_getm_notAfter(c->cert_), 30L * 86400);
    X509_NAME* name = X509_get_subject_name(c->cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vd-rtc"), -1, -1, 0);
    // Issuer and subject are the same: the certificate is self-signed, and the host knows it by
    // the fingerprint in the SDP.
    X509_set_issuer_name(c->cert_, name);
    X509_set_pubkey(c->cert_, c->key_);
    if (X509_sign(c->cert_, c->key_, EVP_sha256()) == 0) return std::unexpected("certificate signature: " + openssl_error());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    // The digest covers the signature too, so it can be taken only after signing; a later change
    // to the certificate would make the fingerprint wrong.
    X509_digest(c->cert_, EVP_sha256(), digest, &size);
    c->fingerprint_ = "sha-256 ";
    for (unsigned i = 0; i < size; ++i) c->fingerprint_ += fmt::format("{}{:02X}", i ? ":" : "", digest[i]);
    return c;
}

DtlsCertificate::~DtlsCertificate() {
    // Both calls accept null, as they must for a certificate that generate gave up on halfway.
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

DtlsTransport::DtlsTransport(std::shared_ptr<DtlsCertificate> certificate, bool client, std::vector<Fingerprint> remote)
    : certificate_(std::move(certificate)), client_(client), remote_(std::move(remote)) {
    // OpenSSL's first context of a process loads its providers (milliseconds):
    // made with the answer, it is ready when the first check succeeds.
    prepare();
}

DtlsTransport::~DtlsTransport() {
    if (ssl_) SSL_free(ssl_);  // frees both BIOs
    if (ctx_) SSL_CTX_free(ctx_);
}

int DtlsTransport::write_callback(BIO* bio, const char* data, int size) {
    auto* self = static_cast<DtlsTransport*>(BIO_get_data(bio));
    // One write becomes one datagram. The queue takes it whole, so OpenSSL never sees a blocked or
    // partial write.
    self->out_.emplace_back(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + size);
    // During the handshake a copy is kept as well, so that the flight can be sent again without
    // OpenSSL.
    if (self->recording_flight_ && !self->connected_) self->flight_.push_back(self->out_.back());
    return size;
}

vd_base::Duration DtlsTransport::first_timeout() const {
    if (!round_trip_) return retransmit_unknown;
    // A round trip of 40 ms gives 120 ms; one of 5 ms would give 15 ms and is raised to the 50 ms
    // floor.
    return std::max(retransmit_floor, *round_trip_ * round_trips_before_retransmit);
}

// OpenSSL asks for the time-out when a flight starts (previous 0) and each
// time it ran out. The same durations set the timer on the session's clock.
unsigned DtlsTransport::timer_callback(SSL* ssl, unsigned previous_us) {
    auto* self = static_cast<DtlsTransport*>(SSL_get_app_data(ssl));
    if (previous_us == 0) {
        // A new flight: what OpenSSL writes next is it, until it is answered.
        self->flight_.clear();
        self->recording_flight_ = true;
        self->resends_ = 0;
        self->retransmit_after_ = self->first_timeout();
    } else {
        // A retransmission of the flight already held.
        self->recording_flight_ = false;
        self->retransmit_after_ = std::min(self->retransmit_after_ * 2, retransmit_ceiling);
    }
    // Makes update_timer set a fresh deadline even though one may be running.
    self->timer_restarted_ = true;
    return static_cast<unsigned>(std::chrono::duration_cast<std::chrono::microseconds>(self->retransmit_after_).count());
}

// Takes the place of OpenSSL's chain check, which a self-signed certificate would not pass. One
// matching fingerprint is enough; if none matches, or none uses a known digest, the handshake
// fails.
int DtlsTransport::verify_callback(void* store, void* arg) {
    auto* self = static_cast<DtlsTransport*>(arg);
    X509* cert = X509_STORE_CTX_get0_cert(static_cast<X509_STORE_CTX*>(store));
    if (!cert) return 0;
    for (const auto& f : self->remote_) {
        const EVP_MD* md = digest_named(f.algorithm);
        if (!md) continue;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned size = 0;
        // The length is compared first, so a fingerprint cut short cannot match on its leading
        // bytes.
        if (X509_digest(cert, md, digest, &size) == 1 && size == f.digest.size() &&
            std::equal(f.digest.begin(), f.digest.end(), digest))
            return 1;
    }
    // Remembered so that failure can name the cause instead of a general OpenSSL error.
    self->fingerprint_mismatch_ = true;
    return 0;
}

// Runs in the constructor, which returns no error, so a failure is left in failed_ for start to
// report.
void DtlsTransport::prepare() {
    ERR_clear_error();
    ctx_ = SSL_CTX_new(DTLS_method());
    if (!ctx_) {
        failed_ = "DTLS: " + openssl_error();
        return;
    }
    SSL_CTX_set_min_proto_version(ctx_, DTLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, DTLS1_2_VERSION);
    SSL_CTX_use_certificate(ctx_, certificate_->certificate());
    SSL_CTX_use_PrivateKey(ctx_, certificate_->key());
    // In the server role the first flag asks the host for a certificate and the second fails the
    // handshake if it sends none. Without them there would be nothing to hold against the
    // fingerprint.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_cert_verify_callback(
        ctx_, [](X509_STORE_CTX* store, void* arg) { return verify_callback(store, arg); }, this);
    SSL_CTX_set_read_ahead(ctx_, 1);
    // SSL_CTX_set_tlsext_use_srtp returns 0 on success.
    if (SSL_CTX_set_tlsext_use_srtp(ctx_, "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80") != 0) {
        failed_ = "DTLS-SRTP: " + openssl_error();
        return;
    }
    ssl_ = SSL_new(ctx_);
    if (!ssl_) {
        failed_ = "DTLS: " + openssl_error();
        return;
    }
    in_ = BIO_new(BIO_s_mem());
    // An empty memory BIO then reports "try again" rather than end of file, which OpenSSL would
    // take for a lost connection.
    BIO_set_mem_eof_return(in_, -1);
    BIO* out = BIO_new(write_method(&DtlsTransport::write_callback));
    // write_callback reads this pointer on its first write, so it has to be set before the
    // handshake starts.
    BIO_set_data(out, this);
    // Hands both BIOs to ssl_, which frees them; in_ is only borrowed from here on.
    SSL_set_bio(ssl_, in_, out);
    // timer_callback finds the transport through this pointer.
    SSL_set_app_data(ssl_, this);
    DTLS_set_timer_cb(ssl_, &DtlsTransport::timer_callback);
    // The custom BIO cannot answer a question about the path's MTU, so asking is turned off and
    // the size is set by hand.
    SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
    SSL_set_mtu(ssl_, dtls_mtu);
    DTLS_set_link_mtu(ssl_, dtls_mtu);
    if (client_) SSL_set_connect_state(ssl_);
    else SSL_set_accept_state(ssl_);
}

std::expected<void, std::string> DtlsTransport::start(Instant now) {
    if (started_) return {};
    started_ = true;
    if (failed_) return std::unexpected(*failed_);
    // The client speaks first, so its opening flight is queued here; the server has nothing to
    // send until a datagram comes in.
    if (client_) return advance(now);
    return {};
}

std::string DtlsTransport::failure(std::string_view what, int code) {
    if (fingerprint_mismatch_) return "DTLS: the host's certificate does not match the fingerprint in its offer";
    return fmt::format("DTLS: {} failed ({}): {}", what, code, openssl_error());
}

std::expected<void, std::string> DtlsTransport::advance(Instant now) {
    // SSL_get_error also looks at the thread's error queue, where a stale entry from elsewhere
    // would turn a plain wait into a failure.
    ERR_clear_error();
    if (!connected_) {
        int r = SSL_do_handshake(ssl_);
        if (r == 1) {
            if (auto ok = after_handshake(); !ok) return ok;
        } else {
            int code = SSL_get_error(ssl_, r);
            // Wanting more input is the normal state between flights, not an error.
            if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
                failed_ = failure("handshake", code);
                return std::unexpected(*failed_);
            }
        }
    }
    // Not an else: the datagram that completes the handshake may also carry application data,
    // which is read in the same call.
    if (connected_) {
        // A DTLS record holds at most 16384 bytes of plain text, so one read never cuts a record
        // in two.
        std::uint8_t buffer[16384];
        while (true) {
            int r = SSL_read(ssl_, buffer, sizeof buffer);
            if (r > 0) {
                application_.emplace_back(buffer, buffer + r);
                continue;
            }
            int code = SSL_get_error(ssl_, r);
            if (code == SSL_ERROR_ZERO_RETURN) {
                vd_base::log::debug(log_target, "the host closed DTLS");
                // Not reported as an error; from now on send_application refuses to write.
                closed_ = true;
            } else if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
                // A record that does not decrypt is dropped by OpenSSL itself; anything else ends the association.
                failed_ = failure("read", code);
                return std::unexpected(*failed_);
            }
            break;
        }
    }
    update_timer(now);
    return {};
}

std::expected<void, std::string> DtlsTransport::after_handshake() {
    connected_ = true;
    flight_.clear();
    // Without a profile the call still succeeds: srtp_keys_ stays empty and the connection carries
    // application data only.
    const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(ssl_);
    if (!profile) {
        vd_base::log::debug(log_target, "the host did not take DTLS-SRTP");
        return {};
    }
    // Both profiles use a 16-byte key; the salt is 14 or 12 bytes, so the exported block is 60 or
    // 56 bytes long.
    std::size_t key = 16;
    std::size_t salt = 0;
    SrtpProfile which;
    if (profile->id == SRTP_AES128_CM_SHA1_80) {
        salt = 14;
        which = SrtpProfile::Aes128CmSha1_80;
    } else if (profile->id == SRTP_AEAD_AES_128_GCM) {
        salt = 12;
        which = SrtpProfile::AeadAes128Gcm;
    } else {
        failed_ = "DTLS-SRTP: the host chose a profile that was not offered";
        return std::unexpected(*failed_);
    }
    std::vector<std::uint8_t> material(2 * (key + salt));
    static constexpr char label[] = "EXTRACTOR-dtls_srtp";
    // The label goes in without its terminating zero, and no context is given. Both sides must do
    // the same or their keys differ.
    if (SSL_export_keying_material(ssl_, material.data(), material.size(), label, sizeof label - 1, nullptr, 0, 0) != 1) {
        failed_ = "DTLS-SRTP: key export failed: " + openssl_error();
        return std::unexpected(*failed_);
    }
    // RFC 5764 4.2: client key, server key, client salt, server salt.
    auto part = [&](std::size_t key_at, std::size_t salt_at) {
        std::vector<std::uint8_t> v(material.begin() + static_cast<std::ptrdiff_t>(key_at),
                                    material.begin() + static_cast<std::ptrdiff_t>(key_at + key));
        v.insert(v.end(), material.begin() + static_cast<std::ptrdiff_t>(salt_at),
                 material.begin() + static_cast<std::ptrdiff_t>(salt_at + salt));
        return v;
    };
    // With a 14-byte salt the client takes bytes 0-15 and 32-45, the server 16-31 and 46-59. Each
    // result is a key followed by its salt.
    auto client = part(0, 2 * key);
    auto server = part(key, 2 * key + salt);
    // Our own role's key comes first and the host's second, so the two swap with client_.
    srtp_keys_ = SrtpKeys{which, client_ ? client : server, client_ ? server : client};
    OPENSSL_cleanse(material.data(), material.size());
    return {};
}

void DtlsTransport::update_timer(Instant now) {
    timeval left{};
    // OpenSSL is asked only whether a timer runs. The time it reports is not used, because the
    // deadline follows the caller's clock.
    if (connected_ || DTLSv1_get_timeout(ssl_, &left) != 1) {
        // Nothing waits for an answer: the host's flight came in.
        timer_.reset();
        if (!connected_) flight_.clear();
    } else if (timer_restarted_ || !timer_) {
        // A running timer keeps its deadline unless a flight started or was repeated; otherwise
        // each incoming datagram would push the retransmission back.
        timer_ = now + retransmit_after_;
    }
    timer_restarted_ = false;
}

// An early extra copy of the current flight. It neither doubles the time-out nor counts towards
// max_retransmissions.
void DtlsTransport::resend_flight(Instant now) {
    if (!flight_out() || failed_) return;
    vd_base::log::debug(log_target, "sending the flight again at once ({} datagrams)", flight_.size());
    for (const auto& d : flight_) out_.push_back(d);
    // A host that was not listening yet gets its next copy a whole time-out later.
    timer_ = now + retransmit_after_;
}

std::expected<void, std::string> DtlsTransport::handle_datagram(Instant now, std::span<const std::uint8_t> datagram) {
    if (failed_) return std::unexpected(*failed_);
    if (!started_) return {};
    // A memory BIO keeps no datagram boundaries, so one datagram goes in at a time and advance
    // consumes it before the next.
    BIO_write(in_, datagram.data(), static_cast<int>(datagram.size()));
    auto result = advance(now);
    // Leftovers of a datagram OpenSSL did not take (a broken record) must not join the next one.
    BIO_reset(in_);
    return result;
}

std::expected<void, std::string> DtlsTransport::handle_timeout(Instant now) {
    if (failed_) return std::unexpected(*failed_);
    if (!started_ || connected_ || !timer_ || *timer_ > now) return {};
    ERR_clear_error();
    // Cleared first, so that afterwards it tells whether OpenSSL ran timer_callback and so handled
    // the time-out itself.
    timer_restarted_ = false;
    if (DTLSv1_handle_timeout(ssl_) < 0) {
        failed_ = failure("handshake retransmission", SSL_get_error(ssl_, -1));
        return std::unexpected(*failed_);
    }
    if (!timer_restarted_) {
        // OpenSSL reads its own clock, which may lag the one passed in (a
        // test's); the flight as it went out is sent again in its place.
        if (++resends_ > max_retransmissions) {
            failed_ = "DTLS: the host did not answer the handshake";
            return std::unexpected(*failed_);
        }
        for (const auto& d : flight_) out_.push_back(d);
        // The same doubling timer_callback would have done.
        retransmit_after_ = std::min(retransmit_after_ * 2, retransmit_ceiling);
        timer_restarted_ = true;
    }
    // Comes last, as it turns the new duration into a deadline and clears the flag.
    update_timer(now);
    return {};
}

std::optional<std::vector<std::uint8_t>> DtlsTransport::poll_datagram() {
    if (out_.empty()) return std::nullopt;
    auto d = std::move(out_.front());
    out_.pop_front();
    return d;
}

std::optional<std::vector<std::uint8_t>> DtlsTransport::poll_application() {
    if (application_.empty()) return std::nullopt;
    auto d = std::move(application_.front());
    application_.pop_front();
    return d;
}

std::expected<void, std::string> DtlsTransport::send_application(std::span<const std::uint8_t> data) {
    if (failed_) return std::unexpected(*failed_);
    if (!connected_ || closed_) return std::unexpected("DTLS is not connected");
    ERR_clear_error();
    // The encrypted record reaches out_ through write_callback during this call, ready for
    // poll_datagram. An error here goes to the caller and is not kept in failed_.
    int r = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
    if (r <= 0) return std::unexpected(failure("write", SSL_get_error(ssl_, r)));
    return {};
}

}  // namespace vd_rtc
