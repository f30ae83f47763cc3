# libFuzzer targets for the LZMA decoder (configure with clang and
# -DKELVANE_FUZZ=ON; scripts/fuzz.sh does both), one per decoder shape
# (lzma/decoder_shape.h): lzma_decode_fuzz for the fast shape,
# lzma_decode_compact_fuzz for the compact shape that the board runs. Both
# take the same inputs (fuzz/corpus). The decoder's sources are compiled into
# each target itself so that they carry the sanitizers too.
get_filename_component(KELVANE_FUZZ_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(KELVANE_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g -O1)
  foreach(fuzz_target lzma_decode_fuzz lzma_decode_compact_fuzz)
    add_executable(${fuzz_target}
      ${CMAKE_CURRENT_LIST_DIR}/lzma_decode_fuzz.cpp
      ${KELVANE_FUZZ_ROOT}/lzma/lzma_decode.cpp)
    target_include_directories(${fuzz_target} PRIVATE ${KELVANE_FUZZ_ROOT})
    # The invariant checks stay on: -UNDEBUG undoes the build type's -DNDEBUG.
    target_compile_options(${fuzz_target} PRIVATE ${KELVANE_FUZZ_FLAGS} -UNDEBUG)
    target_link_options(${fuzz_target} PRIVATE ${KELVANE_FUZZ_FLAGS})
  endforeach()
  target_compile_definitions(lzma_decode_compact_fuzz PRIVATE KELVANE_DECODER_COMPACT=1)
else()
  message(WARNING "KELVANE_FUZZ needs clang (libFuzzer); no fuzz targets built")
endif()
