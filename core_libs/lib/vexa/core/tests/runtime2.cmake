# Event loop, records and publish-subscribe, system start. The suites boot the
# core on the simulated kernel in manual time (vexa_test_boot) and link the
# core's firmware image.

# Shared with the pipe suite, which links an image of its own.
set(RUNTIME2_TEST_SUPPORT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/runtime2_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vexa_test_boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vexa_test_child.cpp
  CACHE INTERNAL "")
set(RUNTIME2_TEST_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")

add_library(runtime2_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/runtime2_support.cpp)
target_include_directories(runtime2_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(runtime2_test_support PUBLIC vexa_test_support)
get_target_property(_vexa_test_support_sources vexa_test_support SOURCES)
if(NOT _vexa_test_support_sources MATCHES "vexa_test_boot.cpp")
  target_sources(runtime2_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vexa_test_boot.cpp)
endif()

k47_gtest(vexa_event_loop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_loop_test.cpp
  LINK runtime2_test_support
  TSAN TIMEOUT 60
  ISOLATE "^EventLoop"
  SUITE_TIMEOUT 240)  # the contract cases take about 25 s on two loaded cores

k47_gtest(vexa_record_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_test.cpp
  LINK runtime2_test_support
  TSAN TIMEOUT 60
  ISOLATE "^Record$")

k47_gtest(vexa_start_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/start_test.cpp
  LINK runtime2_test_support vexa_orvanta
  TIMEOUT 60)

k47_gtest(vexa_containers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/containers_test.cpp
  LINK runtime2_test_support
  TIMEOUT 60)
