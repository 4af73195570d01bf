# Compiler flags shared by every target of ours.
include(CheckCXXSourceCompiles)

add_compile_options(-ffp-contract=off)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  # SIMDe maps vfmaq_f32 to a real fused multiply-add only when FMA is enabled.
  set(CMAKE_REQUIRED_FLAGS "-mfma")
  check_cxx_source_compiles("
    #ifndef __FMA__
    #error no fma
    #endif
    int main() { return 0; }" VISTREL_HAVE_FMA)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT VISTREL_HAVE_FMA)
    message(FATAL_ERROR "The compiler does not support -mfma")
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    file(READ /proc/cpuinfo _cpuinfo)
    if(NOT _cpuinfo MATCHES " fma ")
      message(FATAL_ERROR "This processor lacks FMA, which the host build requires")
    endif()
  endif()
  add_compile_options(-mfma)
endif()

if(CMAKE_BUILD_TYPE STREQUAL "Release")
  string(REPLACE "-O3" "-O2" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
  string(REPLACE "-O3" "-O2" CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE}")
endif()

set(VISTREL_WARNINGS -Wall -Wextra)
if(VISTREL_WERROR)
  list(APPEND VISTREL_WARNINGS -Werror)
endif()

if(VISTREL_SANITIZE)
  add_compile_options(-fsanitize=${VISTREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VISTREL_SANITIZE})
endif()
if(VISTREL_SANITIZE MATCHES "address")
  # Bounds-checked standard containers: an index past a vector's end stops the test
  # where it happens instead of reading a neighbour.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

# Applies our warning set to a target of ours (third-party code is built without it).
function(vistrel_warnings target)
  target_compile_options(${target} PRIVATE ${VISTREL_WARNINGS})
endfunction()
