# One dispatcher round trip (a trivial "now" command, opening a full-HD PNG body) and the
# frozen screen's bitmap file at two sizes.
tb_add_bench(ipc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_bench.cpp LIBS tb_commands tb_codec)
