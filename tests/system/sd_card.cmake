# The SD card in the state folder: made on the first boot, reused by the next.
if(Python3_FOUND AND TARGET k47-sim AND TARGET sdimage)
  k47_system_test(system_sd_card_persists
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/sd_card_test.py $<TARGET_FILE:k47-sim> $<TARGET_FILE:sdimage>
    DEPENDS k47-sim k47-firmware sdimage k47_animations k47_lottie k47_sounds
    TIMEOUT 600)
endif()
