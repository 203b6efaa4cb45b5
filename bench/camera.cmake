# Latency of one camera frame: decode, fit to the session's size, push.
if(TARGET tb_camera)
  tb_add_bench(camera_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_bench.cpp
    LIBS tb_camera tb_codec stitch2d)
endif()
