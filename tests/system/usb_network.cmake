# The device plugged into the USB host model, reached over the USB link with real clients
# (udhcpc, dhclient, avahi, curl, iperf, headless Chromium driven with Debian's Python websockets).
find_program(K47_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(K47_SYSTEM_PYTHON AND TARGET k47-sim)
  k47_system_test(system_usb_network
    COMMAND ${K47_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/usb_network_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 300)
endif()
