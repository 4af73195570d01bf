# The image primitives timed beside the peer libraries, over the cost probe's operations
# (the peers are the imported targets bench/cost defines where the libraries exist).
set(_imaging_bench_peers)
foreach(_p vistrel_cost_libyuv vistrel_cost_opencv vistrel_cost_libjpeg)
  if(TARGET ${_p})
    list(APPEND _imaging_bench_peers ${_p})
  endif()
endforeach()
vistrel_add_bench(imaging_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/imaging_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/cost/imaging_cost.cpp
  LIBS vistrel_imaging ${_imaging_bench_peers})
target_compile_definitions(imaging_bench PRIVATE VISTREL_COST_NO_MAIN)
