# The --grab, --wheel and --list-windows modes of the built program against Xvfb, with the
# painting helper window of the platform tests.
tb_add_test(platform_modes_tests DISPLAY TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/modes_test.cpp
  LIBS tb_x11_testing tb_codec tb_platform)
add_dependencies(platform_modes_tests x11_helper tamberlyn)
