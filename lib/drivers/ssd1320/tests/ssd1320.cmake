# The OLED controller's driver against the SSD1320 model on SPI1.
find_package(PNG REQUIRED)
k47_gtest(ssd1320_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ssd1320_test.cpp
    ${PROJECT_SOURCE_DIR}/targets/k47/vexa_hal/tests/hal_test_support.cpp
  LINK vexa_test_support sim_board PNG::PNG
  INCLUDES ${PROJECT_SOURCE_DIR}/targets/k47/vexa_hal/tests
  TIMEOUT 60
  ISOLATE "^Ssd1320$")
