# Stitching engine benchmarks. FFTW and OpenCV serve only as anchors measured in
# the same run; without them those anchors are skipped.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(FFTWF QUIET IMPORTED_TARGET fftw3f)
endif()
find_package(OpenCV QUIET COMPONENTS core imgproc)

tb_add_bench(bench_stitch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stitch_bench.cpp ${PROJECT_SOURCE_DIR}/stitch2d/tests/synthetic_page.cpp
  LIBS stitch2d)
if(TARGET bench_stitch)
  target_include_directories(bench_stitch PRIVATE ${PROJECT_SOURCE_DIR}/stitch2d/tests)
  if(FFTWF_FOUND)
    target_link_libraries(bench_stitch PRIVATE PkgConfig::FFTWF)
    target_compile_definitions(bench_stitch PRIVATE TB_HAVE_FFTWF=1)
  endif()
  if(OpenCV_FOUND)
    target_link_libraries(bench_stitch PRIVATE opencv_core opencv_imgproc)
    target_include_directories(bench_stitch PRIVATE ${OpenCV_INCLUDE_DIRS})
    target_compile_definitions(bench_stitch PRIVATE TB_HAVE_OPENCV=1)
  endif()
endif()
