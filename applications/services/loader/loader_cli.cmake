# The command "loader" of the command line. It opens the records "loader" and
# "desktop", so it joins the generated command table once the desktop service is in
# the service table: the desktop's CMakeLists.txt includes this file then.
add_library(loader_cli STATIC ${CMAKE_CURRENT_LIST_DIR}/loader_cli.cpp)
target_link_libraries(loader_cli PUBLIC loader desktop_service cli_core)
k47_firmware(loader_cli)
