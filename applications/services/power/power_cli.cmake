# The command "power" of the command line. It joins the generated command table with
# the service: the service's CMakeLists.txt includes this file.
add_library(power_cli STATIC ${CMAKE_CURRENT_LIST_DIR}/power_cli.cpp)
target_link_libraries(power_cli PUBLIC power cli_core toolbox_property)
k47_firmware(power_cli)
