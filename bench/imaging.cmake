vistrel_add_bench(imaging_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/imaging_bench.cpp
  LIBS vistrel_imaging)
