# Full-screen grab through MIT-SHM and through XGetImage, conversion to RGBA included.
# The program starts its own 1920x1080 Xvfb, so it runs anywhere scripts/bench.sh runs.
if(TARGET tb_platform_x11 AND TARGET tb_x11_testing)
  tb_add_bench(bench_platform
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_bench.cpp
    LIBS tb_platform_x11 tb_x11_testing)
endif()
