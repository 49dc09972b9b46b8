# The power service on the simulated board: the charger found at boot, the
# battery taken out and put back through the control socket.
if(Python3_FOUND AND TARGET k47-sim)
  k47_system_test(system_power
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/power_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 600)
endif()
