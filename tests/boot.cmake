# Boots on the emulated board: the start-up stub and whole boots end to end.
if(TARGET emu)
  add_library(board_boot_support STATIC tests/support/board_boot.cpp)
  target_link_libraries(board_boot_support PUBLIC test_support emu)

  add_executable(startup_test tests/startup_test.cpp)
  target_link_libraries(startup_test board_boot_support GTest::gtest_main)
  gtest_discover_tests(startup_test)

  add_executable(boot_test tests/boot_test.cpp tests/lzma_test_encoder.cpp)
  target_link_libraries(boot_test board_boot_support loader_host GTest::gtest_main)
  gtest_discover_tests(boot_test)

  add_executable(corruption_test tests/corruption_test.cpp)
  target_link_libraries(corruption_test board_boot_support GTest::gtest_main)
  gtest_discover_tests(corruption_test)
endif()
