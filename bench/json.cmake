tb_add_bench(json_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/json/json_bench.cpp
  LIBS tb_json)
