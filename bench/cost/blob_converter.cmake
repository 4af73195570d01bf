# A B,G,R camera frame into a float network input with per-channel scale and bias,
# beside OpenCV doing the same work where installed.
set(_blob_peers)
if(TARGET vistrel_cost_opencv)
  list(APPEND _blob_peers vistrel_cost_opencv)
endif()
vistrel_add_cost_probe(blob_converter_cost
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blob_converter_cost.cpp
  LIBS vistrel_engine ${_blob_peers})
