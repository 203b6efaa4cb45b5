# One dispatcher round trip: a trivial "now" command and opening a full-HD PNG body.
tb_add_bench(ipc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_bench.cpp LIBS tb_ipc tb_codec)
