# The radio packet-error-rate test applications on one booted k47-sim: opened through the
# command line's loader, Long Start and Back on the control socket, the co-processor's test
# programs' counters with a simulated loss, the loader stopping a running test, and the BLE
# test's restart on leaving.
find_program(K47_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(K47_SYSTEM_PYTHON AND TARGET k47-sim)
  k47_system_test(system_per
    COMMAND ${K47_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/per_test.py $<TARGET_FILE:k47-sim>
      ${PROJECT_SOURCE_DIR}/lib/cli/tests/cli_peer.py
    DEPENDS k47-sim k47-firmware
    TIMEOUT 240)
endif()
