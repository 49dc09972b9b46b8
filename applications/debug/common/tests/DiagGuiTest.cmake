# diag_gui_test(<test> SOURCES <the suite's sources...> ISOLATE <suites regex>
#               [FIRMWARE <sources...>] [FIRMWARE_LINK <libraries...>] [FIRMWARE_INCLUDES <folders...>]
#               [IMAGE <firmware image>] [INCLUDES <folders...>] [DEFINES <definitions...>])
#
# A diagnostic application's suite over the real GUI service, its widgets and the storage
# service, on the simulated kernel's manual clock. With FIRMWARE: the test's firmware library
# `<test>_firmware` (those sources with the GUI suites' stand-ins for the displays and the input
# service) and its image `<test>_image`; otherwise the suite runs over the given IMAGE. The suite
# has the shared helpers of diag_gui_test_support.h. Nothing is made where the test set has no
# such suites or the GUI is not built.
include(${PROJECT_SOURCE_DIR}/applications/services/gui/tests/GuiAppTest.cmake)
set(DIAG_TEST_COMMON ${CMAKE_CURRENT_LIST_DIR})

function(diag_gui_test name)
  cmake_parse_arguments(D "" "IMAGE;ISOLATE" "FIRMWARE;FIRMWARE_LINK;FIRMWARE_INCLUDES;SOURCES;INCLUDES;DEFINES"
    ${ARGN})
  if(NOT K47_TEST_SET STREQUAL "all" AND NOT K47_TEST_SET STREQUAL "tsan")
    return()
  endif()
  if(NOT TARGET gui)
    return()
  endif()
  set(image ${D_IMAGE})
  if(D_FIRMWARE)
    add_library(${name}_firmware STATIC ${GUI_APP_TESTS}/gui_test_firmware.cpp ${D_FIRMWARE})
    target_include_directories(${name}_firmware PUBLIC ${DIAG_SERVICE_INCLUDES} ${GUI_APP_TESTS} ${D_FIRMWARE_INCLUDES})
    target_link_libraries(${name}_firmware PUBLIC gui_modules ${D_FIRMWARE_LINK})
    k47_firmware(${name}_firmware)
    gui_app_test_image(${name}_image FIRMWARE ${name}_firmware)
    set(image ${name}_image)
  endif()
  set(vexa_tests ${PROJECT_SOURCE_DIR}/core_libs/lib/vexa/core/tests)
  k47_gtest(${name}
    SOURCES ${D_SOURCES} ${DIAG_TEST_COMMON}/diag_gui_test_support.cpp ${GUI_APP_TESTS}/gui_test_support.cpp
      ${vexa_tests}/vexa_test_boot.cpp
    LINK ${image} sim_test_harness fatfs_image sdimage_lib
    INCLUDES ${GUI_APP_TESTS} ${vexa_tests} ${DIAG_TEST_COMMON} ${D_INCLUDES} ${DIAG_SERVICE_INCLUDES}
    DEFINES ${D_DEFINES}
    TSAN TIMEOUT 120
    ISOLATE "${D_ISOLATE}")
endfunction()
