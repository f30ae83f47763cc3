# The loader's objects for the board, built with Debian's cross toolchain.
# Freestanding C++17, no libgcc, no PIC (the compiler defaults to PIE).
set(TARGET_PREFIX mips-linux-gnu- CACHE STRING "Cross toolchain prefix")
set(TARGET_CXX ${TARGET_PREFIX}g++)
set(TARGET_OPT -Os CACHE STRING "Optimisation of the loader's C++")
set(TARGET_FLAGS
  -EB -march=mips32r2 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0
  -ffreestanding -fno-builtin -nostdlib -ffunction-sections -fdata-sections
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
  -fno-tree-loop-distribute-patterns -fno-exceptions -fno-rtti
  -fno-threadsafe-statics -fno-use-cxa-atexit -mno-check-zero-division
  -std=c++17 -Wall -Wextra -nostdinc++ -isystem ${CMAKE_SOURCE_DIR}/board/freestanding
  -DKELVANE_DECODER_COMPACT=1
  -I${CMAKE_SOURCE_DIR})

# Assembly: the same ABI attributes as the C++ objects, so that they link
# without warnings.
set(TARGET_AS ${TARGET_PREFIX}gcc -EB -march=mips32r2 -mabi=32 -msoft-float
  -mno-abicalls -fno-pic -G0 -I${CMAKE_SOURCE_DIR} -x assembler-with-cpp)

file(GLOB TARGET_CXX_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/console/*.cpp
  ${CMAKE_SOURCE_DIR}/lzma/*.cpp
  ${CMAKE_SOURCE_DIR}/loader/*.cpp)
list(FILTER TARGET_CXX_SOURCES EXCLUDE REGEX "_host\\.cpp$")
set(TARGET_ASM_SOURCES
  ${CMAKE_SOURCE_DIR}/startup/startup.S
  ${CMAKE_SOURCE_DIR}/loader/messages.S)

set(TARGET_OBJ_DIR ${CMAKE_BINARY_DIR}/target)
set(TARGET_OBJECTS "")
foreach(src ${TARGET_ASM_SOURCES} ${TARGET_CXX_SOURCES})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  string(REPLACE "/" "_" objname ${rel})
  set(obj ${TARGET_OBJ_DIR}/${objname}.o)
  if(src MATCHES "\\.S$")
    set(cmd ${TARGET_AS})
  else()
    set(cmd ${TARGET_CXX} ${TARGET_FLAGS} ${TARGET_OPT})
  endif()
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TARGET_OBJ_DIR}
    COMMAND ${cmd} -MD -MF ${obj}.d -c ${src} -o ${obj}
    DEPFILE ${obj}.d
    DEPENDS ${src}
    COMMENT "Target: ${rel}"
    VERBATIM)
  list(APPEND TARGET_OBJECTS ${obj})
endforeach()
# startup.S first: the link order is also the order of any code the script
# does not place itself.
add_custom_target(loader_objects ALL DEPENDS ${TARGET_OBJECTS})
set(TARGET_OBJECTS_LIST ${TARGET_OBJECTS})
string(REPLACE ";" " " TARGET_OBJECTS_STRING "${TARGET_OBJECTS}")
