# The command "input" of the command line. It joins the generated command table
# with the service: the service's CMakeLists.txt includes this file.
add_library(input_cli STATIC ${CMAKE_CURRENT_LIST_DIR}/input_cli.cpp)
target_include_directories(input_cli PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(input_cli PUBLIC input cli_core)
k47_firmware(input_cli)
