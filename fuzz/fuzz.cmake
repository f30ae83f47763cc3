# libFuzzer target for the LZMA decoder (configure with clang and
# -DKELVANE_FUZZ=ON; scripts/fuzz.sh does both). The decoder's sources are
# compiled into the target itself so that they carry the sanitizers too.
get_filename_component(KELVANE_FUZZ_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(KELVANE_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g -O1)
  add_executable(lzma_decode_fuzz
    ${CMAKE_CURRENT_LIST_DIR}/lzma_decode_fuzz.cpp
    ${KELVANE_FUZZ_ROOT}/lzma/lzma_decode.cpp)
  target_include_directories(lzma_decode_fuzz PRIVATE ${KELVANE_FUZZ_ROOT})
  # The invariant checks stay on: -UNDEBUG undoes the build type's -DNDEBUG.
  target_compile_options(lzma_decode_fuzz PRIVATE ${KELVANE_FUZZ_FLAGS} -UNDEBUG)
  target_link_options(lzma_decode_fuzz PRIVATE ${KELVANE_FUZZ_FLAGS})
else()
  message(WARNING "KELVANE_FUZZ needs clang (libFuzzer); no fuzz targets built")
endif()
