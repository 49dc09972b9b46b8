k47_gtest(vexa_hal_entry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hal_test.cpp
  LINK vexa_core_image
  TIMEOUT 60)

# The HAL against the chip models: register effects, interrupt dispatch,
# pins and edges, DMA channels, ready-bit time-outs and cycle-counter timing.
# Contract violations and faults run in child processes (vexa_test_child).
k47_gtest(vexa_hal_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hal_test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bus_clock_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cortex_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/interrupt_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gpio_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dma_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mpu_fault_test.cpp
  LINK vexa_test_support
  TSAN TIMEOUT 60
  ISOLATE "^Hal(Clock|Dma|GpioExti|Interrupt)$")
