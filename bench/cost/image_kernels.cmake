# The ARM device's image kernels on a 640 x 480 frame, beside OpenCV where installed.
if(TARGET vistrel_engine)
  set(_image_kernel_peers)
  if(TARGET vistrel_cost_opencv)
    set(_image_kernel_peers vistrel_cost_opencv)
  endif()
  vistrel_add_cost_probe(image_kernels_cost
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_kernels_cost.cpp
    LIBS vistrel_engine ${_image_kernel_peers})
endif()
