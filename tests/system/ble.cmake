# The BLE service on a booted k47-sim: the API switches it, the emulator's
# central reads the GATT database and hears the battery notifications; the crypto
# backup of the co-processor's key store over the command line.
find_program(K47_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(K47_SYSTEM_PYTHON AND TARGET k47-sim)
  k47_system_test(system_ble
    COMMAND ${K47_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/ble_test.py $<TARGET_FILE:k47-sim>
      ${PROJECT_SOURCE_DIR}/lib/cli/tests/cli_peer.py
    DEPENDS k47-sim k47-firmware
    TIMEOUT 180)
  if(TEST system_ble)
    set_tests_properties(system_ble PROPERTIES RESOURCE_LOCK k47_sim_network)
  endif()
endif()
