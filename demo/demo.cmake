# The demo kernel (linked at 0x80060000, built with the cross toolchain) and
# its image file, which `make demo` boots on the emulated board.
add_executable(kelvane-seal demo/seal.cpp)
target_include_directories(kelvane-seal PRIVATE ${CMAKE_SOURCE_DIR})

set(DEMO_DIR ${CMAKE_BINARY_DIR}/demo)
set(DEMO_FLAGS ${TARGET_FLAGS} -Os)
add_custom_command(OUTPUT ${DEMO_DIR}/kernel.elf
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DEMO_DIR}
  COMMAND ${TARGET_AS} -c ${CMAKE_SOURCE_DIR}/demo/kernel_entry.S -o ${DEMO_DIR}/kernel_entry.o
  COMMAND ${TARGET_CXX} ${DEMO_FLAGS} -c ${CMAKE_SOURCE_DIR}/demo/demo_kernel.cpp -o ${DEMO_DIR}/demo_kernel.o
  COMMAND ${TARGET_PREFIX}ld -EB -static --gc-sections --build-id=none -nostdlib
          -T ${CMAKE_SOURCE_DIR}/demo/kernel.ld -o ${DEMO_DIR}/kernel.elf
          ${DEMO_DIR}/kernel_entry.o ${DEMO_DIR}/demo_kernel.o
  DEPENDS demo/kernel_entry.S demo/demo_kernel.cpp demo/demo_checksum.h demo/kernel.ld board/hw.h
  COMMENT "Demo kernel"
  VERBATIM)
add_custom_command(OUTPUT ${DEMO_DIR}/vmlinux.bin
  COMMAND ${TARGET_PREFIX}objcopy -O binary ${DEMO_DIR}/kernel.elf ${DEMO_DIR}/kernel.raw
  COMMAND kelvane-seal ${DEMO_DIR}/kernel.raw ${DEMO_DIR}/vmlinux.bin
  DEPENDS ${DEMO_DIR}/kernel.elf kelvane-seal
  VERBATIM)
add_custom_command(OUTPUT ${DEMO_DIR}/demo.img
  COMMAND ${BUILD_IMAGE} --build ${CMAKE_BINARY_DIR} --elf ${DEMO_DIR}/demo-loader.elf
          ${DEMO_DIR}/vmlinux.bin ${DEMO_DIR}/demo.img
  DEPENDS ${DEMO_DIR}/vmlinux.bin image_tools ${TARGET_OBJECTS_LIST} ${BUILD_IMAGE}
          ${CMAKE_SOURCE_DIR}/startup/loader.ld ${CMAKE_SOURCE_DIR}/startup/stream.S
  COMMENT "Demo image"
  VERBATIM)
add_custom_target(demo_image ALL DEPENDS ${DEMO_DIR}/demo.img)
