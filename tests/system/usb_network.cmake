# The device plugged into the USB host model, reached over the USB link with real clients.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND AND TARGET k47-sim)
  k47_system_test(system_usb_network
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/usb_network_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 240)
endif()
