# encode_png against libpng with the same row filter (Sub) and compression level (1).
tb_add_bench(png_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_bench.cpp
  LIBS tb_codec PkgConfig::CODEC_DEPS)
