# The program on the desktop under its own Xvfb: the small icon dragged quickly and slowly,
# with and without a window manager; a key held by another client, a burst of starts, a
# capture refused while another runs.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME desktop_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/desktop/desktop_e2e.py $<TARGET_FILE:tamberlyn>)
set_tests_properties(desktop_e2e PROPERTIES
  TIMEOUT 300
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")
add_test(NAME mini_drag_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/desktop/mini_drag_e2e.py $<TARGET_FILE:tamberlyn>)
set_tests_properties(mini_drag_e2e PROPERTIES
  TIMEOUT 300
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")
