# gui_app_test_image(<name> FIRMWARE <the test's own firmware libraries>)
#
# The firmware image of a suite that runs code over the GUI service, its widgets and the real
# storage service, with the GUI suites' stand-ins (gui_test_firmware.cpp, in one of the given
# libraries) for the displays and the input service.
include(${PROJECT_SOURCE_DIR}/core_libs/lib/vexa/cmake/VexaFirmwareImage.cmake)
set(GUI_APP_TESTS ${CMAKE_CURRENT_LIST_DIR})

function(gui_app_test_image name)
  cmake_parse_arguments(A "" "" "FIRMWARE" ${ARGN})
  find_library(GUI_APP_TEST_MBEDCRYPTO mbedcrypto REQUIRED)
  find_package(PNG REQUIRED)
  vexa_firmware_image(${name}
    FIRMWARE ${A_FIRMWARE} gui_modules gui_service lvgl_addons lvgl storage toolbox_storage toolbox microtar
             heatshrink fatfs fatfs_disk version datetime vexa_core vexa_hal print
    LINK freertos_kernel k47_chip ${GUI_APP_TEST_MBEDCRYPTO} PkgConfig::CJSON PNG::PNG)
endfunction()
