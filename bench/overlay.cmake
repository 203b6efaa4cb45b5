# Time from a region capture's start to the overlay painted with the frozen screen, measured on
# the real program under its own Xvfb.
find_package(X11)
if(TARGET tamberlyn AND X11_FOUND AND X11_XTest_FOUND)
  tb_add_bench(overlay_paint_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_paint.cpp
    LIBS ${X11_LIBRARIES} ${X11_XTest_LIB})
  if(TARGET overlay_paint_bench)
    target_include_directories(overlay_paint_bench PRIVATE ${X11_INCLUDE_DIR})
    target_compile_definitions(overlay_paint_bench PRIVATE TB_DEFAULT_EXE="$<TARGET_FILE:tamberlyn>")
  endif()
endif()
