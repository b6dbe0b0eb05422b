# Project-wide build rules: warnings, sanitizers, tests and fuzz targets.

if(VOCIRA_SANITIZE)
  set(vocira_san_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
                       -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
    # clang 14's function-type check cannot assemble split coroutines
    # ("Cannot represent a difference across sections").
    list(APPEND vocira_san_flags -fno-sanitize=function)
  endif()
  add_compile_options(${vocira_san_flags})
  add_link_options(${vocira_san_flags})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Coverage for the fuzz targets inside the libraries they exercise.
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()

# Optimised builds carry line tables only: a backtrace or a sanitizer report
# still names the function and the line, and full debug information took a
# third of the compile time.
add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)

# lld links the large test programs several times faster than ld.bfd; the
# default linker stays where lld is missing.
if(NOT CMAKE_CROSSCOMPILING)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld VOCIRA_HAVE_LLD)
  if(VOCIRA_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Where fused multiply-add is in the base instruction set (64-bit ARM), GCC
# fuses a * b + c on its own. Unfused, the portable kernels give the bits they
# give on x86-64: the quantised reference cases leave no room for more drift.
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  add_compile_options(-ffp-contract=off)
endif()

# Where an installation keeps the helper programs. Set here, before any
# module: the desktop's install rules are read before the diarize library.
include(GNUInstallDirs)
set(VOCIRA_HELPER_INSTALL_DIR "${CMAKE_INSTALL_LIBEXECDIR}/vocira")

# In the sanitizer build, code that does light work compiles unoptimised:
# under ASan that takes less than half the time and checks the same code.
# The runtime, the speaker engine and the parsers behind most fuzz targets
# stay optimised, or their tests would lose more time than the build saves.
function(vocira_unoptimised_under_sanitizers target)
  if(VOCIRA_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# Our own code builds without warnings.
function(vocira_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Compiles a target's sources in batches (CMake's unity build): its files
# share heavy headers (GoogleTest, nlohmann/json, Asio), parsed once a batch.
function(vocira_unity_build target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
endfunction()

# Registers every GoogleTest case of a test program with CTest.
#   vocira_add_tests(target LABELS unit [reference] [integration] ...)
# Label "unit" puts the program into the sanitizer run as well. A test that
# calls GTEST_SKIP (for example because the shared test data is absent) is
# reported as skipped, never as passed.
function(vocira_add_tests target)
  cmake_parse_arguments(arg "" "TIMEOUT" "LABELS" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  vocira_warnings(${target})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  vocira_unity_build(${target})
  if(NOT VOCIRA_SANITIZE)
    # Test code itself does little work: a lighter optimisation builds it a
    # quarter faster, and the libraries it tests keep theirs.
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
  else()
    vocira_unoptimised_under_sanitizers(${target})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # The fuzzers' coverage is wanted in the libraries, not in test code.
      target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
    endif()
  endif()
  if(VOCIRA_SANITIZE AND NOT "unit" IN_LIST arg_LABELS)
    # The sanitizer run covers unit tests only: skip building the rest.
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES
      LABELS "${arg_LABELS}"
      TIMEOUT ${arg_TIMEOUT}
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
      ENVIRONMENT "VOCIRA_SHARED=${VOCIRA_SHARED_DIR}")
endfunction()

# A libFuzzer target, built only in the sanitizer build (clang). make test
# runs each one from its seed corpus for a fixed number of inputs with a
# fixed seed, so that a slow or loaded machine does the same work, only later.
#   vocira_add_fuzzer(name SOURCES f.cpp LIBS lib... [CORPUS dir] [RUNS n])
function(vocira_add_fuzzer name)
  cmake_parse_arguments(arg "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT VOCIRA_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  if(NOT arg_RUNS)
    set(arg_RUNS 20000)
  endif()
  add_executable(${name} ${arg_SOURCES})
  vocira_warnings(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus")
  set(dirs "${work}")
  if(arg_CORPUS)
    list(APPEND dirs "${arg_CORPUS}")
  endif()
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            sh -c "mkdir -p '${work}' && exec \"$0\" -runs=${arg_RUNS} -seed=1 -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 \"$@\""
            $<TARGET_FILE:${name}> ${dirs})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600
    ENVIRONMENT "VOCIRA_SHARED=${VOCIRA_SHARED_DIR}")
endfunction()

# One fuzz target per fuzz/*.cpp of the calling folder, each linked with the
# given libraries and seeded from fuzz/corpus/<name>/ when that folder exists.
#   vocira_add_fuzzers(LIBS lib... [INCLUDES private-include-dir...])
function(vocira_add_fuzzers)
  cmake_parse_arguments(arg "" "" "LIBS;INCLUDES" ${ARGN})
  file(GLOB fuzzers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp")
  foreach(fuzzer IN LISTS fuzzers)
    get_filename_component(name "${fuzzer}" NAME_WE)
    set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name}")
    if(NOT EXISTS "${corpus}")
      set(corpus "")
    endif()
    vocira_add_fuzzer(${name} SOURCES "${fuzzer}" LIBS ${arg_LIBS} CORPUS "${corpus}")
    if(TARGET ${name} AND arg_INCLUDES)
      target_include_directories(${name} PRIVATE ${arg_INCLUDES})
    endif()
  endforeach()
endfunction()
