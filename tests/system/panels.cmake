# Both panels as a person sees them: snapshots on request (control command and signal)
# compared with the frozen images beside the test.
if(Python3_FOUND AND TARGET k47-sim)
  k47_system_test(system_panel_snapshots
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/panels_test.py $<TARGET_FILE:k47-sim>
      ${CMAKE_CURRENT_SOURCE_DIR}/panels
    DEPENDS k47-sim k47-firmware
    TIMEOUT 300)
endif()
