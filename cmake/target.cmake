# The loader's objects for the board, built with Debian's cross toolchain.
# Freestanding C++17, no libgcc, no PIC (the compiler defaults to PIE).
set(TARGET_PREFIX mips-linux-gnu- CACHE STRING "Cross toolchain prefix")
set(TARGET_CXX ${TARGET_PREFIX}g++)
set(TARGET_OPT -Os CACHE STRING "Optimisation of the loader's C++")
# The core and its ABI, the same for everything built for the board (the
# loader's C++ and assembly, the image's stream, the demo kernel, the board's
# test programs), so that the objects link without warnings.
set(TARGET_ARCH_FLAGS -EB -march=mips32r2 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0)
set(TARGET_FLAGS
  ${TARGET_ARCH_FLAGS}
  -ffreestanding -fno-builtin -nostdlib -ffunction-sections -fdata-sections
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
  -fno-tree-loop-distribute-patterns -fno-exceptions -fno-rtti
  -fno-threadsafe-statics -fno-use-cxa-atexit -mno-check-zero-division
  -std=c++17 -Wall -Wextra -nostdinc++ -isystem ${CMAKE_SOURCE_DIR}/board/freestanding
  -DKELVANE_DECODER_COMPACT=1
  -I${CMAKE_SOURCE_DIR})

set(TARGET_AS ${TARGET_PREFIX}gcc ${TARGET_ARCH_FLAGS} -I${CMAKE_SOURCE_DIR} -x assembler-with-cpp)
set(TARGET_LD ${TARGET_PREFIX}ld -EB)
set(TARGET_OBJCOPY ${TARGET_PREFIX}objcopy)

file(GLOB TARGET_CXX_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/console/*.cpp
  ${CMAKE_SOURCE_DIR}/lzma/*.cpp
  ${CMAKE_SOURCE_DIR}/loader/*.cpp)
list(FILTER TARGET_CXX_SOURCES EXCLUDE REGEX "_host\\.cpp$")
set(TARGET_ASM_SOURCES
  ${CMAKE_SOURCE_DIR}/startup/startup.S
  ${CMAKE_SOURCE_DIR}/loader/messages.S)

set(TARGET_OBJ_DIR ${CMAKE_BINARY_DIR}/target)
# The same commands for image/build_image.sh, which assembles the stream and
# links the loader per kernel: one argument a line.
function(write_target_command name)
  string(JOIN "\n" lines ${ARGN})
  file(GENERATE OUTPUT ${TARGET_OBJ_DIR}/${name}.txt CONTENT "${lines}\n")
endfunction()
write_target_command(assembler ${TARGET_AS})
write_target_command(linker ${TARGET_LD})
write_target_command(objcopy ${TARGET_OBJCOPY})
# One object for the board: assembly through TARGET_AS, anything else
# through the compiler command that follows the comment.
function(add_target_object obj src comment)
  if(src MATCHES "\\.S$")
    set(cmd ${TARGET_AS})
  else()
    set(cmd ${ARGN})
  endif()
  get_filename_component(dir ${obj} DIRECTORY)
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${cmd} -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPFILE ${obj}.d
    DEPENDS ${src}
    COMMENT "${comment}"
    VERBATIM)
endfunction()

set(TARGET_OBJECTS "")
foreach(src ${TARGET_ASM_SOURCES} ${TARGET_CXX_SOURCES})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  string(REPLACE "/" "_" objname ${rel})
  set(obj ${TARGET_OBJ_DIR}/${objname}.o)
  add_target_object(${obj} ${src} "Target: ${rel}" ${TARGET_CXX} ${TARGET_FLAGS} ${TARGET_OPT})
  list(APPEND TARGET_OBJECTS ${obj})
endforeach()
# startup.S first: the link order is also the order of any code the script
# does not place itself.
add_custom_target(loader_objects ALL DEPENDS ${TARGET_OBJECTS})
set(TARGET_OBJECTS_LIST ${TARGET_OBJECTS})
string(REPLACE ";" " " TARGET_OBJECTS_STRING "${TARGET_OBJECTS}")
