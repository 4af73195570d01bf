include(GoogleTest)

# A hung test fails fast instead of costing the whole run. Under qemu everything runs
# 10-50 times slower, sanitizer builds several times slower.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(VISTREL_TEST_TIMEOUT 90 CACHE STRING "Seconds one test may take")
elseif(VISTREL_SANITIZE)
  set(VISTREL_TEST_TIMEOUT 60 CACHE STRING "Seconds one test may take")
else()
  set(VISTREL_TEST_TIMEOUT 20 CACHE STRING "Seconds one test may take")
endif()

# vistrel_add_test(<name> SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable; its tests are discovered at test time so that the
# cross build discovers them through the emulator as well.
function(vistrel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  vistrel_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${VISTREL_TEST_TIMEOUT})
endfunction()
