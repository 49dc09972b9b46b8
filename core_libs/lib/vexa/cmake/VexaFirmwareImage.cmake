# vexa_firmware_image(<name> FIRMWARE <firmware targets...> [LINK <host targets...>])
#
# Links the firmware static libraries into one relocatable object (ld -r) and
# wraps it as the static library <name>. In that link, and only there:
#   - the C library's allocation, output and assertion entries named in
#     vexa_firmware_image_link.cmake are redirected to the firmware's own
#     (--wrap), so firmware code allocates from the firmware heap and prints
#     to its thread's standard output while host code in the same process
#     (GoogleTest, the simulator, host libraries) keeps glibc's;
#   - C++ inline and template code instantiated by firmware objects is made
#     local to the image, so it never merges with the host's copies (whose
#     operator new is glibc's).
# Executables link <name> instead of the firmware libraries; LINK names the
# host libraries the firmware calls (kernel, chip model). A FIRMWARE target
# may name further members and host libraries it needs in its properties
# VEXA_FIRMWARE_IMAGE_MEMBERS and VEXA_FIRMWARE_IMAGE_LINK (modules that join
# an image through a table); each member is taken once.
# The relocatable link resolves the C++ comdat groups (--force-group-allocation), which
# only the GNU linker offers; a tree whose compiler brings another linker still uses it.
find_program(VEXA_IMAGE_LINKER NAMES ld.bfd ld)
if(NOT VEXA_IMAGE_LINKER)
  set(VEXA_IMAGE_LINKER ${CMAKE_LINKER})
endif()

function(vexa_firmware_image name)
  # Found beside this file, so an image can be made in any folder of the tree.
  set(VEXA_FIRMWARE_IMAGE_SCRIPT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/vexa_firmware_image_link.cmake)
  cmake_parse_arguments(I "" "" "FIRMWARE;LINK" ${ARGN})
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.archives)
  set(members ${I_FIRMWARE})
  foreach(t IN LISTS I_FIRMWARE)
    # Targets defined later in the tree name no extras.
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(extra ${t} VEXA_FIRMWARE_IMAGE_MEMBERS)
    if(extra)
      list(APPEND members ${extra})
    endif()
    get_target_property(extra_link ${t} VEXA_FIRMWARE_IMAGE_LINK)
    if(extra_link)
      list(APPEND I_LINK ${extra_link})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES members)
  # Firmware built for the stack meter calls its hooks (cmake/K47.cmake).
  if(K47_STACK_METER)
    list(APPEND I_LINK k47_stack_meter)
  endif()
  set(I_FIRMWARE ${members})
  set(files "")
  foreach(t IN LISTS I_FIRMWARE)
    list(APPEND files "$<TARGET_FILE:${t}>")
  endforeach()
  file(GENERATE OUTPUT ${list_file} CONTENT "$<JOIN:${files},\n>\n")
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND}
      -DLINKER=${VEXA_IMAGE_LINKER} -DNM=${CMAKE_NM} -DOBJCOPY=${CMAKE_OBJCOPY}
      -DARCHIVES_FILE=${list_file} -DOUTPUT=${object}
      -P ${VEXA_FIRMWARE_IMAGE_SCRIPT}
    DEPENDS ${I_FIRMWARE} ${list_file} ${VEXA_FIRMWARE_IMAGE_SCRIPT}
    COMMENT "Linking firmware image ${name}"
    VERBATIM)
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  add_library(${name} STATIC ${object})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX VEXA_FIRMWARE_IMAGE_OBJECT ${object})
  foreach(t IN LISTS I_FIRMWARE)
    target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${t},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${t},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
  target_link_libraries(${name} INTERFACE ${I_LINK})
endfunction()
