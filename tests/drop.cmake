# Pictures dropped on the main window from a real X drag source under its own Xvfb: files from a
# file manager, a browser's picture (its data, or only its web address), and plain text.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TB_DRAG_SOURCE REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(drop_drag_source ${CMAKE_CURRENT_SOURCE_DIR}/drop/drag_source.cpp)
target_link_libraries(drop_drag_source PRIVATE PkgConfig::TB_DRAG_SOURCE)
add_test(NAME drop_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/drop/e2e.py $<TARGET_FILE:tamberlyn>
                 $<TARGET_FILE:drop_drag_source>)
set_tests_properties(drop_e2e PROPERTIES
  TIMEOUT 300
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")
