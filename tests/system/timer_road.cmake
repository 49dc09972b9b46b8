# The firmware's main road, milestone by milestone, on one simulator in scaled time.
if(Python3_FOUND AND TARGET k47-sim)
  k47_system_test(system_timer_road
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/timer_road_test.py $<TARGET_FILE:k47-sim>
      ${K47_ASSETS_EXT_DIR}/apps_assets/zolt/sounds
    DEPENDS k47-sim k47-firmware
    TIMEOUT 300)
endif()
