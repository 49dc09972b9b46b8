# The launcher's lifetime: its firmware process ends with it, even after kill -9.
if(Python3_FOUND AND TARGET k47-sim)
  k47_system_test(system_launcher_lifetime
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/lifetime_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 180)
endif()
