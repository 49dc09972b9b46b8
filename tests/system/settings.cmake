# The settings application on the booted device: volume and brightness changed with the keys.
if(Python3_FOUND AND TARGET k47-sim)
  k47_system_test(system_settings
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/settings_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 180)
endif()
