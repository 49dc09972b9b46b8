# The charger driver against the charger model on the I2C engine.
k47_gtest(bq25798_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bq25798_test.cpp
    ${PROJECT_SOURCE_DIR}/targets/k47/vexa_hal/tests/hal_test_support.cpp
  LINK vexa_test_support sim_board
  INCLUDES ${PROJECT_SOURCE_DIR}/targets/k47/vexa_hal/tests
  TIMEOUT 60
  ISOLATE "^Bq25798$")
