# CPU cost of one accepted frame of a scrolling capture on the simulated screen.
if(TARGET tb_scroll AND TARGET tb_platform_sim)
  tb_add_bench(scroll_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/scroll_bench.cpp
    LIBS tb_scroll tb_platform_sim)
endif()
