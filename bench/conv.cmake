# Convolution layers and the detector-sized network, beside OpenCV's DNN module when it
# is installed (benchmark only; nothing else links OpenCV).
vistrel_add_bench(conv_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/conv_bench.cpp
  LIBS vistrel_engine vistrel_platform vistrel_model_writer)
find_package(OpenCV QUIET COMPONENTS core dnn)
if(OpenCV_FOUND)
  target_compile_definitions(conv_bench PRIVATE VISTREL_BENCH_OPENCV)
  target_include_directories(conv_bench SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(conv_bench PRIVATE ${OpenCV_LIBS})
endif()
