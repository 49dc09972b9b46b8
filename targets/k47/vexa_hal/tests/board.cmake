# The board's serial ports, non-volatile record, RTC, random numbers, flash
# and OTP, and device information against the chip models. Contract
# violations run in child processes (vexa_test_child).
k47_gtest(vexa_hal_board_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hal_test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serial_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nvm_rtc_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/random_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/flash_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/info_test.cpp
  LINK vexa_test_support vexa_hal_info toolbox_property
  TSAN TIMEOUT 60
  ISOLATE "^Hal")
# The I2C1 and SPI1 buses against the I2C and SPI engine models.
k47_gtest(vexa_hal_bus_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hal_test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/i2c_spi_test.cpp
  LINK vexa_test_support
  TSAN TIMEOUT 60
  ISOLATE "^Hal")
# The audio interface against the SAI and DMA models, with the board's
# amplifier and speaker; sox reads the speaker's file back.
k47_gtest(vexa_hal_audio_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hal_test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sai_test.cpp
  LINK vexa_test_support sim_board
  TIMEOUT 120
  ISOLATE "^Hal")
# The co-processor's ROM boot loader emulator on USART2 through the serial and GPIO drivers.
k47_gtest(vexa_hal_rom_loader_test
  SOURCES ${PROJECT_SOURCE_DIR}/sim/coprocessor/tests/rom_loader_usart_test.cpp
  LINK vexa_test_support sim_coprocessor
  TIMEOUT 60
  ISOLATE "^Hal")
