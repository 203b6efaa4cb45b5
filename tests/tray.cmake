# The resident pieces under their own Xvfb with an XEmbed tray (trayer): the tray icon and its
# menu, the round small icon, system-wide shortcuts, the start-small rule and Quit.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TB_XPROBE REQUIRED IMPORTED_TARGET gtk+-3.0 gdk-x11-3.0 x11 xext)
add_executable(tray_xprobe ${CMAKE_CURRENT_SOURCE_DIR}/tray/xprobe.cpp)
target_link_libraries(tray_xprobe PRIVATE PkgConfig::TB_XPROBE)
add_test(NAME tray_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tray/e2e.py $<TARGET_FILE:tamberlyn>
                 $<TARGET_FILE:tray_xprobe>)
set_tests_properties(tray_e2e PROPERTIES
  TIMEOUT 300
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1;NO_AT_BRIDGE=1;TB_SCREEN=1920x1080x24")

# The tray icon on a StatusNotifier desktop: the driver serves the watcher (with a host) on the
# private session bus with GDBus from Debian's Python, which has the GObject bindings.
find_program(TB_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_test(NAME tray_sni_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${TB_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tray/sni_e2e.py $<TARGET_FILE:tamberlyn>
                 $<TARGET_FILE:tray_xprobe>)
set_tests_properties(tray_sni_e2e PROPERTIES
  TIMEOUT 300
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1;NO_AT_BRIDGE=1;TB_SCREEN=1920x1080x24")
