# The display, audio and screen-streaming routes and the web interface's live view
# against a booted k47-sim: curl, Python's websockets, raw sockets and headless Chromium.
find_program(K47_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(K47_SYSTEM_PYTHON AND TARGET k47-sim)
  k47_system_test(system_screens
    COMMAND ${K47_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/screens_test.py $<TARGET_FILE:k47-sim>
    DEPENDS k47-sim k47-firmware
    TIMEOUT 300)
endif()
