# The annotation editor in the running program: open a picture, draw an arrow, save it as
# JPEG, find the edits in the library item, reopen it and move the arrow.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME editor_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/editor/e2e.py $<TARGET_FILE:tamberlyn>)
set_tests_properties(editor_e2e PROPERTIES
  TIMEOUT 240
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")

# Back to the picture after closing the editor: the marks and a turned picture come back, and
# the saves go on against the base the library item holds.
add_test(NAME editor_reopen_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/editor/reopen_e2e.py $<TARGET_FILE:tamberlyn>)
set_tests_properties(editor_reopen_e2e PROPERTIES
  TIMEOUT 240
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")
