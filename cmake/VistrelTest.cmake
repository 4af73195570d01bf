include(GoogleTest)

# A hung test fails fast instead of costing the whole run. Under qemu everything runs
# 10-50 times slower, sanitizer builds several times slower.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(VISTREL_TEST_BUILD_KIND EMULATED)
  set(VISTREL_TEST_TIMEOUT 90 CACHE STRING "Seconds one test may take")
elseif(VISTREL_SANITIZE)
  set(VISTREL_TEST_BUILD_KIND SANITIZED)
  set(VISTREL_TEST_TIMEOUT 60 CACHE STRING "Seconds one test may take")
else()
  set(VISTREL_TEST_BUILD_KIND HOST)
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

# vistrel_test_timeout(<name> <regex> [HOST <s>] [EMULATED <s>] [SANITIZED <s>])
# A heavy test of the GoogleTest executable <name> (added by vistrel_add_test in
# the same folder) gets its own timeout: every discovered test whose full name
# matches <regex> may take the seconds given for this kind of build (host, run
# under the emulator, sanitizer build) instead of the default; a kind not given
# keeps the default. Size each from the test's quiet time on that build, ten
# times over at least, so that a busy machine does not fail it; every other test
# keeps the short default, so a hang still fails fast.
#
# The tests are only known once discovered at test time, so each call adds a
# line to a small script that CTest reads after the executable's discovered
# tests. A regex that matches none of them is reported by CTest.
function(vistrel_test_timeout name regex)
  cmake_parse_arguments(T "" "HOST;EMULATED;SANITIZED" "" ${ARGN})
  if(T_UNPARSED_ARGUMENTS OR NOT (T_HOST OR T_EMULATED OR T_SANITIZED))
    message(FATAL_ERROR "vistrel_test_timeout(${name} ${regex}): give seconds for HOST, EMULATED or SANITIZED")
  endif()
  if(NOT TARGET ${name})
    message(FATAL_ERROR "vistrel_test_timeout: no test executable ${name}")
  endif()
  set(seconds ${T_${VISTREL_TEST_BUILD_KIND}})
  if(NOT seconds)
    return()
  endif()
  # A default raised for a slow machine is not cut back by a heavy test's timeout.
  if(seconds LESS VISTREL_TEST_TIMEOUT)
    set(seconds ${VISTREL_TEST_TIMEOUT})
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_timeouts.cmake)
  get_property(started DIRECTORY PROPERTY VISTREL_TIMEOUT_SCRIPTS)
  if(NOT script IN_LIST started)
    set_property(DIRECTORY APPEND PROPERTY VISTREL_TIMEOUT_SCRIPTS ${script})
    # Read after the discovery script that gtest_discover_tests added before it.
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    file(WRITE ${script}
      "# Per-test timeouts of ${name}, written by vistrel_test_timeout.\n"
      "function(vistrel_timeout regex seconds)\n"
      "  set(matched FALSE)\n"
      "  foreach(test IN LISTS ${name}_TESTS)\n"
      "    if(test MATCHES \"\${regex}\")\n"
      "      set_tests_properties(\"\${test}\" PROPERTIES TIMEOUT \${seconds})\n"
      "      set(matched TRUE)\n"
      "    endif()\n"
      "  endforeach()\n"
      "  if(${name}_TESTS AND NOT matched)\n"
      "    message(WARNING \"${name}: no test matches '\${regex}' for its timeout\")\n"
      "  endif()\n"
      "endfunction()\n")
  endif()
  file(APPEND ${script} "vistrel_timeout([==[${regex}]==] ${seconds})\n")
endfunction()
