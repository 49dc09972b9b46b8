# The cloud bridge on one booted k47-sim --broker: mosquitto with device certificates in
# the Wi-Fi LAN, requests and answers through it, the broker stopped and started again.
find_program(K47_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(K47_SYSTEM_PYTHON AND TARGET k47-sim)
  k47_system_test(system_mqtt
    COMMAND ${K47_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/mqtt_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 240)
endif()
# The link cut silently at time scale 5, the broker found by name through the LAN's DNS.
if(K47_SYSTEM_PYTHON AND TARGET k47-sim)
  k47_system_test(system_mqtt_link
    COMMAND ${K47_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/mqtt_link_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 300)
endif()
