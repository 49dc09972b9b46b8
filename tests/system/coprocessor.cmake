# The radio co-processor's emulator worked from outside through the control socket.
if(Python3_FOUND AND TARGET k47-sim)
  k47_system_test(system_coprocessor_link
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/coprocessor_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 180)
endif()
