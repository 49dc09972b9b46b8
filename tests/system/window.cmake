# The window under a virtual display: its keys, its light row, the panels' brightness.
find_program(K47_XVFB Xvfb)
find_program(K47_XDOTOOL xdotool)
find_program(K47_XWD xwd)
if(Python3_FOUND AND TARGET k47-sim AND K47_XVFB AND K47_XDOTOOL AND K47_XWD)
  k47_system_test(system_window
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/window_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 300)
endif()
