k47_gtest(sim_chip_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_test.cpp ${CMAKE_CURRENT_LIST_DIR}/stack_meter_test.cpp
  LINK k47_chip sim_chip
  TSAN TIMEOUT 60
  ISOLATE "^Core(Dwt|Nvic|SysTick)$")
