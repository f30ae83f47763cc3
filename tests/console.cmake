# Host tests of the serial console, the number renderer and the formatter,
# all run against the recording fake board.
foreach(console_test console_write_test format_number_test lp_print_test)
  add_executable(${console_test} ${CMAKE_SOURCE_DIR}/tests/${console_test}.cpp)
  target_link_libraries(${console_test} loader_host GTest::gtest_main)
  gtest_discover_tests(${console_test})
endforeach()
