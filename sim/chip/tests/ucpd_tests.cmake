k47_gtest(sim_ucpd_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ucpd_test.cpp
  LINK k47_chip sim_chip
  TSAN TIMEOUT 60
  ISOLATE "^UcpdModel$")
