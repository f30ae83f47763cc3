# Host tests of the boot sequence's own routines, against the fake board.
add_executable(sync_caches_range_test tests/sync_caches_range_test.cpp)
target_link_libraries(sync_caches_range_test loader_host GTest::gtest_main)
gtest_discover_tests(sync_caches_range_test)

add_executable(stream_header_test tests/stream_header_test.cpp)
target_link_libraries(stream_header_test loader_host GTest::gtest_main)
gtest_discover_tests(stream_header_test)
