# The emulated board: a library for the tests and the kelvane-boot command.
add_library(emu STATIC
  ${CMAKE_CURRENT_LIST_DIR}/board.cpp
  ${CMAKE_CURRENT_LIST_DIR}/elf_image.cpp)
target_include_directories(emu PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(emu PUBLIC PkgConfig::UNICORN)

add_executable(kelvane-boot ${CMAKE_CURRENT_LIST_DIR}/boot_main.cpp)
target_link_libraries(kelvane-boot PRIVATE emu)
