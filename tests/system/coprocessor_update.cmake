# The co-processor's firmware updated over the command line of a running k47-sim:
# the firmware's updater against the emulated ROM boot loader on USART2.
if(Python3_FOUND AND TARGET k47-sim AND TARGET update_packager)
  k47_system_test(system_coprocessor_update
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/coprocessor_update_test.py $<TARGET_FILE:k47-sim>
      ${PROJECT_SOURCE_DIR}/lib/cli/tests/cli_peer.py $<TARGET_FILE:update_packager>
    DEPENDS k47-sim k47-firmware update_packager
    TIMEOUT 240)
  if(TEST system_coprocessor_update)
    set_tests_properties(system_coprocessor_update PROPERTIES RESOURCE_LOCK k47_sim_network)
  endif()
endif()
