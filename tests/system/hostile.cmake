# Hostile peers at once on one booted device (web server, command line, access route,
# co-processor link), then the check that it still serves.
find_program(K47_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(K47_SYSTEM_PYTHON AND TARGET k47-sim)
  k47_system_test(system_hostile_peers
    COMMAND ${K47_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/hostile_test.py $<TARGET_FILE:k47-sim>
      ${PROJECT_SOURCE_DIR}/lib/cli/tests/cli_peer.py ${PROJECT_VERSION}
    DEPENDS k47-sim k47-firmware
    TIMEOUT 240)
  # Simulators that make network namespaces run one at a time: each takes the first free set.
  if(TEST system_hostile_peers)
    set_tests_properties(system_hostile_peers PROPERTIES RESOURCE_LOCK k47_sim_network)
  endif()
endif()
