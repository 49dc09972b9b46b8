# The light sensor's driver and the board layer's access to it, against the
# BH1730 model; the sensor and the charger sharing I2C1 from two threads.
k47_gtest(bh1730_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bh1730_test.cpp
  LINK vexa_test_support sim_board
  TSAN TIMEOUT 60
  ISOLATE "^Bh1730$")
