# Link dependencies of the media side (SRTP, RTP, RTCP, H.264 reception):
# libsrtp2, with OpenSSL's libcrypto for the ciphers it is given. Its fuzz
# targets (tests/media/fuzz_*.cpp) and benchmark (tests/media/bench_media.cpp)
# are found by deps.cmake.
pkg_check_modules(SRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(vd-rtc PRIVATE PkgConfig::SRTP2 OpenSSL::Crypto)
