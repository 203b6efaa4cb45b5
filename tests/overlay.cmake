# The selection overlay in the real program under its own Xvfb, without and with a window
# manager: a drag, a click on a window, Esc, "a" and a grids page, driven by XTest.
find_package(Python3 COMPONENTS Interpreter)
find_program(TB_XDOTOOL xdotool)
find_program(TB_DISPLAY_IM display)
if(TB_TESTS AND Python3_Interpreter_FOUND AND TB_XDOTOOL AND TB_DISPLAY_IM AND TARGET tamberlyn)
  foreach(setting nowm openbox)
    set(flag "")
    if(setting STREQUAL "openbox")
      set(flag "--openbox")
    endif()
    add_test(NAME overlay_e2e_${setting}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                     ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/overlay/e2e.py $<TARGET_FILE:tamberlyn> ${flag})
    set_tests_properties(overlay_e2e_${setting} PROPERTIES
      TIMEOUT 300
      LABELS "display;e2e"
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")
  endforeach()
endif()
