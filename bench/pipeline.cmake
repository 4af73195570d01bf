# A whole verification through the liveness controller and its parts per frame:
# time, operator new and malloc calls (malloc, calloc and realloc of the
# statically linked code are wrapped at link time to count them); the same for
# a tracking-only and a detection frame of the tracker alone.
if(TARGET vistrel_pipeline_parts AND TARGET vistrel_tracking_cost_parts AND TARGET vistrel_tracker_models)
  vistrel_add_bench(pipeline_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pipeline_bench.cpp
    LIBS vistrel_pipeline_parts vistrel_tracking_cost_parts vistrel_tracker_models vistrel_engine)
  target_include_directories(pipeline_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(pipeline_bench PRIVATE -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc)
endif()
