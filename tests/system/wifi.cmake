# The Wi-Fi routes of the API on one booted k47-sim: curl from the device's loopback,
# a join of the LAN's network with DHCP from dnsmasq, the API and the command line
# reached from the LAN namespace.
find_program(K47_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(K47_SYSTEM_PYTHON AND TARGET k47-sim)
  k47_system_test(system_wifi
    COMMAND ${K47_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/wifi_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 240)
  if(TEST system_wifi)
    set_tests_properties(system_wifi PROPERTIES RESOURCE_LOCK k47_sim_network)
  endif()
endif()
