# The Node addon "vistrel" (build/<preset>/vistrel.node) and its testing twin
# vistrel_testing.node, which adds methods that script the tracker and the checks
# for the JS tests. Node resolves the Node-API symbols when it loads the addon.
# Only the functions marked for other native code are exported.
function(vistrel_node_addon target output)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".node" OUTPUT_NAME ${output}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} CXX_VISIBILITY_PRESET hidden)
  target_include_directories(${target} SYSTEM PRIVATE /usr/include/node)
  target_compile_definitions(${target} PRIVATE NAPI_VERSION=8)
  # The module's code binds to its own copies of every inline function and
  # vtable, never to those that the node executable exports (built without RTTI).
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic)
  vistrel_warnings(${target})
endfunction()

set(_addon_sources ${CMAKE_CURRENT_SOURCE_DIR}/addon/vistrel_addon.cpp ${CMAKE_CURRENT_SOURCE_DIR}/addon/log_listener.cpp)
vistrel_node_addon(vistrel_addon vistrel ${_addon_sources})
target_link_libraries(vistrel_addon PRIVATE vistrel_bridge_tracker vistrel_engine vistrel_action_video)
if(VISTREL_BUILD_TESTS)
  vistrel_node_addon(vistrel_testing_addon vistrel_testing ${_addon_sources}
    ${PROJECT_SOURCE_DIR}/tests/bridge/js/testing_exports.cpp
    ${PROJECT_SOURCE_DIR}/tests/bridge/bridge_fakes.cpp)
  target_link_libraries(vistrel_testing_addon PRIVATE vistrel_bridge_tracker vistrel_engine vistrel_action_video)
  target_include_directories(vistrel_testing_addon PRIVATE ${PROJECT_SOURCE_DIR}/tests/bridge)
  # Other native code of an app, reaching vistrel's exported functions by name.
  vistrel_node_addon(vistrel_native_feeder vistrel_native_feeder ${PROJECT_SOURCE_DIR}/tests/bridge/js/native_feeder.cpp)
  target_compile_definitions(vistrel_native_feeder PRIVATE NODE_GYP_MODULE_NAME=vistrel_native_feeder)
  target_link_libraries(vistrel_native_feeder PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
endif()
