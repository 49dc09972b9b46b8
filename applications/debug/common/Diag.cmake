# What every diagnostic application's module shares: its folder of shared headers and the
# headers of the services it calls (the services themselves are in every firmware image).
set(DIAG_SERVICE_INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/applications/services/audio ${PROJECT_SOURCE_DIR}/applications/services/desktop
  ${PROJECT_SOURCE_DIR}/applications/services/light_sensor ${PROJECT_SOURCE_DIR}/applications/services/input
  ${PROJECT_SOURCE_DIR}/applications/services/power ${PROJECT_SOURCE_DIR}/applications/services/front_display
  ${PROJECT_SOURCE_DIR}/applications/services/back_display ${PROJECT_SOURCE_DIR}/applications/services/cli_intercom
  ${PROJECT_SOURCE_DIR}/applications/services/lottie)

# diag_app(<appid> <sources...>): the module `diag_<appid>` of the diagnostic table's row.
function(diag_app appid)
  add_library(diag_${appid} STATIC ${ARGN})
  target_include_directories(diag_${appid} PUBLIC ${DIAG_SERVICE_INCLUDES})
  target_link_libraries(diag_${appid} PUBLIC vexa_core vexa_hal version datetime gui gui_modules gui_anim_modules)
  k47_firmware(diag_${appid})
  set_target_properties(diag_${appid} PROPERTIES VEXA_FIRMWARE_IMAGE_MEMBERS "gui_anim_modules;gui_modules")
endfunction()

# diag_apps_sharing(<library> <image members> <appid...>): the modules of table rows whose
# applications (`<appid>.cpp` here) share the firmware library <library>; <image members> is each
# module's list of the firmware image's members.
function(diag_apps_sharing library members)
  foreach(app IN LISTS ARGN)
    diag_app(${app} ${CMAKE_CURRENT_SOURCE_DIR}/${app}.cpp)
    target_link_libraries(diag_${app} PUBLIC ${library})
    set_target_properties(diag_${app} PROPERTIES VEXA_FIRMWARE_IMAGE_MEMBERS "${members}")
  endforeach()
endfunction()
