# The decoder benchmark: decode_bench, the tool that makes its stream, and the
# cached payload and stream (target bench_stream, not part of ALL: preset 9e
# over 16 MiB takes a while). Needs liblzma; the LZMA SDK decoder from lzma-dev.
get_filename_component(KV_BENCH_ROOT ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(KV_BENCH_DIR ${CMAKE_BINARY_DIR}/bench)
set(KV_BENCH_SIZE 16777216)
set(KV_BENCH_PAYLOAD ${KV_BENCH_DIR}/kernel_like_16m.bin)
set(KV_BENCH_STREAM ${KV_BENCH_DIR}/kernel_like_16m.lzma)
file(MAKE_DIRECTORY ${KV_BENCH_DIR})

add_executable(make_bench_stream ${KV_BENCH_ROOT}/bench/make_bench_stream.cpp)
target_link_libraries(make_bench_stream PkgConfig::LIBLZMA)

add_custom_command(OUTPUT ${KV_BENCH_PAYLOAD}
  COMMAND ${KV_BENCH_ROOT}/scripts/kernel_like_payload.sh ${KV_BENCH_PAYLOAD} ${KV_BENCH_SIZE}
  DEPENDS ${KV_BENCH_ROOT}/scripts/kernel_like_payload.sh
  COMMENT "Writing the 16 MiB kernel-like payload")
add_custom_command(OUTPUT ${KV_BENCH_STREAM}
  COMMAND make_bench_stream ${KV_BENCH_PAYLOAD} ${KV_BENCH_STREAM}
  DEPENDS make_bench_stream ${KV_BENCH_PAYLOAD}
  COMMENT "Compressing the payload at preset 9e (about 10 s)")
add_custom_target(bench_stream DEPENDS ${KV_BENCH_STREAM})

# Our decoder at -O2 whatever the build type (it comes after the build type's
# -O3 on the command line, so it wins), without host assertions. A static
# library, so that only the objects the decoder needs are linked.
set(KV_BENCH_HAVE_OURS 0)
if(EXISTS ${KV_BENCH_ROOT}/lzma/lzma_decode.cpp)
  set(KV_BENCH_HAVE_OURS 1)
  file(GLOB KV_BENCH_LZMA_SOURCES CONFIGURE_DEPENDS ${KV_BENCH_ROOT}/lzma/*.cpp)
  add_library(bench_lzma_o2 STATIC ${KV_BENCH_LZMA_SOURCES})
  target_include_directories(bench_lzma_o2 PUBLIC ${KV_BENCH_ROOT})
  target_compile_options(bench_lzma_o2 PRIVATE -O2)
  target_compile_definitions(bench_lzma_o2 PRIVATE NDEBUG)
else()
  # Watches lzma/ so that the decoder's arrival re-runs this check.
  file(GLOB KV_BENCH_LZMA_SOURCES CONFIGURE_DEPENDS ${KV_BENCH_ROOT}/lzma/*.cpp)
endif()

# The LZMA SDK's C decoder, for comparison only: compiled from where lzma-dev
# installs it, at -O2 like ours; its own warnings are not ours to fix.
find_file(KV_LZMA_SDK_DEC LzmaDec.c PATHS /usr/include/lzma NO_DEFAULT_PATH)
if(NOT KV_LZMA_SDK_DEC)
  message(WARNING "decode_bench skipped: /usr/include/lzma/LzmaDec.c not found (apt-get install lzma-dev)")
  return()
endif()
file(STRINGS /usr/include/lzma/7zVersion.h KV_LZMA_SDK_VERSION_LINE REGEX "define MY_VERSION ")
string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" KV_LZMA_SDK_VERSION "${KV_LZMA_SDK_VERSION_LINE}")
add_library(bench_lzma_sdk STATIC ${KV_LZMA_SDK_DEC})
set_target_properties(bench_lzma_sdk PROPERTIES LINKER_LANGUAGE C)
target_compile_options(bench_lzma_sdk PRIVATE -O2 -w)

add_executable(decode_bench ${KV_BENCH_ROOT}/bench/decode_bench.cpp)
target_include_directories(decode_bench PRIVATE ${KV_BENCH_ROOT})
target_compile_definitions(decode_bench PRIVATE
  KV_BENCH_HAVE_OURS=${KV_BENCH_HAVE_OURS}
  KV_BENCH_STREAM="${KV_BENCH_STREAM}"
  KV_BENCH_PAYLOAD="${KV_BENCH_PAYLOAD}"
  KV_BENCH_SDK_VERSION="${KV_LZMA_SDK_VERSION}")
target_link_libraries(decode_bench bench_lzma_sdk PkgConfig::LIBLZMA)
if(KV_BENCH_HAVE_OURS)
  target_link_libraries(decode_bench bench_lzma_o2)
endif()

# The loader's cost on the emulated board (scripts/bench.sh builds the image).
if(TARGET emu)
  add_executable(board_bench ${KV_BENCH_ROOT}/bench/board_bench.cpp)
  target_include_directories(board_bench PRIVATE ${KV_BENCH_ROOT})
  target_link_libraries(board_bench emu)
endif()
