# intercom_rig_support(<name> <image>): the intercom rig (intercom_test_support.h: the
# intercom service against the co-processor's emulator on the manual clock) built
# against the firmware image <image>, for the suites of any service on the link.
function(intercom_rig_support name image)
  set(vexa_tests ${PROJECT_SOURCE_DIR}/core_libs/lib/vexa/core/tests)
  add_library(${name} STATIC
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/intercom_test_support.cpp
    ${vexa_tests}/vexa_test_boot.cpp
    ${vexa_tests}/vexa_test_child.cpp)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_FUNCTION_LIST_DIR} ${vexa_tests})
  target_link_libraries(${name} PUBLIC ${image} sim_test_harness sim_coprocessor)
endfunction()
