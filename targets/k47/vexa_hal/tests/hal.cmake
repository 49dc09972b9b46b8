k47_gtest(vexa_hal_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hal_test.cpp
  LINK vexa_core_image
  TIMEOUT 60)
