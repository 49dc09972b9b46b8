# The web server and the web interface from this host: curl and headless
# Chromium (driven over its debugging protocol with Debian's Python websockets).
find_program(K47_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(K47_SYSTEM_PYTHON AND TARGET k47-sim)
  k47_system_test(system_web
    COMMAND ${K47_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/web_test.py $<TARGET_FILE:k47-sim> ${PROJECT_VERSION}
    DEPENDS k47-sim k47-firmware
    TIMEOUT 240)
  # Simulators that make network namespaces run one at a time: each takes the first free set.
  if(TEST system_web)
    set_tests_properties(system_web PROPERTIES RESOURCE_LOCK k47_sim_network)
  endif()
endif()
