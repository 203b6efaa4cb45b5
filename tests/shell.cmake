# The program as a desktop application under its own Xvfb: home view, commands from the
# page, the picture scheme, the permission refusal, hiding on close, the second start.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME shell_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/shell/e2e.py $<TARGET_FILE:tamberlyn>)
# GTK and WebKit keep caches for the life of the process; leak reports there are noise.
set_tests_properties(shell_e2e PROPERTIES
  TIMEOUT 300
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")

# The home page as a user meets it: tiles with their shortcut labels, a tile clicked with XTest.
add_test(NAME home_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/shell/home_e2e.py $<TARGET_FILE:tamberlyn>)
set_tests_properties(home_e2e PROPERTIES
  TIMEOUT 300
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")

# The Dashboard against the real library: open, rename, Bin, restore, export to a folder.
add_test(NAME dashboard_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/shell/dashboard_e2e.py $<TARGET_FILE:tamberlyn>)
set_tests_properties(dashboard_e2e PROPERTIES
  TIMEOUT 300
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")

# The camera view with WebKit's mock camera: the stream starts, frames reach cam_frame and
# Done opens the joined picture in the editor.
add_test(NAME camera_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/shell/camera_e2e.py $<TARGET_FILE:tamberlyn>)
set_tests_properties(camera_e2e PROPERTIES
  TIMEOUT 300
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")

# "Stitch Photos" with twenty photos picked in the native file chooser: photos of two widths
# join, and the run that reaches the size limit keeps what it joined and says what it left out.
add_test(NAME photos_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/shell/photos_e2e.py $<TARGET_FILE:tamberlyn>)
set_tests_properties(photos_e2e PROPERTIES
  TIMEOUT 300
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")

# Under a window manager a capture leaves the main window where the user put it.
add_test(NAME window_place_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_place_e2e.py $<TARGET_FILE:tamberlyn>)
set_tests_properties(window_place_e2e PROPERTIES
  TIMEOUT 300
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")

# Under a window manager the scrolling capture's bar moves when dragged by its text.
add_test(NAME bar_drag_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/shell/bar_drag_e2e.py $<TARGET_FILE:tamberlyn>)
set_tests_properties(bar_drag_e2e PROPERTIES
  TIMEOUT 300
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")

# The page's questions come as the program's own dialog: the editor's Resize… prompt
# declined with Escape, then answered with a typed width and Enter.
add_test(NAME script_dialog_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/shell/script_dialog_e2e.py $<TARGET_FILE:tamberlyn>)
set_tests_properties(script_dialog_e2e PROPERTIES
  TIMEOUT 300
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")

# The main window survives the selection commands sent from it, comes back after a cancelled
# capture only when it was shown, and shows the home page whatever the stored settings hold.
add_test(NAME main_window_e2e
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display.sh
                 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/shell/main_window_e2e.py $<TARGET_FILE:tamberlyn>)
set_tests_properties(main_window_e2e PROPERTIES
  TIMEOUT 300
  LABELS "display;e2e"
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;NO_AT_BRIDGE=1")
