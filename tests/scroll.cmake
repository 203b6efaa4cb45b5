# End-to-end scrolling capture of real pages: Chromium in a window under a private
# Xvfb (with and without a window manager, smooth scrolling on and off), `tamberlyn
# --scroll` over the page, and the result against Chromium's own whole-page rendering.
# One test per screen setting so they run side by side.
find_program(TB_CHROMIUM chromium)
find_program(TB_XVFB Xvfb)
find_package(X11)
# The test command installs all of these: a missing one is a broken machine, not a smaller suite.
if(TB_TESTS AND NOT (TB_CHROMIUM AND TB_XVFB AND X11_FOUND))
  message(FATAL_ERROR "the end-to-end scroll tests need chromium, Xvfb and the X11 headers "
                      "(scripts/install-deps.sh installs them)")
endif()
if(TB_TESTS AND TARGET tb_e2e_screen AND TARGET tamberlyn)
  add_executable(scroll_e2e ${CMAKE_CURRENT_LIST_DIR}/scroll/scroll_e2e.cpp)
  target_link_libraries(scroll_e2e PRIVATE tb_e2e_screen tb_codec tb_ipc_text ${X11_LIBRARIES} ${X11_XTest_LIB} GTest::gtest
                                           GTest::gtest_main)
  target_include_directories(scroll_e2e PRIVATE ${X11_INCLUDE_DIR})
  foreach(setting NoWindowManager FixedBars Openbox SmoothScrolling StillColumns StillRegions WhitePictureDownRight
                  AnimatedPageStops ManualScrollBackOverLookAlikeEntries)
    add_test(NAME scroll_e2e_${setting} COMMAND scroll_e2e --gtest_filter=ScrollE2E.${setting})
    set_tests_properties(scroll_e2e_${setting} PROPERTIES TIMEOUT 400 LABELS "e2e;display"
                         ENVIRONMENT "TB_EXE=$<TARGET_FILE:tamberlyn>")
  endforeach()
  # The same hand on the wheel in the windowed program, in a D-Bus session of its own.
  find_program(TB_DBUS_RUN_SESSION dbus-run-session REQUIRED)
  add_test(NAME scroll_e2e_WindowedManualScrollBackOverLookAlikeEntries
           COMMAND ${TB_DBUS_RUN_SESSION} -- $<TARGET_FILE:scroll_e2e>
                   --gtest_filter=ScrollE2E.WindowedManualScrollBackOverLookAlikeEntries)
  set_tests_properties(scroll_e2e_WindowedManualScrollBackOverLookAlikeEntries PROPERTIES
    TIMEOUT 300
    LABELS "display;e2e"
    ENVIRONMENT "TB_EXE=$<TARGET_FILE:tamberlyn>;TB_HOOKS=${CMAKE_CURRENT_LIST_DIR}/scroll;ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")
endif()
