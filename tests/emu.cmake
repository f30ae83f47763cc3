# Tests of the emulated board. Its test programs are assembled at build time
# with the loader's cross toolchain and flags, one ELF image each, linked at
# the image load address by tests/fixtures/emu/fixture.ld.
set(EMU_FIXTURE_SRC ${CMAKE_CURRENT_LIST_DIR}/fixtures/emu)
set(EMU_FIXTURE_OUT ${CMAKE_BINARY_DIR}/emu_fixtures)
file(GLOB EMU_FIXTURE_SOURCES CONFIGURE_DEPENDS ${EMU_FIXTURE_SRC}/*.S)

set(EMU_FIXTURE_ELFS "")
foreach(src ${EMU_FIXTURE_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  set(obj ${EMU_FIXTURE_OUT}/${name}.o)
  set(elf ${EMU_FIXTURE_OUT}/${name}.elf)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${EMU_FIXTURE_OUT}
    COMMAND ${TARGET_AS} -I${EMU_FIXTURE_SRC} -c ${src} -o ${obj}
    COMMAND ${TARGET_LD} -T ${EMU_FIXTURE_SRC}/fixture.ld ${obj} -o ${elf}
    DEPENDS ${src} ${EMU_FIXTURE_SRC}/fixture.ld ${EMU_FIXTURE_SRC}/uart.inc
            ${CMAKE_CURRENT_LIST_DIR}/../board/hw.h
    COMMENT "Board test program: ${name}"
    VERBATIM)
  list(APPEND EMU_FIXTURE_ELFS ${elf})
endforeach()
add_custom_target(emu_fixtures DEPENDS ${EMU_FIXTURE_ELFS})

add_executable(emu_board_test ${CMAKE_CURRENT_LIST_DIR}/emu_board_test.cpp)
target_link_libraries(emu_board_test PRIVATE emu GTest::gtest_main)
target_compile_definitions(emu_board_test PRIVATE EMU_FIXTURE_DIR="${EMU_FIXTURE_OUT}"
  KELVANE_BOOT_PATH="$<TARGET_FILE:kelvane-boot>")
add_dependencies(emu_board_test emu_fixtures kelvane-boot)
gtest_discover_tests(emu_board_test TEST_PREFIX emu_board.)

# Not a test: prints emulation speed and the store observer's cost.
add_executable(emu_board_bench ${CMAKE_CURRENT_LIST_DIR}/emu_board_bench.cpp)
target_link_libraries(emu_board_bench PRIVATE emu)
target_compile_definitions(emu_board_bench PRIVATE EMU_FIXTURE_DIR="${EMU_FIXTURE_OUT}")
add_dependencies(emu_board_bench emu_fixtures)

# Malformed image files made from the demo image, through the command.
add_executable(elf_image_test ${CMAKE_CURRENT_LIST_DIR}/elf_image_test.cpp)
target_link_libraries(elf_image_test PRIVATE emu GTest::gtest_main)
target_compile_definitions(elf_image_test PRIVATE DEMO_IMAGE_PATH="${CMAKE_BINARY_DIR}/demo/demo.img"
  KELVANE_BOOT_PATH="$<TARGET_FILE:kelvane-boot>")
add_dependencies(elf_image_test demo_image kelvane-boot)
gtest_discover_tests(elf_image_test TEST_PREFIX elf_image.)
