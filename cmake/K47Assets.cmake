# k47_ext_assets(<target> TOOL <tool> ROOT <dir> FROM <ext> TO <ext>)
#
# Every ROOT/X/Y<FROM> becomes X/Y<TO> in the build's default "/ext" folder
# (K47_ASSETS_EXT_DIR, which k47-sim copies onto a new card), made by `TOOL <in> <out>`;
# <target> builds them all.
set(K47_ASSETS_EXT_DIR ${CMAKE_BINARY_DIR}/assets/ext CACHE INTERNAL "the card's default /ext contents")

function(k47_ext_assets target)
  cmake_parse_arguments(A "" "TOOL;ROOT;FROM;TO" "" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${A_ROOT}/*${A_FROM})
  set(outputs "")
  foreach(src IN LISTS sources)
    file(RELATIVE_PATH rel ${A_ROOT} ${src})
    string(REGEX REPLACE "\\${A_FROM}$" "${A_TO}" rel ${rel})
    set(out ${K47_ASSETS_EXT_DIR}/${rel})
    get_filename_component(out_dir ${out} DIRECTORY)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${A_TOOL} ${src} ${out}
      DEPENDS ${A_TOOL} ${src}
      COMMENT "Asset ${rel}")
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
