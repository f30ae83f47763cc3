# The benchmarks (scripts/bench.sh runs them; it also makes the payloads and
# their streams): decode_bench on the host against liblzma and the LZMA SDK's
# decoder from lzma-dev, and board_bench on the emulated board against the
# same SDK decoder cross-compiled into a bare program of its own.
get_filename_component(KV_BENCH_ROOT ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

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
set(KV_LZMA_SDK_DIR /usr/include/lzma)
find_file(KV_LZMA_SDK_DEC LzmaDec.c PATHS ${KV_LZMA_SDK_DIR} NO_DEFAULT_PATH)
if(NOT KV_LZMA_SDK_DEC)
  message(WARNING "decode_bench and board_bench skipped: ${KV_LZMA_SDK_DIR}/LzmaDec.c not found (apt-get install lzma-dev)")
  return()
endif()
file(STRINGS ${KV_LZMA_SDK_DIR}/7zVersion.h KV_LZMA_SDK_VERSION_LINE REGEX "define MY_VERSION ")
string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" KV_LZMA_SDK_VERSION "${KV_LZMA_SDK_VERSION_LINE}")
add_library(bench_lzma_sdk STATIC ${KV_LZMA_SDK_DEC})
set_target_properties(bench_lzma_sdk PROPERTIES LINKER_LANGUAGE C)
target_compile_options(bench_lzma_sdk PRIVATE -O2 -w)

add_executable(decode_bench ${KV_BENCH_ROOT}/bench/decode_bench.cpp)
target_include_directories(decode_bench PRIVATE ${KV_BENCH_ROOT})
target_compile_definitions(decode_bench PRIVATE
  KV_BENCH_HAVE_OURS=${KV_BENCH_HAVE_OURS}
  KV_BENCH_SDK_VERSION="${KV_LZMA_SDK_VERSION}")
target_link_libraries(decode_bench bench_lzma_sdk PkgConfig::LIBLZMA)
if(KV_BENCH_HAVE_OURS)
  target_link_libraries(decode_bench bench_lzma_o2)
endif()

# The SDK's decoder for the board: the loader's core and ABI flags (the C++
# ones dropped) at -Os, linked per stream by scripts/bench.sh with
# bench/sdk_board/sdk_board.ld, as shipped (16-bit cells) and with 32-bit
# cells like ours. Built only when the benchmark asks.
set(KV_SDK_BOARD_DIR ${CMAKE_BINARY_DIR}/bench/sdk_board)
set(KV_SDK_BOARD_FLAGS ${TARGET_FLAGS})
list(FILTER KV_SDK_BOARD_FLAGS EXCLUDE REGEX
  "^-std=|^-fno-rtti$|^-fno-exceptions$|^-fno-threadsafe-statics$|^-fno-use-cxa-atexit$|^-nostdinc\\+\\+$")
set(KV_SDK_BOARD_CC ${TARGET_PREFIX}gcc ${KV_SDK_BOARD_FLAGS} -std=gnu99 -Os -w
  -isystem ${KV_BENCH_ROOT}/bench/sdk_board/include -iquote ${KV_LZMA_SDK_DIR})
set(KV_SDK_BOARD_OBJECTS "")
function(kv_sdk_board_object name src)
  set(obj ${KV_SDK_BOARD_DIR}/sdk_${name}.o)
  add_target_object(${obj} ${src} "Bench target: ${name}" ${KV_SDK_BOARD_CC} ${ARGN})
  set(KV_SDK_BOARD_OBJECTS ${KV_SDK_BOARD_OBJECTS} ${obj} PARENT_SCOPE)
endfunction()
kv_sdk_board_object(start ${KV_BENCH_ROOT}/bench/sdk_board/start.S)
kv_sdk_board_object(run ${KV_BENCH_ROOT}/bench/sdk_board/sdk_run.c)
kv_sdk_board_object(LzmaDec ${KV_LZMA_SDK_DEC})
kv_sdk_board_object(support ${KV_BENCH_ROOT}/bench/sdk_board/sdk_support.c)
kv_sdk_board_object(LzmaDec_prob32 ${KV_LZMA_SDK_DEC} -D_LZMA_PROB32)
kv_sdk_board_object(support_prob32 ${KV_BENCH_ROOT}/bench/sdk_board/sdk_support.c -D_LZMA_PROB32)
add_custom_target(sdk_board_objects DEPENDS ${KV_SDK_BOARD_OBJECTS})

# The loader and the SDK's decoder on the emulated board.
if(TARGET emu)
  add_executable(board_bench ${KV_BENCH_ROOT}/bench/board_bench.cpp)
  target_include_directories(board_bench PRIVATE ${KV_BENCH_ROOT})
  target_compile_definitions(board_bench PRIVATE KV_BENCH_SDK_VERSION="${KV_LZMA_SDK_VERSION}")
  target_link_libraries(board_bench emu)
endif()
