# One helper per kind of target, so each module's CMakeLists stays a list of files.

# tb_add_test(<name> SOURCES ... [LIBS ...] [DISPLAY] [LABELS ...] [TIMEOUT s])
# DISPLAY tests get their own X server: the test is wrapped in xvfb-run -a.
function(tb_add_test name)
  if(NOT TB_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "DISPLAY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(T_DISPLAY)
    add_test(NAME ${name}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh $<TARGET_FILE:${name}>)
    list(APPEND T_LABELS display)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
                       WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                       ENVIRONMENT "TB_SOURCE_DIR=${PROJECT_SOURCE_DIR};TB_BINARY_DIR=${PROJECT_BINARY_DIR};TB_EXE=$<TARGET_FILE:tamberlyn>")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# tb_add_unprivileged_test(<name> TARGET <test target> FILTER <gtest filter>)
# Runs those cases of a test target again as the user nobody (scripts/as-unprivileged.sh), so
# that cases which skip as root run when the test command runs as root. The run fails unless
# every case it selects ran and passed.
function(tb_add_unprivileged_test name)
  if(NOT TB_TESTS)
    return()
  endif()
  cmake_parse_arguments(U "" "TARGET;FILTER" "" ${ARGN})
  add_test(NAME ${name}
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/as-unprivileged.sh $<TARGET_FILE:${U_TARGET}>
                   --gtest_filter=${U_FILTER})
  get_test_property(${U_TARGET} ENVIRONMENT env)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${env}"
                       FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\];\\[  FAILED  \\];tests, listed below;0 tests from")
endfunction()

# tb_add_fuzz(<name> SOURCE <file> LIBS ... CORPUS <dir>)
# With TB_FUZZ (clang) this is a libFuzzer binary; otherwise the same entry point
# is linked with a replay driver and its seed corpus runs as a test.
function(tb_add_fuzz name)
  cmake_parse_arguments(F "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  if(TB_FUZZ)
    add_executable(${name} ${F_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    # scripts/fuzz.sh finds each target's program and seed corpus here.
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets/${name}.txt
         CONTENT "$<TARGET_FILE:${name}>\n${F_CORPUS}\n")
  elseif(TB_TESTS)
    add_executable(${name}_replay ${F_SOURCE} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endfunction()

# tb_add_bench(<name> SOURCES ... LIBS ...): Google Benchmark programs, never run by the tests.
function(tb_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found: ${name} not built")
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
