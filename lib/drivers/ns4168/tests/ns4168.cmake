# The amplifier's control pulses, counted by the amplifier's model.
k47_gtest(ns4168_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ns4168_test.cpp
  LINK vexa_test_support sim_board
  TIMEOUT 60
  ISOLATE "^Ns4168$")
