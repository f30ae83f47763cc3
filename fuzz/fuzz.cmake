# libFuzzer targets (configure with clang and -DKELVANE_FUZZ=ON;
# scripts/fuzz.sh does both). The code under test is compiled into each
# target itself so that it carries the sanitizers too.
get_filename_component(KELVANE_FUZZ_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(KELVANE_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g -O1)
  # The invariant checks stay on: -UNDEBUG undoes the build type's -DNDEBUG.
  function(kelvane_fuzz_target name)
    add_executable(${name} ${ARGN})
    target_include_directories(${name} PRIVATE ${KELVANE_FUZZ_ROOT})
    target_compile_options(${name} PRIVATE ${KELVANE_FUZZ_FLAGS} -UNDEBUG)
    target_link_options(${name} PRIVATE ${KELVANE_FUZZ_FLAGS})
  endfunction()

  # The LZMA decoder, once per shape (lzma/decoder_shape.h): the fast one and
  # the compact one that the board runs, on the same inputs (fuzz/corpus).
  foreach(name lzma_decode_fuzz lzma_decode_compact_fuzz)
    kelvane_fuzz_target(${name}
      ${CMAKE_CURRENT_LIST_DIR}/lzma_decode_fuzz.cpp
      ${KELVANE_FUZZ_ROOT}/lzma/lzma_decode.cpp)
  endforeach()
  target_compile_definitions(lzma_decode_compact_fuzz PRIVATE KELVANE_DECODER_COMPACT=1)

  # The image-file reader and the loading into the emulated board's RAM.
  kelvane_fuzz_target(elf_image_fuzz
    ${CMAKE_CURRENT_LIST_DIR}/elf_image_fuzz.cpp
    ${KELVANE_FUZZ_ROOT}/emu/elf_image.cpp
    ${KELVANE_FUZZ_ROOT}/emu/board.cpp)
  target_link_libraries(elf_image_fuzz PRIVATE PkgConfig::UNICORN)
else()
  message(WARNING "KELVANE_FUZZ needs clang (libFuzzer); no fuzz targets built")
endif()
