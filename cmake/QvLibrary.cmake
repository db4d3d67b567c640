# Helpers shared by every library folder.

set(QV_WARNINGS -Wall -Wextra)
# Bit-identical results across thread counts and machines: no contraction
# into fused multiply-add, no fast-math, no host-specific code generation.
set(QV_FP_FLAGS -ffp-contract=off -fno-fast-math)

# clang 16 leaves libstdc++ 12's <expected> disabled unless told that
# concepts are complete.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
endif()
if(QV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
endif()
if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# qv_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Folder libs/<dir> holds include/<target>/, src/, tests/; the target is
# also the C++ namespace.
function(qv_library target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${A_SOURCES})
  # `qv_libs` builds every library and nothing else (the fuzz build's check
  # that the whole tree compiles with clang).
  if(NOT TARGET qv_libs)
    add_custom_target(qv_libs)
  endif()
  add_dependencies(qv_libs ${target})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE ${QV_WARNINGS} ${QV_FP_FLAGS})
  target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# qv_tests(<target> SOURCES ... [DEPS ...] [TIMEOUT s]): one GoogleTest binary
# per library; TIMEOUT, for tests whose waits stretch with the machine's
# load, replaces the test command's default limit.
function(qv_tests target)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_compile_options(${target} PRIVATE ${QV_WARNINGS} ${QV_FP_FLAGS})
  target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE QV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  set(props "")
  if(A_TIMEOUT)
    set(props PROPERTIES TIMEOUT ${A_TIMEOUT})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} ${props})
endfunction()

# qv_bench(<name> SOURCES ... DEPS ...)
function(qv_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS} ${QV_FP_FLAGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
