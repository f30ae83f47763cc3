# Host tests of the range decoder and the LZMA decoder.
# The LZMA round trips compare against liblzma and, for lc + lp above 4
# (which liblzma refuses), against /usr/bin/lzma_alone when it is installed.
add_library(lzma_test_encoder STATIC ${CMAKE_CURRENT_LIST_DIR}/lzma_test_encoder.cpp)
target_link_libraries(lzma_test_encoder PUBLIC loader_host)

add_executable(range_decoder_test ${CMAKE_CURRENT_LIST_DIR}/range_decoder_test.cpp)
target_link_libraries(range_decoder_test lzma_test_encoder GTest::gtest_main)
gtest_discover_tests(range_decoder_test)

find_program(KELVANE_LZMA_ALONE lzma_alone)
if(NOT KELVANE_LZMA_ALONE)
  set(KELVANE_LZMA_ALONE "")
endif()
add_executable(lzma_decode_test ${CMAKE_CURRENT_LIST_DIR}/lzma_decode_test.cpp)
target_link_libraries(lzma_decode_test lzma_test_encoder PkgConfig::LIBLZMA GTest::gtest_main)
target_compile_definitions(lzma_decode_test PRIVATE
  KELVANE_LZMA_ALONE="${KELVANE_LZMA_ALONE}"
  KELVANE_MIPS_LIB_DIR="/usr/mips-linux-gnu/lib")
gtest_discover_tests(lzma_decode_test DISCOVERY_TIMEOUT 30)
