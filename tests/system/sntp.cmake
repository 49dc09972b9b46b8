# Network time on one booted k47-sim joined to the Wi-Fi LAN: the time server by name through
# the LAN's dnsmasq, the time from its chronyd, at time scale 10.
if(Python3_FOUND AND TARGET k47-sim)
  k47_system_test(system_sntp
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/sntp_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 180)
endif()
