# The command line on TCP port 23 of the booted device, with a real TCP client.
if(Python3_FOUND AND TARGET k47-sim)
  k47_system_test(system_cli
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli_test.py $<TARGET_FILE:k47-sim>
      ${PROJECT_SOURCE_DIR}/lib/cli/tests/cli_peer.py
    DEPENDS k47-sim k47-firmware
    TIMEOUT 180)
endif()
