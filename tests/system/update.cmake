# The device's own update end to end: a package from the update packager
# uploaded over the API, the reset, the boot-time update stage, the way back.
find_program(K47_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(K47_SYSTEM_PYTHON AND TARGET k47-sim AND TARGET update_packager)
  k47_system_test(system_update
    COMMAND ${K47_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/update_test.py $<TARGET_FILE:k47-sim>
            $<TARGET_FILE:update_packager> $<TARGET_FILE_DIR:demo_stage>/demo-stage/stage.bin
    DEPENDS k47-sim k47-firmware update_packager demo_stage_image
    TIMEOUT 300)
  if(TEST system_update)
    set_tests_properties(system_update PROPERTIES RESOURCE_LOCK k47_sim_network)
  endif()
endif()
