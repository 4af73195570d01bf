# Colour-flash benchmarks: SM3 throughput beside OpenSSL's, and the JPEG
# packing of a run's crops.
find_package(OpenSSL COMPONENTS Crypto)
if(TARGET vistrel_flash AND OpenSSL_FOUND)
  vistrel_add_bench(flash_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/flash_bench.cpp
    LIBS vistrel_flash OpenSSL::Crypto)
endif()
