# The per-frame image primitives on a 640 x 480 frame, with libyuv, OpenCV and
# libjpeg-turbo doing the same work where installed.
# The peers found are kept for the x86 image benchmark (bench/imaging.cmake), which
# runs the same operations.
set(VISTREL_IMAGING_PEERS)
foreach(_p vistrel_cost_libyuv vistrel_cost_opencv vistrel_cost_libjpeg)
  if(TARGET ${_p})
    list(APPEND VISTREL_IMAGING_PEERS ${_p})
  endif()
endforeach()
set(VISTREL_IMAGING_PEERS ${VISTREL_IMAGING_PEERS} PARENT_SCOPE)
vistrel_add_cost_probe(imaging_cost
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/imaging_cost.cpp
  LIBS vistrel_imaging ${VISTREL_IMAGING_PEERS})
