# Screen capture in the windowed program under a private Xvfb, with and without a window
# manager: the overlay's hand-off, full, refusal of a second capture, scrolling from the
# overlay with the control bar kept out of every frame.
find_package(Python3 COMPONENTS Interpreter)
find_program(TB_CHROMIUM chromium)
find_package(X11)
if(TB_TESTS AND Python3_Interpreter_FOUND AND TB_CHROMIUM AND X11_FOUND AND TARGET tamberlyn)
  add_executable(capture_pattern_window ${CMAKE_CURRENT_LIST_DIR}/capture/pattern_window.cpp)
  target_link_libraries(capture_pattern_window PRIVATE ${X11_LIBRARIES})
  target_include_directories(capture_pattern_window PRIVATE ${X11_INCLUDE_DIR})
  # Each screen setting in two parts that run side by side: the overlay and full, and scrolling.
  foreach(mode plain openbox)
    foreach(part region scroll)
      add_test(NAME capture_e2e_${mode}_${part}
               COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                       ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/capture/capture_e2e.py
                       $<TARGET_FILE:tamberlyn> $<TARGET_FILE:capture_pattern_window> ${TB_CHROMIUM} ${mode} ${part})
      set_tests_properties(capture_e2e_${mode}_${part} PROPERTIES
        TIMEOUT 300
        LABELS "display;e2e"
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")
    endforeach()
  endforeach()
endif()

# A capture whose overlay page stops answering (its web process stopped) is dropped within
# the program's bound: the overlay leaves, the keyboard is free, the next capture is taken.
if(TB_TESTS AND Python3_Interpreter_FOUND AND TARGET tamberlyn)
  add_test(NAME hung_overlay_e2e
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                   ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/capture/hung_overlay_e2e.py $<TARGET_FILE:tamberlyn>)
  set_tests_properties(hung_overlay_e2e PROPERTIES
    TIMEOUT 300
    LABELS "display;e2e"
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")
endif()
