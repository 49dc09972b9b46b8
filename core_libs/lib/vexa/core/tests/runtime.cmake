# The core runtime's own suites. They link a firmware image (the core plus a
# little firmware code of the tests' own), so they see the firmware heap,
# standard output and crash handler exactly as executables do.
add_library(vexa_test_firmware STATIC ${CMAKE_CURRENT_LIST_DIR}/firmware/test_firmware.cpp)
target_include_directories(vexa_test_firmware PUBLIC ${CMAKE_CURRENT_LIST_DIR}/firmware)
k47_firmware(vexa_test_firmware)

vexa_firmware_image(vexa_test_image
  FIRMWARE vexa_core vexa_hal print version datetime vexa_test_firmware
  LINK freertos_kernel k47_chip)

add_library(vexa_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/vexa_test_boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vexa_test_child.cpp)
target_include_directories(vexa_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vexa_test_support PUBLIC vexa_test_image sim_test_harness)

k47_gtest(vexa_heap_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/heap_test.cpp
  LINK vexa_test_support
  TSAN TIMEOUT 60
  ISOLATE "^Seeds/HeapModel$")

k47_gtest(vexa_crash_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_test.cpp
  LINK vexa_test_support
  TSAN TIMEOUT 60)

k47_gtest(vexa_kernel_glue_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel_glue_test.cpp
  LINK vexa_test_support
  TSAN TIMEOUT 60
  ISOLATE "^KernelDelay$")

k47_gtest(vexa_primitives_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/primitives_test.cpp
  LINK vexa_test_support
  TSAN TIMEOUT 60
  ISOLATE "^(EventFlag|MessageQueue|Semaphore|StreamBuffer|Timer|Primitives/WokenPeerFrees)$")

k47_gtest(vexa_log_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp
  LINK vexa_test_support
  TSAN TIMEOUT 60
  ISOLATE "^(Levels/LogLevelLetters|Log|ThreadStdout)$")

k47_gtest(vexa_thread_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
  LINK vexa_test_support
  TSAN TIMEOUT 60
  ISOLATE "^Thread")

# The image's symbol tables: redirection complete, no C-library formatting.
k47_gtest(vexa_image_symbols_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_symbols_test.cpp
  TIMEOUT 60)
if(TARGET vexa_image_symbols_test)
  target_compile_definitions(vexa_image_symbols_test PRIVATE
    "VEXA_IMAGE_OBJECT=\"$<TARGET_PROPERTY:vexa_core_image,VEXA_FIRMWARE_IMAGE_OBJECT>\"")
  add_dependencies(vexa_image_symbols_test vexa_core_image)
endif()

k47_benchmark(vexa_heap_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/heap_benchmark.cpp
  LINK vexa_core_image)
