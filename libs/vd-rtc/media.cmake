# The media pieces of the stack (SRTP, RTP, RTCP, H.264 depacketizing): their
# library, fuzz targets and benchmarks. Included from deps.cmake.
pkg_check_modules(SRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(vd-rtc PRIVATE PkgConfig::SRTP2 OpenSSL::Crypto)

vd_fuzz(rtp-reader ${CMAKE_CURRENT_LIST_DIR}/tests/media/fuzz_rtp.cpp LIBS vd-rtc
        SEEDS tests/media/seeds/rtp)
vd_fuzz(rtcp-reader ${CMAKE_CURRENT_LIST_DIR}/tests/media/fuzz_rtcp.cpp LIBS vd-rtc
        SEEDS tests/media/seeds/rtcp)
vd_fuzz(h264-depacketizer ${CMAKE_CURRENT_LIST_DIR}/tests/media/fuzz_depacketizer.cpp LIBS vd-rtc
        SEEDS tests/media/seeds/depacketizer)
vd_bench(rtc-media ${CMAKE_CURRENT_LIST_DIR}/tests/media/bench_media.cpp LIBS vd-rtc)
