# The picture library in the running program: a picture opened in the main window becomes
# an item on disk, served by the picture scheme; Quit lets its writer finish.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME library_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/library/e2e.py $<TARGET_FILE:tamberlyn>)
set_tests_properties(library_e2e PROPERTIES
  TIMEOUT 180
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")

# A full disk and a killed program, as a user meets them: the page says what happened and no
# item claims a picture it lacks.
add_test(NAME library_faults_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/library/faults_e2e.py $<TARGET_FILE:tamberlyn>)
set_tests_properties(library_faults_e2e PROPERTIES
  TIMEOUT 240
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")
