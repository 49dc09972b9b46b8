# The window under a virtual display: its keys held as a person holds them, its light row, the
# panels' brightness.
find_program(K47_XVFB Xvfb)
find_program(K47_XDOTOOL xdotool)
find_program(K47_XWD xwd)
if(Python3_FOUND AND TARGET k47-sim AND K47_XVFB AND K47_XDOTOOL AND K47_XWD)
  # A person's keys at the device's own pace and at ten times it.
  foreach(scale 1 10)
    if(scale STREQUAL "1")
      set(_name system_window)
    else()
      set(_name system_window_scale${scale})
    endif()
    k47_system_test(${_name}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/window_test.py $<TARGET_FILE:k47-sim> ${scale}
      DEPENDS k47-sim k47-firmware
      TIMEOUT 300)
  endforeach()
endif()
