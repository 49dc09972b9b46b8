# The device on the network, reached from this host with real clients.
if(Python3_FOUND AND TARGET k47-sim)
  k47_system_test(system_network
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/network_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 180)
  if(TEST system_network)
    set_tests_properties(system_network PROPERTIES RESOURCE_LOCK k47_sim_network)
  endif()
endif()
