#pragma once
// DTLS 1.2 for one association, over OpenSSL memory BIOs: datagrams in, the
// records OpenSSL writes out one datagram each. The peer's certificate is
// self-signed, so it is trusted only when its digest is one the offer's
// a=fingerprint lines name. DTLS-SRTP (RFC 5764) is negotiated alongside,
// and the exported keys are handed out for media.

#include "vd_base/time.hpp"
#include "vd_rtc/media_sink.hpp"
#include "vd_rtc/offer.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace vd_rtc {

// A fresh self-signed certificate and its key: ECDSA P-256 for us; RSA is
// what some hosts use, and the tests play such a host.
class DtlsCertificate {
public:
    enum class KeyType { EcdsaP256, Rsa2048 };
    static std::expected<std::shared_ptr<DtlsCertificate>, std::string> generate(KeyType type = KeyType::EcdsaP256);
    ~DtlsCertificate();
    DtlsCertificate(const DtlsCertificate&) = delete;
    DtlsCertificate& operator=(const DtlsCertificate&) = delete;

    X509* certificate() const { return cert_; }
    EVP_PKEY* key() const { return key_; }
    // "sha-256 AB:CD:..." as a=fingerprint carries it.
    const std::string& fingerprint() const { return fingerprint_; }

private:
    DtlsCertificate() = default;
    X509* cert_ = nullptr;
    EVP_PKEY* key_ = nullptr;
    std::string fingerprint_;
};

class DtlsTransport {
public:
    DtlsTransport(std::shared_ptr<DtlsCertificate> certificate, bool client, std::vector<Fingerprint> remote);
    ~DtlsTransport();
    DtlsTransport(const DtlsTransport&) = delete;
    DtlsTransport& operator=(const DtlsTransport&) = delete;

    // The client sends its first flight; the server only gets ready.
    std::expected<void, std::string> start(vd_base::Instant now);
    bool started() const { return started_; }
    std::expected<void, std::string> handle_datagram(vd_base::Instant now, std::span<const std::uint8_t> datagram);
    std::expected<void, std::string> handle_timeout(vd_base::Instant now);
    std::optional<vd_base::Instant> next_timeout() const { return timer_; }
    // The check round trip of the path, when one was measured: the first
    // retransmission waits three of them (never under 50 ms), 100 ms without.
    void set_round_trip(std::optional<vd_base::Duration> round_trip) { round_trip_ = round_trip; }
    // Whether a flight of ours waits for the host's answer.
    bool flight_out() const { return !connected_ && !flight_.empty(); }
    // Sends the flight that waits once more, now: the host was not listening
    // when it went out (its ICE had not come up) or it left on another path.
    void resend_flight(vd_base::Instant now);

    std::optional<std::vector<std::uint8_t>> poll_datagram();
    // Decrypted application records (SCTP packets), oldest first.
    std::optional<std::vector<std::uint8_t>> poll_application();
    std::expected<void, std::string> send_application(std::span<const std::uint8_t> data);

    bool connected() const { return connected_; }
    bool closed() const { return closed_; }
    // After the handshake, when the host agreed to DTLS-SRTP.
    const std::optional<SrtpKeys>& srtp_keys() const { return srtp_keys_; }

private:
    static int write_callback(BIO* bio, const char* data, int size);
    static int verify_callback(void* store, void* self);
    static unsigned timer_callback(SSL* ssl, unsigned previous_us);
    // The context and connection, made before the handshake starts; a failure waits for start.
    void prepare();
    vd_base::Duration first_timeout() const;
    std::expected<void, std::string> advance(vd_base::Instant now);
    std::expected<void, std::string> after_handshake();
    void update_timer(vd_base::Instant now);
    std::string failure(std::string_view what, int code);

    std::shared_ptr<DtlsCertificate> certificate_;
    bool client_;
    std::vector<Fingerprint> remote_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;
    std::deque<std::vector<std::uint8_t>> out_;
    std::deque<std::vector<std::uint8_t>> application_;
    std::optional<vd_base::Instant> timer_;
    std::optional<vd_base::Duration> round_trip_;
    // The flight that waits, as it went out, and the time-out before it goes again.
    std::vector<std::vector<std::uint8_t>> flight_;
    bool recording_flight_ = false;
    bool timer_restarted_ = false;
    vd_base::Duration retransmit_after_{};
    int resends_ = 0;
    std::optional<SrtpKeys> srtp_keys_;
    bool started_ = false;
    bool connected_ = false;
    bool closed_ = false;
    bool fingerprint_mismatch_ = false;
    std::optional<std::string> failed_;
};

}  // namespace vd_rtc
