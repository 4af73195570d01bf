# A whole verification through the liveness controller and its parts per frame:
# time, operator new and malloc calls (malloc, calloc and realloc of the
# statically linked code are wrapped at link time to count them).
if(TARGET vistrel_pipeline_parts)
  vistrel_add_bench(pipeline_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pipeline_bench.cpp
    LIBS vistrel_pipeline_parts vistrel_engine)
  target_include_directories(pipeline_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(pipeline_bench PRIVATE -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc)
endif()
