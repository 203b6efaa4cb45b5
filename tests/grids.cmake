# End-to-end grids capture: one Chromium page with three areas that scroll by themselves
# under a private Xvfb, `tamberlyn --grids` over them, and every output against Chromium's
# own rendering of each area's whole content.
find_program(TB_CHROMIUM chromium)
find_program(TB_XVFB Xvfb)
find_package(X11)
if(TB_TESTS AND TARGET tb_e2e_screen AND TARGET tb_grids AND TARGET tamberlyn)
  add_executable(grids_e2e ${CMAKE_CURRENT_LIST_DIR}/grids/grids_e2e.cpp)
  target_link_libraries(grids_e2e PRIVATE tb_e2e_screen tb_grids tb_codec ${X11_LIBRARIES} ${X11_XTest_LIB}
                                          GTest::gtest GTest::gtest_main)
  target_include_directories(grids_e2e PRIVATE ${X11_INCLUDE_DIR})
  add_test(NAME grids_e2e COMMAND grids_e2e)
  set_tests_properties(grids_e2e PROPERTIES TIMEOUT 400 LABELS "e2e;display" ENVIRONMENT "TB_EXE=$<TARGET_FILE:tamberlyn>")
endif()

# The windowed capture as a user makes it: the overlay driven with XTest, the bar, the results.
find_package(Python3 COMPONENTS Interpreter)
find_program(TB_XDOTOOL xdotool)
if(TB_TESTS AND Python3_Interpreter_FOUND AND TB_XDOTOOL AND TB_CHROMIUM AND TARGET tamberlyn)
  add_test(NAME grids_windowed_e2e
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                   ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/grids/windowed_e2e.py $<TARGET_FILE:tamberlyn>
                   ${TB_CHROMIUM})
  set_tests_properties(grids_windowed_e2e PROPERTIES
    TIMEOUT 300
    LABELS "display;e2e"
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")
endif()
