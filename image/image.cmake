# Host tools of the image pipeline.
add_library(image_file_io STATIC image/file_io.cpp)
target_include_directories(image_file_io PUBLIC ${CMAKE_SOURCE_DIR})

add_executable(kelvane-mkstream image/mkstream.cpp)
target_link_libraries(kelvane-mkstream PRIVATE image_file_io PkgConfig::LIBLZMA)

add_executable(kelvane-wrap image/wrap_image.cpp)
target_link_libraries(kelvane-wrap PRIVATE image_file_io)

# The loader's objects, in link order, for image/build_image.sh.
file(GENERATE OUTPUT ${TARGET_OBJ_DIR}/objects.txt
  CONTENT "$<JOIN:${TARGET_OBJECTS_LIST},\n>\n")
add_custom_target(image_tools ALL DEPENDS kelvane-mkstream kelvane-wrap loader_objects)
set(BUILD_IMAGE ${CMAKE_SOURCE_DIR}/image/build_image.sh)
