# The command line's device commands on the booted device, with what each one reached on
# the simulated board and co-processor.
if(Python3_FOUND AND TARGET k47-sim AND TARGET sdimage)
  k47_system_test(system_device_commands
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/device_commands_test.py $<TARGET_FILE:k47-sim> $<TARGET_FILE:sdimage>
    DEPENDS k47-sim k47-firmware sdimage
    TIMEOUT 300)
endif()
