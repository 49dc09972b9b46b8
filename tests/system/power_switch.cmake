# k47-sim's power switch: SIGTERM switches the device off with its card idle; a cut is a cut.
if(Python3_FOUND AND TARGET k47-sim)
  k47_system_test(system_power_switch
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/power_switch_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 300)
endif()
