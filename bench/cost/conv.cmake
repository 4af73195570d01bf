# The convolution layers of the speed targets and the detector-sized network, with
# OpenCV's DNN module doing the same work where its arm64 runtime is installed.
set(_conv_peers)
if(TARGET vistrel_cost_opencv_dnn)
  list(APPEND _conv_peers vistrel_cost_opencv_dnn)
endif()
vistrel_add_cost_probe(conv_cost
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conv_cost.cpp
  LIBS vistrel_engine vistrel_platform vistrel_model_writer ${_conv_peers})
