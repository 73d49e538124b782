# Link dependencies of the media pieces of the stack (SRTP, RTP, RTCP, H.264
# depacketizing). Their fuzz targets (tests/media/fuzz_*.cpp, seeds in
# tests/media/seeds/<name>) and benchmarks (tests/media/bench_*.cpp) are found
# by deps.cmake.
pkg_check_modules(SRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
target_link_libraries(vd-rtc PRIVATE PkgConfig::SRTP2)
