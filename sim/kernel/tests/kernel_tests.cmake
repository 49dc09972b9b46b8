# Kernel suite: every case boots its own kernel, so ctest's one process per case is required.
k47_gtest(sim_kernel_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/firmware_hooks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/task_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/notify_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/timer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/context_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/time_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/soak_test.cpp
  LINK sim_test_harness freertos_kernel sim_chip
  TSAN TIMEOUT 60
  ISOLATE "^Kernel")
