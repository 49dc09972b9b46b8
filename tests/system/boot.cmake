# Start-up across resets: cold boot, warm reset, an armed update, a
# backup-domain loss; one simulator for all of them.
if(Python3_FOUND AND TARGET k47-sim)
  k47_system_test(system_boot_sequence
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/boot_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 600)
endif()
