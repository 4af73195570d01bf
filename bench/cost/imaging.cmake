# The per-frame image primitives on a 640 x 480 frame, with libyuv, OpenCV and
# libjpeg-turbo doing the same work where installed.
set(_imaging_peers)
foreach(_p vistrel_cost_libyuv vistrel_cost_opencv vistrel_cost_libjpeg)
  if(TARGET ${_p})
    list(APPEND _imaging_peers ${_p})
  endif()
endforeach()
vistrel_add_cost_probe(imaging_cost
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/imaging_cost.cpp
  LIBS vistrel_imaging ${_imaging_peers})
