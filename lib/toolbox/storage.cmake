# Toolbox pieces that stand on the storage client API or on VexaString: the path helpers
# that fill strings, the file stream, the directory walk and the file forms of CRC-32 and
# MD5. The storage service uses the stream and the walk for its copy, so the two
# libraries link each other.
target_sources(toolbox PRIVATE ${CMAKE_CURRENT_LIST_DIR}/path_string.cpp)

add_library(toolbox_storage STATIC
  ${CMAKE_CURRENT_LIST_DIR}/crc32_calc_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dir_walk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/md5_calc_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream/file_stream.cpp)
target_include_directories(toolbox_storage PUBLIC ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR}/stream)
target_link_libraries(toolbox_storage PUBLIC toolbox storage)
set_property(TARGET toolbox_storage PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
k47_firmware(toolbox_storage)

k47_gtest(toolbox_path_string_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/path_string_test.cpp
  LINK toolbox)
