# A whole verification through the liveness controller and its parts (intake,
# tracking, action check, colour flash, result assembly) over the same frames;
# bench/cost/pipeline_cost.sh prints them per frame.
if(TARGET vistrel_pipeline_parts)
  vistrel_add_cost_probe(pipeline_cost
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_cost.cpp
    LIBS vistrel_pipeline_parts vistrel_engine)
endif()
