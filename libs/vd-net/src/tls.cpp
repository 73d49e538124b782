/*
 * Runs a TLS client over a TCP stream, with OpenSSL seeing only two memory buffers and never the
 * socket. Incoming bytes go from the socket through fill into rbio, where SSL_read takes them;
 * outgoing records go from wbio through drain_records into `out`, and flush sends them. So SSL
 * calls that may produce records are followed by a drain, and a wish for more input is met by fill
 * and another try. OpenSSL's per-thread error queue is cleared before these calls, because
 * SSL_get_error consults it and an old entry would look like a new failure.
 */
#include "vd_net/tls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <vector>

namespace vd_net {
namespace {

// Encrypted output beyond this makes a non-blocking write wait for the socket
// instead of growing the buffer without bound.
constexpr std::size_t kMaxPending = 256 * 1024;
// Plain bytes taken by one write: a few records' worth.
constexpr std::size_t kMaxChunk = 64 * 1024;
constexpr std::size_t kReadChunk = 32 * 1024;

std::string openssl_errors() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text.empty() ? std::string{"unknown TLS error"} : text;
}

Error tls_error(std::string text) { return Error::make(ErrorKind::Tls, std::move(text)); }

struct CtxDeleter {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, CtxDeleter>;

std::expected<CtxPtr, Error> new_context(const std::optional<std::string>& extra_root_pem) {
    CtxPtr ctx{SSL_CTX_new(TLS_client_method())};
    if (!ctx) return std::unexpected(tls_error(openssl_errors()));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
    // No system roots at all still leaves the extra root usable.
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) ERR_clear_error();
    if (extra_root_pem) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio{
            BIO_new_mem_buf(extra_root_pem->data(), static_cast<int>(extra_root_pem->size())), BIO_free};
        X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
        int added = 0;
        while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            // The store takes its own reference, so ours is dropped right after.
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
            ++added;
        }
        ERR_clear_error();  // the end of the text reads as a "no start line" error
        if (added == 0) return std::unexpected(Error::make(ErrorKind::InvalidInput, "the extra root certificate is not valid PEM"));
    }
    return ctx;
}

// The context with the system roots alone, made once and shared by every stream.
std::expected<SSL_CTX*, Error> default_context() {
    // Initialised once even with several threads calling; a failure is kept as well and returned
    // to later callers.
    static auto ctx = new_context(std::nullopt);
    if (!ctx) return std::unexpected(ctx.error());
    // ~State gives up one reference per stream, so each stream gets its own and the static one
    // stays.
    SSL_CTX_up_ref(ctx->get());
    return ctx->get();
}

}  // namespace

// Owns the connection's OpenSSL objects and the bytes still to be sent. `out_pos` marks how far
// `out` has been sent and never exceeds its size. Destruction sends nothing: for an orderly end
// the owner calls close_notify and then flush.
struct TlsStream::State {
    explicit State(TcpStream t) : tcp(std::move(t)) {}
    ~State() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    TcpStream tcp;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    BIO* rbio = nullptr;  // network bytes in, owned by `ssl`
    BIO* wbio = nullptr;  // records out, owned by `ssl`
    std::vector<std::byte> out;
    std::size_t out_pos = 0;

    std::size_t pending() const { return out.size() - out_pos; }

    // Appends behind bytes not sent yet, which keeps the records in order and `out_pos` valid. A
    // fully sent buffer is reused from the start.
    void drain_records() {
        while (auto n = BIO_ctrl_pending(wbio)) {
            if (out_pos == out.size()) {
                out.clear();
                out_pos = 0;
            }
            auto at = out.size();
            out.resize(at + n);
            int got = BIO_read(wbio, out.data() + at, static_cast<int>(n));
            out.resize(at + static_cast<std::size_t>(std::max(got, 0)));
            if (got <= 0) break;
        }
    }

    // Stops at the first error with `out_pos` at the first unsent byte: if the socket takes 600 of
    // 1000 bytes and then would block, 400 stay pending and the next flush begins at byte 600.
    std::expected<void, Error> flush() {
        while (pending() > 0) {
            auto n = tcp.write(std::span{out}.subspan(out_pos));
            if (!n) return std::unexpected(n.error());
            if (*n == 0) return std::unexpected(Error::make(ErrorKind::Os, "Connection reset while sending"));
            out_pos += *n;
        }
        out.clear();
        out_pos = 0;
        return {};
    }

    // Moves what the socket has into the record reader; false at the end of the TCP stream.
    std::expected<bool, Error> fill() {
        std::array<std::byte, kReadChunk> buf;
        auto n = tcp.read(buf);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return false;
        BIO_write(rbio, buf.data(), static_cast<int>(*n));
        return true;
    }

    // `rc` must come from the last SSL call on `ssl`. SSL_get_error runs before the queue is
    // emptied because it reads it. A failed certificate check is named first, since it says more
    // than the generic handshake error.
    Error failure(int rc) {
        int err = SSL_get_error(ssl, rc);
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            ERR_clear_error();
            return tls_error(fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify)));
        }
        if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return tls_error("TLS connection ended unexpectedly");
        return tls_error(openssl_errors());
    }
};

TlsStream::TlsStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete; unique_ptr needs that to delete it. A moved-from stream
// has no state and may only be assigned to or destroyed.
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

std::expected<TlsStream, Error> TlsStream::connect(TcpStream tcp, std::string_view server_name, const TlsOptions& options) {
    auto st = std::make_unique<State>(std::move(tcp));
    ERR_clear_error();
    if (options.extra_root_pem) {
        auto ctx = new_context(options.extra_root_pem);
        if (!ctx) return std::unexpected(ctx.error());
        st->ctx = ctx->release();
    } else {
        auto ctx = default_context();
        if (!ctx) return std::unexpected(ctx.error());
        st->ctx = *ctx;
    }
    st->ssl = SSL_new(st->ctx);
    st->rbio = BIO_new(BIO_s_mem());
    st->wbio = BIO_new(BIO_s_mem());
    // The BIOs are not yet handed to `ssl`, so they have to be freed by hand; ~State frees the
    // rest.
    if (!st->ssl || !st->rbio || !st->wbio) {
        if (st->rbio) BIO_free(st->rbio);
        if (st->wbio) BIO_free(st->wbio);
        return std::unexpected(tls_error(openssl_errors()));
    }
    // An empty rbio means "try again", not the end of the stream, so SSL calls ask for more with
    // SSL_ERROR_WANT_READ.
    BIO_set_mem_eof_return(st->rbio, -1);
    SSL_set_bio(st->ssl, st->rbio, st->wbio);
    SSL_set_connect_state(st->ssl);

    std::string name{server_name};
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (name.empty()) return std::unexpected(Error::make(ErrorKind::InvalidInput, "no server name for TLS"));
    if (is_ip_literal(name)) {
        // RFC 6066 keeps addresses out of SNI; the certificate must name the address itself.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(st->ssl), name.c_str()) != 1)
            return std::unexpected(tls_error(openssl_errors()));
    } else {
        // The first call sets SNI, the second the name that the certificate must match.
        if (SSL_set_tlsext_host_name(st->ssl, name.c_str()) != 1 || SSL_set1_host(st->ssl, name.c_str()) != 1)
            return std::unexpected(tls_error(openssl_errors()));
    }

    for (;;) {
        ERR_clear_error();
        int rc = SSL_do_handshake(st->ssl);
        // Sent before the result is looked at: on success this can hold our last handshake
        // message, on failure the alert that tells the server why.
        st->drain_records();
        if (auto f = st->flush(); !f) return std::unexpected(f.error());
        if (rc == 1) break;
        if (SSL_get_error(st->ssl, rc) != SSL_ERROR_WANT_READ) return std::unexpected(st->failure(rc));
        auto more = st->fill();
        if (!more) return std::unexpected(more.error());
        if (!*more) return std::unexpected(Error::make(ErrorKind::UnexpectedEof, "the server closed the connection during the TLS handshake"));
    }
    return TlsStream{std::move(st)};
}

// Tries data already received first and turns to the socket only when OpenSSL wants more. An empty
// `into` gives 0, as a close does.
std::expected<std::size_t, Error> TlsStream::read(std::span<std::byte> into) {
    if (into.empty()) return 0;
    auto& st = *state_;
    for (;;) {
        ERR_clear_error();
        int n = SSL_read(st.ssl, into.data(), static_cast<int>(std::min<std::size_t>(into.size(), INT32_MAX)));
        st.drain_records();
        if (n > 0) return static_cast<std::size_t>(n);
        int err = SSL_get_error(st.ssl, n);
        if (err == SSL_ERROR_ZERO_RETURN) return 0;
        if (err != SSL_ERROR_WANT_READ) return std::unexpected(st.failure(n));
        if (st.pending() > 0) {
            // Reading can produce records of its own, such as a key update reply, and an earlier
            // write may have left some. A full socket does not stop the read, as input can still
            // arrive.
            if (auto f = st.flush(); !f && !f.error().would_block()) return std::unexpected(f.error());
        }
        auto more = st.fill();
        if (!more) return std::unexpected(more.error());
        if (!*more) return std::unexpected(Error::make(ErrorKind::UnexpectedEof, "peer closed connection without sending TLS close_notify"));
    }
}

std::expected<std::size_t, Error> TlsStream::write(std::span<const std::byte> bytes) {
    if (bytes.empty()) return 0;
    auto& st = *state_;
    // With 256 KiB or more pending, everything must go out first. Just below that, one more chunk
    // of up to 64 KiB is still taken, so the buffer can pass the limit by about that much.
    if (st.pending() >= kMaxPending) {
        if (auto f = st.flush(); !f) return std::unexpected(f.error());
    }
    auto chunk = std::min(bytes.size(), kMaxChunk);
    ERR_clear_error();
    int n = SSL_write(st.ssl, bytes.data(), static_cast<int>(chunk));
    st.drain_records();
    if (n <= 0) return std::unexpected(st.failure(n));
    // The bytes are already encrypted, so WouldBlock is not passed on: the caller would repeat the
    // write and send them twice.
    if (auto f = st.flush(); !f && !f.error().would_block()) return std::unexpected(f.error());
    return static_cast<std::size_t>(n);
}

std::expected<void, Error> TlsStream::write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        auto n = write(bytes);
        if (!n) return std::unexpected(n.error());
        bytes = bytes.subspan(*n);
    }
    // In non-blocking use this can report WouldBlock although all bytes were taken; then flush is
    // to be repeated, not write_all.
    return flush();
}

std::expected<void, Error> TlsStream::flush() { return state_->flush(); }
std::size_t TlsStream::pending_output() const { return state_->pending(); }

bool TlsStream::buffered_input() const {
    // SSL_has_pending sees what OpenSSL has pulled in, the second test what still lies in rbio.
    // Part of a record counts too, so true does not promise that read returns data.
    return SSL_has_pending(state_->ssl) == 1 || BIO_ctrl_pending(state_->rbio) > 0;
}

void TlsStream::close_notify() {
    ERR_clear_error();
    // The result is ignored: 0 only means that the peer's own close_notify has not come yet, and
    // nothing here waits for it.
    SSL_shutdown(state_->ssl);
    ERR_clear_error();
    state_->drain_records();
}

TcpStream& TlsStream::tcp() { return state_->tcp; }
const TcpStream& TlsStream::tcp() const { return state_->tcp; }

}  // namespace vd_net
