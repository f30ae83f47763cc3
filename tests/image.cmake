# Test support shared by the image, start-up and boot tests; the tests of the
# image file and of the image build.
add_library(test_support STATIC tests/support/loader_images.cpp)
target_include_directories(test_support PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(test_support PUBLIC
  KELVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KELVANE_BUILD_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(test_support PUBLIC GTest::gtest PkgConfig::LIBLZMA)
add_dependencies(test_support image_tools demo_image)

add_executable(image_test tests/image_test.cpp)
target_link_libraries(image_test test_support GTest::gtest_main)
gtest_discover_tests(image_test)

add_executable(build_image_test tests/build_image_test.cpp)
target_link_libraries(build_image_test test_support GTest::gtest_main)
gtest_discover_tests(build_image_test)
