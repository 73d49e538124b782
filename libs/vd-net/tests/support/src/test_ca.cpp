/*
 * Builds a throwaway P-256 root with OpenSSL and signs server certificates with it. The
 * constructor makes the self-signed root and keeps its key, which issue() then uses to sign each
 * leaf with a fresh key of its own. Both share new_cert() for the common fields and add_ext() for
 * extensions, and set the issuer and signature themselves. The signature comes last in both,
 * because it covers all the fields set before it.
 */
#include "vd_net_test/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace vd_net::testing {
namespace {

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // BIO_get_mem_data gives a pointer into the BIO's own buffer, so the text must be copied out
    // before the BIO is freed.
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // With no cipher or passphrase the key is written unencrypted, so a program can load it
    // without a prompt.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

// The issuer is part of the context because some values are read from it: "keyid" copies the key
// identifier of the issuer's certificate. For the root, pass the same certificate twice. Throws
// when OpenSSL can't make sense of the value.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("bad extension " + value);
    // X509_add_ext stores a copy, at the end for -1, so the local extension is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Gives an unsigned certificate that the caller owns and must complete with an issuer, its
// extensions and a signature.
X509* new_cert(EVP_PKEY* key, const std::string& cn) {
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial below 2^63: a first byte of 0xff becomes 0x7f, and the
    // DER integer needs no extra zero byte in front.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Starting an hour in the past tolerates a peer whose clock runs a little behind.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    return cert;
}

}  // namespace

struct TestCa::Impl {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

TestCa::TestCa(const std::string& common_name) : impl_(new Impl) {
    impl_->key = EVP_EC_gen("P-256");
    if (!impl_->key) throw std::runtime_error("no CA key");
    impl_->cert = new_cert(impl_->key, common_name);
    X509_set_issuer_name(impl_->cert, X509_get_subject_name(impl_->cert));
    add_ext(impl_->cert, impl_->cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(impl_->cert, impl_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The hash is taken from the public key, which new_cert() has already set. issue() relies on
    // this extension, since its "keyid" is copied from here.
    add_ext(impl_->cert, impl_->cert, NID_subject_key_identifier, "hash");
    X509_sign(impl_->cert, impl_->key, EVP_sha256());
    cert_pem_ = pem_of(impl_->cert);
}

TestCa::~TestCa() {
    X509_free(impl_->cert);
    EVP_PKEY_free(impl_->key);
    delete impl_;
}

Issued TestCa::issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ips) const {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("no leaf key");
    // The common name is the first DNS name, else the first IP address, else "leaf".
    X509* cert = new_cert(key, dns_names.empty() ? (ips.empty() ? "leaf" : ips.front()) : dns_names.front());
    X509_set_issuer_name(cert, X509_get_subject_name(impl_->cert));
    add_ext(cert, impl_->cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, impl_->cert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert, impl_->cert, NID_ext_key_usage, "serverAuth");
    add_ext(cert, impl_->cert, NID_authority_key_identifier, "keyid");
    std::string san;
    for (auto& d : dns_names) san += (san.empty() ? "" : ",") + std::string{"DNS:"} + d;
    for (auto& ip : ips) san += (san.empty() ? "" : ",") + std::string{"IP:"} + ip;
    if (!san.empty()) add_ext(cert, impl_->cert, NID_subject_alt_name, san);
    X509_sign(cert, impl_->key, EVP_sha256());
    Issued out{pem_of(cert), pem_of(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

std::pair<std::filesystem::path, std::filesystem::path> Issued::write(const std::filesystem::path& dir,
                                                                      const std::string& stem) const {
    // The folder must exist already, since opening a file creates no directories.
    auto crt = dir / (stem + ".crt");
    auto key = dir / (stem + ".key");
    std::ofstream{crt} << cert_pem;
    std::ofstream{key} << key_pem;
    return {crt, key};
}

}  // namespace vd_net::testing
