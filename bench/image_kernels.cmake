# Image kernels of the ARM device beside OpenCV (benchmark-only, used when found).
if(TARGET vistrel_engine)
  vistrel_add_bench(image_kernels_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/image_kernels_bench.cpp
    LIBS vistrel_engine)
  find_package(OpenCV QUIET COMPONENTS core imgproc)
  if(OpenCV_FOUND)
    target_link_libraries(image_kernels_bench PRIVATE opencv_core opencv_imgproc)
    target_include_directories(image_kernels_bench SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
    target_compile_definitions(image_kernels_bench PRIVATE VISTREL_BENCH_HAVE_OPENCV=1)
  endif()
endif()
