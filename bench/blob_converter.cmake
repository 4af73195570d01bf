# Image to blob conversion, beside OpenCV doing the same work when it is installed
# (a benchmark-only peer: nothing else needs it).
if(TARGET vistrel_engine)
  vistrel_add_bench(blob_converter_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/blob_converter_bench.cpp
    LIBS vistrel_engine)
  find_package(OpenCV QUIET COMPONENTS core imgproc dnn)
  if(OpenCV_FOUND)
    target_include_directories(blob_converter_bench SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
    target_link_libraries(blob_converter_bench PRIVATE ${OpenCV_LIBS})
    target_compile_definitions(blob_converter_bench PRIVATE VISTREL_BENCH_OPENCV=1)
  endif()
endif()
