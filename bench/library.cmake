# The library: listing 10,000 items (warm and cold cache), thumbnails, add_item's return time.
tb_add_bench(library_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/library_bench.cpp LIBS tb_library)
