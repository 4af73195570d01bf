# The action video: one recording of 45 frames of 640 x 480 through the recorder and
# the encoder layer, beside OpenH264 encoding the same frames directly.
if(TARGET vistrel_recorder AND TARGET vistrel_face_video)
  vistrel_add_cost_probe(recorder_cost
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder_cost.cpp
    LIBS vistrel_recorder vistrel_face_video vistrel_openh264)
endif()
