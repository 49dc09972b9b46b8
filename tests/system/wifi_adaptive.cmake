# The Wi-Fi throughput test application on one booted k47-sim: joined to the LAN's network,
# started through the loader, its datagrams counted by a UDP receiver at the LAN's .50.
find_program(K47_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(K47_SYSTEM_PYTHON AND TARGET k47-sim)
  k47_system_test(system_wifi_adaptive
    COMMAND ${K47_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/wifi_adaptive_test.py $<TARGET_FILE:k47-sim>
      ${PROJECT_SOURCE_DIR}/lib/cli/tests/cli_peer.py
    DEPENDS k47-sim k47-firmware
    TIMEOUT 240)
  if(TEST system_wifi_adaptive)
    set_tests_properties(system_wifi_adaptive PROPERTIES RESOURCE_LOCK k47_sim_network)
  endif()
endif()
