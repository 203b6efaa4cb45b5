# copy_image and export_image in the program under its own Xvfb: the clipboard read back by
# xclip (also after the page that asked has gone), the save dialog's path, folder saves.
add_test(NAME export_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/export/export_e2e.py $<TARGET_FILE:tamberlyn>)
set_tests_properties(export_e2e PROPERTIES
  TIMEOUT 300
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")
