k47_gtest(sim_kernel_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/firmware_hooks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smoke_test.cpp
  LINK sim_test_harness freertos_kernel sim_chip
  TSAN TIMEOUT 60)
