# Shared build rules for every component.

add_compile_options(-Wall -Wextra -Wpedantic)
if(VD_WERROR)
  add_compile_options(-Werror)
endif()
if(VD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VD_FUZZ)
  # A report of undefined behaviour stops the run like a crash, so that the
  # fuzzer keeps the input that caused it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# vd_tests(<library> <sources...> [LIBS <more libraries>])
# One test binary per component; each case becomes its own CTest entry so the
# test command runs them in parallel.
function(vd_tests lib)
  if(VD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  set(target ${lib}-tests)
  add_executable(${target} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${lib} ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# vd_fuzz(<name> <source> LIBS <libraries> [SEEDS <folder of seed inputs>])
# Built only in the fuzz preset, into the build folder's top; the test command
# runs each one for a few seconds, starting from its seeds.
function(vd_fuzz name source)
  if(NOT VD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "SEEDS" "LIBS" ${ARGN})
  add_executable(fuzz-${name} ${source})
  target_link_libraries(fuzz-${name} PRIVATE ${A_LIBS})
  target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz-${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  if(A_SEEDS)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz-${name}.seeds ${CMAKE_CURRENT_SOURCE_DIR}/${A_SEEDS})
  endif()
endfunction()

# vd_bench(<name> <sources...> LIBS <libraries>)
function(vd_bench name)
  if(VD_FUZZ OR NOT VD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  add_executable(bench-${name} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(bench-${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
