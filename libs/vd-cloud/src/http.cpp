/*
 * Performs a single blocking HTTP request with a fresh curl handle and returns status and body, or
 * a text saying why there is none. The request's headers are checked and copied into a curl list,
 * while its URL, body and extra CA are used during the transfer, so the request must stay alive
 * until exchange returns. The answer is collected in a Sink that stops the transfer once the body
 * would pass the limit.
 */
#include "http.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace vd_cloud::http {
namespace {

void global_init() {
    static std::once_flag once;
    // curl's global setup runs once per process, however many threads make their first request
    // together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string body;
    std::size_t max = 0;
    bool oversized = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    // Checked before appending, so body never grows past max: with max 100 and 90 bytes stored, a
    // chunk of 11 is refused whole. A max of 0 accepts only an empty body.
    if (sink->body.size() + n > sink->max) {
        sink->oversized = true;
        return 0;  // ends the transfer with a write error
    }
    sink->body.append(data, n);
    return n;
}

// Adds the extra CA to the context curl made for this one transfer: it is
// trusted for this request only, never for the rest of the process.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
    const auto* pem = static_cast<const std::string*>(user);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio{BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())),
                                                  &BIO_free};
    if (!bio) return CURLE_OUT_OF_MEMORY;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        // The store takes its own reference to the certificate, so ours is freed whether or not it
        // was added.
        added += X509_STORE_add_cert(store, cert) == 1;
        X509_free(cert);
    }
    // A PEM text that yields no certificate fails the request, instead of letting it run without
    // the CA the caller asked for.
    return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

bool header_value_ok(std::string_view value) {
    // The bytes are read as unsigned: with a signed char, a UTF-8 byte such as 0xC3 would be
    // negative and be refused as a control character.
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

std::expected<Response, std::string> exchange(const Request& request) {
    global_init();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{curl_easy_init(), &curl_easy_cleanup};
    if (!easy) return std::unexpected(std::string{"the HTTP client could not start"});
    CURL* h = easy.get();

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers{nullptr, &curl_slist_free_all};
    auto add = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        // Appending to a list returns the same head, so the old pointer is released first; reset
        // alone would free the list it is about to keep. When appending fails, headers still owns
        // the old list.
        if (grown) (void)headers.release(), headers.reset(grown);
        return grown != nullptr;
    };
    for (const auto& [name, value] : request.headers) {
        if (!header_value_ok(value) || !header_value_ok(name))
            return std::unexpected(fmt::format("the {} header holds a control character", name));
        if (!add(fmt::format("{}: {}", name, value))) return std::unexpected(std::string{"out of memory"});
    }
    // No "100 Continue" round trip before a body.
    if (!add("Expect:")) return std::unexpected(std::string{"out of memory"});

    Sink sink;
    sink.max = request.max_body;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for timeouts, which would disturb a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // Lets curl refuse early when the announced length is too large; the Sink still counts the
    // bytes of an answer that announces none.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    if (request.post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        std::string_view body = request.body.value_or("");
        // curl doesn't copy the body, and the view need not end in a zero byte, so the size is
        // given explicitly. An absent body becomes "", as a null pointer would make curl ask a
        // read callback for data.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    }
    if (request.extra_root_pem && request.extra_root_pem->has_value()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &request.extra_root_pem->value());
    }

    CURLcode rc = curl_easy_perform(h);
    // Tested before the general error, because a stop by the Sink would otherwise show up as a
    // plain write error.
    if (sink.oversized || rc == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected(fmt::format("the answer is larger than {} bytes", request.max_body));
    if (rc != CURLE_OK) {
        // The error buffer has the more exact text but may stay empty; the code's general text
        // then stands in.
        std::string detail = error[0] != '\0' ? std::string{error} : std::string{curl_easy_strerror(rc)};
        return std::unexpected(detail);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return Response{static_cast<std::uint16_t>(status), std::move(sink.body)};
}

}  // namespace vd_cloud::http
