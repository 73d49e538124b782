#pragma once
// libsrtp as Debian builds it does AES counter mode and HMAC-SHA1 through
// NSS, setting up a fresh NSS context for every packet: some 12 us a packet,
// which caps AES128_CM_SHA1_80 (the only profile some hosts offer) well below
// 1 Gbit/s. These replace the two in libsrtp's crypto kernel with OpenSSL
// contexts keyed once per session. They are installed only after passing
// libsrtp's own test vectors for the types they replace.

namespace vd_rtc::media::detail {

// Call once, after srtp_init. False (and libsrtp's own types kept) when a self-test fails.
bool install_openssl_crypto();

}  // namespace vd_rtc::media::detail
