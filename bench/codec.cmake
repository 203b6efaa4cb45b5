# encode_png against libpng with the same row filter (Sub) and compression level (1).
tb_add_bench(png_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_bench.cpp
  LIBS tb_codec PkgConfig::CODEC_DEPS)
if(TARGET png_bench)
  # A real screenshot: the program's home view on Xvfb.
  target_compile_definitions(png_bench PRIVATE TB_BENCH_SCREENSHOT="${CMAKE_CURRENT_LIST_DIR}/fixtures/home-1920x1080.png")
endif()
