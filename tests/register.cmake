# End to end: tamberlyn --register on PNG crops of one generated page.
find_package(PNG REQUIRED)
tb_add_test(register_e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/register_e2e.cpp ${PROJECT_SOURCE_DIR}/stitch2d/tests/synthetic_page.cpp
  LIBS stitch2d PNG::PNG)
if(TARGET register_e2e)
  target_include_directories(register_e2e PRIVATE ${PROJECT_SOURCE_DIR}/stitch2d/tests)
  add_dependencies(register_e2e tamberlyn)
endif()
