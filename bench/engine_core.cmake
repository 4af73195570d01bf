# Engine core benchmarks: layout packing and blob memory planning.
if(TARGET vistrel_engine)
  vistrel_add_bench(engine_core_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engine_core_bench.cpp
    LIBS vistrel_engine)
endif()
