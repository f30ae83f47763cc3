# Host tools of the image pipeline.
add_executable(kelvane-mkstream image/mkstream.cpp)
target_include_directories(kelvane-mkstream PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(kelvane-mkstream PRIVATE PkgConfig::LIBLZMA)

add_executable(kelvane-wrap image/wrap_image.cpp)
target_include_directories(kelvane-wrap PRIVATE ${CMAKE_SOURCE_DIR})

# The loader's objects, in link order, for image/build_image.sh.
file(GENERATE OUTPUT ${TARGET_OBJ_DIR}/objects.txt
  CONTENT "$<JOIN:${TARGET_OBJECTS_LIST},\n>\n")
add_custom_target(image_tools ALL DEPENDS kelvane-mkstream kelvane-wrap loader_objects)
set(BUILD_IMAGE ${CMAKE_SOURCE_DIR}/image/build_image.sh)
