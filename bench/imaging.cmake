# The image primitives timed beside the peer libraries, over the cost probe's operations
# (the peers bench/cost found, in VISTREL_IMAGING_PEERS).
vistrel_add_bench(imaging_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/imaging_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/cost/imaging_cost.cpp
  LIBS vistrel_imaging ${VISTREL_IMAGING_PEERS})
target_compile_definitions(imaging_bench PRIVATE VISTREL_COST_NO_MAIN)
