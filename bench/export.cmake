# export_bench: every export format of one picture, timed, against reference encoders.
if(TARGET tb_export)
  add_executable(export_bench ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp)
  target_link_libraries(export_bench PRIVATE tb_export tb_codec PkgConfig::CODEC_DEPS)
  # A real screenshot: the program's home view on Xvfb.
  target_compile_definitions(export_bench PRIVATE TB_BENCH_SCREENSHOT="${CMAKE_CURRENT_LIST_DIR}/fixtures/home-1920x1080.png")
  # The read-back test uses it to write the files that independent decoders then read.
  if(TB_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/tests/export/readback.py)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_test(NAME export_readback
             COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/export/readback.py $<TARGET_FILE:export_bench>)
    set_tests_properties(export_readback PROPERTIES TIMEOUT 300 LABELS "export")
  endif()
endif()
