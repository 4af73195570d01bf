if(TARGET vistrel_tracking_cost_parts AND TARGET vistrel_tracker_models)
  vistrel_add_bench(tracking_bench SOURCES tracking_bench.cpp
    LIBS vistrel_tracking_cost_parts vistrel_tracker_models vistrel_engine)
endif()
