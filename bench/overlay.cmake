# The first second of a capture (to the dimmed frozen screen, to the editor after a region
# and after a long scrolling capture), measured on the real program under its own Xvfb.
find_package(X11)
if(TARGET tamberlyn AND X11_FOUND AND X11_XTest_FOUND)
  tb_add_bench(capture_latency_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_latency.cpp
    LIBS ${X11_LIBRARIES} ${X11_XTest_LIB})
  if(TARGET capture_latency_bench)
    target_include_directories(capture_latency_bench PRIVATE ${X11_INCLUDE_DIR})
    target_compile_definitions(capture_latency_bench PRIVATE TB_DEFAULT_EXE="$<TARGET_FILE:tamberlyn>")
  endif()
endif()
