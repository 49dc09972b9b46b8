# The simulator's memory over an hour of idle device time, in scaled time.
if(Python3_FOUND AND TARGET k47-sim)
  k47_system_test(system_memory
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/memory_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 600)
endif()
