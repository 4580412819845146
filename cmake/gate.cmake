# Helpers shared by every CMakeLists.txt of the project.

# Warnings and include paths for a target of ours.
function(gate_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
  # Clang checks the lock annotations (GUARDED_BY, REQUIRES, ...); a
  # violation fails the build.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety -Werror=thread-safety)
  endif()
endfunction()

# gate_library(name SOURCES ... DEPS ...): a static library whose headers are
# included by path from the repository root.
function(gate_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  gate_target_defaults(${name})
endfunction()

# gate_test(name SOURCES ... DEPS ...): a GoogleTest executable registered with CTest.
function(gate_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gate_target_defaults(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# gate_fuzzer(name SOURCES ... DEPS ...): a libFuzzer target, part of fuzz_all.
function(gate_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  gate_target_defaults(${name})
  add_dependencies(fuzz_all ${name})
endfunction()

# gate_bench(name SOURCES ... DEPS ...): a benchmark program under bench/.
function(gate_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  gate_target_defaults(${name})
endfunction()
