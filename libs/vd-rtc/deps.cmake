# Link dependencies of the WebRTC stack, and its fuzz targets and benchmarks,
# found by file name so that each piece adds its own without an edit here:
# tests/**/fuzz_<name>.cpp becomes fuzz-rtc_<name> (seeds from a folder
# tests/**/seeds/<name> beside it, when there is one) and
# tests/**/bench_<name>.cpp becomes bench-rtc_<name>.
pkg_check_modules(VD_RTC_DEPS REQUIRED IMPORTED_TARGET openssl usrsctp)
target_link_libraries(vd-rtc PUBLIC vd-stun vd-net-address PkgConfig::VD_RTC_DEPS)

file(GLOB_RECURSE vd_rtc_fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*fuzz_*.cpp)
foreach(source IN LISTS vd_rtc_fuzzers)
  get_filename_component(stem ${source} NAME_WE)
  get_filename_component(dir ${source} DIRECTORY)
  string(REGEX REPLACE "^fuzz_" "" name ${stem})
  file(RELATIVE_PATH seeds ${CMAKE_CURRENT_SOURCE_DIR} ${dir}/seeds/${name})
  if(IS_DIRECTORY ${dir}/seeds/${name})
    vd_fuzz(rtc_${name} ${source} LIBS vd-rtc SEEDS ${seeds})
  else()
    vd_fuzz(rtc_${name} ${source} LIBS vd-rtc)
  endif()
endforeach()

file(GLOB_RECURSE vd_rtc_benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*bench_*.cpp)
foreach(source IN LISTS vd_rtc_benches)
  get_filename_component(stem ${source} NAME_WE)
  string(REGEX REPLACE "^bench_" "" name ${stem})
  vd_bench(rtc_${name} ${source} LIBS vd-rtc vd-testsupport)
endforeach()

# The media side (SRTP, RTP, RTCP, H.264 reception).
include(${CMAKE_CURRENT_LIST_DIR}/media.cmake)
