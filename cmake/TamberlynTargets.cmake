# One helper per kind of target, so each module's CMakeLists stays a list of files.

# tb_add_test(<name> SOURCES ... [LIBS ...] [DISPLAY] [LABELS ...] [TIMEOUT s] [SHARDS n] [COST s])
# DISPLAY tests get their own X server: the test is wrapped in xvfb-run -a.
# SHARDS n splits the cases over n tests (<name>_1of<n>, ...) that run side by side, so that one
# long program does not hold up the end of a parallel run. COST is about how many seconds the
# test (each shard) takes under the sanitizers: a run without timings of its own (a fresh build
# folder) then starts the long ones first.
function(tb_add_test name)
  if(NOT TB_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "DISPLAY" "TIMEOUT;SHARDS;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  set(env "TB_SOURCE_DIR=${PROJECT_SOURCE_DIR};TB_BINARY_DIR=${PROJECT_BINARY_DIR};TB_EXE=$<TARGET_FILE:tamberlyn>")
  if(T_DISPLAY)
    list(APPEND T_LABELS display)
  endif()
  foreach(i RANGE 1 ${T_SHARDS})
    set(test ${name})
    set(test_env "${env}")
    if(T_SHARDS GREATER 1)
      set(test ${name}_${i}of${T_SHARDS})
      math(EXPR index "${i} - 1")
      list(APPEND test_env GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${index})
    endif()
    if(T_DISPLAY)
      add_test(NAME ${test} COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh $<TARGET_FILE:${name}>)
    else()
      add_test(NAME ${test} COMMAND ${name})
    endif()
    set_tests_properties(${test} PROPERTIES TIMEOUT ${T_TIMEOUT} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                         ENVIRONMENT "${test_env}")
    if(T_LABELS)
      set_tests_properties(${test} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_COST)
      set_tests_properties(${test} PROPERTIES COST ${T_COST})
    endif()
  endforeach()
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
