# Host tests of the range decoder and the LZMA decoder, each linked twice:
# against the decoder's fast shape (lzma_host) and against the compact shape
# that the board runs (lzma_host_compact, -Os; its binaries end in _compact
# and its ctest names start with "compact.").
# The LZMA round trips compare against liblzma and, for lc + lp above 4
# (which liblzma refuses), against /usr/bin/lzma_alone when it is installed.
add_library(lzma_test_encoder STATIC ${CMAKE_CURRENT_LIST_DIR}/lzma_test_encoder.cpp)
target_include_directories(lzma_test_encoder PUBLIC ${CMAKE_SOURCE_DIR})

find_program(KELVANE_LZMA_ALONE lzma_alone)
if(NOT KELVANE_LZMA_ALONE)
  set(KELVANE_LZMA_ALONE "")
endif()

foreach(shape fast compact)
  if(shape STREQUAL "fast")
    set(suffix "")
    set(prefix "")
  else()
    set(suffix "_${shape}")
    set(prefix "${shape}.")
  endif()

  add_executable(range_decoder_test${suffix} ${CMAKE_CURRENT_LIST_DIR}/range_decoder_test.cpp)
  target_link_libraries(range_decoder_test${suffix} lzma_host${suffix} lzma_test_encoder
    GTest::gtest_main)
  gtest_discover_tests(range_decoder_test${suffix} TEST_PREFIX "${prefix}")

  add_executable(lzma_decode_test${suffix} ${CMAKE_CURRENT_LIST_DIR}/lzma_decode_test.cpp)
  target_link_libraries(lzma_decode_test${suffix} lzma_host${suffix} lzma_test_encoder
    PkgConfig::LIBLZMA GTest::gtest_main)
  target_compile_definitions(lzma_decode_test${suffix} PRIVATE
    KELVANE_LZMA_ALONE="${KELVANE_LZMA_ALONE}"
    KELVANE_MIPS_LIB_DIR="/usr/mips-linux-gnu/lib")
  gtest_discover_tests(lzma_decode_test${suffix} TEST_PREFIX "${prefix}" DISCOVERY_TIMEOUT 30)
endforeach()
