# The firmware's fonts, converted at build time by lv_font_conv (npm, pinned in tools/npm) from
# open pixel fonts of npm's @fontsource packages, with our own symbols (assets/fonts/) merged in,
# then given their fixed line metrics by lv_font_adjust.js. The sources stay in the build folder.

set(K47_NPM_MODULES "${PROJECT_SOURCE_DIR}/build/npm/node_modules" CACHE PATH
  "npm packages fetched by scripts/setup")
find_program(K47_NODE node REQUIRED)

set(_lvf_conv "${K47_NPM_MODULES}/lv_font_conv/lv_font_conv.js")
if(NOT EXISTS "${_lvf_conv}")
  message(FATAL_ERROR "lv_font_conv not found (${_lvf_conv}): run scripts/setup, "
    "which fetches the npm packages into ${K47_NPM_MODULES}, or set K47_NPM_MODULES")
endif()
set(_lvf_fs "${K47_NPM_MODULES}/@fontsource")
set(_lvf_out "${CMAKE_CURRENT_BINARY_DIR}/fonts")
set(_lvf_symbols_txt "${PROJECT_SOURCE_DIR}/assets/fonts/k47_symbols.txt")
set(_lvf_symbols_js "${PROJECT_SOURCE_DIR}/assets/fonts/make_pixel_font.js")
set(_lvf_adjust "${CMAKE_CURRENT_SOURCE_DIR}/fonts/lv_font_adjust.js")

# Our symbol faces, one per pixel size.
foreach(face sym8 sym10 sym12 sym20)
  add_custom_command(OUTPUT "${_lvf_out}/${face}.otf"
    COMMAND ${CMAKE_COMMAND} -E env "NODE_PATH=${K47_NPM_MODULES}"
            ${K47_NODE} "${_lvf_symbols_js}" "${_lvf_symbols_txt}" ${face} "${_lvf_out}/${face}.otf"
    DEPENDS "${_lvf_symbols_txt}" "${_lvf_symbols_js}"
    COMMENT "Drawing symbol face ${face}"
    VERBATIM)
endforeach()

set(LVGL_FONT_SOURCES "")

# lv_font_build(<name> SIZE <px> LINE_HEIGHT <px> BASE_LINE <px> [SHIFT_Y <px>] [FALLBACK <font>] [NO_KERNING]
#               FONTS <file> <options...> [FONTS <file> <options...>] ...)
# Each FONTS group is one --font of lv_font_conv with the options that belong to it (-r, --symbols,
# --autohint-off).
function(lv_font_build name)
  cmake_parse_arguments(F "NO_KERNING" "SIZE;LINE_HEIGHT;BASE_LINE;SHIFT_Y;FALLBACK" "" ${ARGN})
  set(conv_args --size ${F_SIZE} --bpp 1 --format lvgl --no-compress --lv-include lvgl.h --lv-font-name ${name})
  set(deps "${_lvf_adjust}" "${_lvf_conv}")
  set(rest ${F_UNPARSED_ARGUMENTS})
  foreach(a IN LISTS rest)
    if(a STREQUAL "FONTS")
      set(expect_file TRUE)
      continue()
    endif()
    if(expect_file)
      list(APPEND conv_args --font "${a}")
      list(APPEND deps "${a}")
      set(expect_file FALSE)
    else()
      list(APPEND conv_args "${a}")
    endif()
  endforeach()
  if(F_NO_KERNING)
    list(APPEND conv_args --no-kerning)
  endif()
  if(F_FALLBACK)
    list(APPEND conv_args --lv-fallback ${F_FALLBACK})
  endif()
  if(NOT F_SHIFT_Y)
    set(F_SHIFT_Y 0)
  endif()
  set(raw "${_lvf_out}/${name}.c")
  set(out "${_lvf_out}/${name}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${K47_NODE} "${_lvf_conv}" ${conv_args} -o "${raw}"
    COMMAND ${K47_NODE} "${_lvf_adjust}" "${raw}" "${out}"
            --line-height ${F_LINE_HEIGHT} --base-line ${F_BASE_LINE} --shift-y ${F_SHIFT_Y}
    DEPENDS ${deps}
    COMMENT "Converting font ${name}"
    VERBATIM)
  set(LVGL_FONT_SOURCES ${LVGL_FONT_SOURCES} "${out}" PARENT_SCOPE)
endfunction()

# Pixel fonts are drawn without the converter's auto-hinting at their own pixel size; Pixelify Sans
# and VT323, converted off their design grids, keep it (it snaps their strokes to whole pixels).
set(_tiny5 "${_lvf_fs}/tiny5/files/tiny5-latin-400-normal.woff")
set(_micro5 "${_lvf_fs}/micro-5/files/micro-5-latin-400-normal.woff")
set(_pixelify "${_lvf_fs}/pixelify-sans/files/pixelify-sans-latin-400-normal.woff")
set(_vt323 "${_lvf_fs}/vt323/files/vt323-latin-400-normal.woff")
set(_silkscreen "${_lvf_fs}/silkscreen/files/silkscreen-latin-400-normal.woff")

lv_font_build(lv_font_tiny5_8 SIZE 8 LINE_HEIGHT 7 BASE_LINE 1
  FONTS "${_tiny5}" -r 0x20-0x7E --autohint-off
  FONTS "${_lvf_out}/sym8.otf" -r 0x221E,0x25B6,0x25B9,0x25C3 --autohint-off)
# Capitals of Micro 5 are as high as the line: moved down one pixel so they stay inside it.
lv_font_build(lv_font_tiny_6 SIZE 10 LINE_HEIGHT 5 BASE_LINE 1 SHIFT_Y -1
  FONTS "${_micro5}" -r 0x20-0x7E --autohint-off
  FONTS "${_lvf_out}/sym10.otf" -r 0x7F --autohint-off)
lv_font_build(lv_font_cubic_12 SIZE 12 LINE_HEIGHT 13 BASE_LINE 4 FALLBACK lv_font_tiny5_8
  FONTS "${_pixelify}" -r 0x20-0x7E
  FONTS "${_lvf_out}/sym12.otf" -r 0x221E --autohint-off)
# Only the cubic font kerns; the others keep the plain advances of their glyphs.
lv_font_build(lv_font_ark_regular_10 SIZE 10 LINE_HEIGHT 10 BASE_LINE 2 NO_KERNING
  FONTS "${_pixelify}" -r 0x20-0x7E
  FONTS "${_lvf_out}/sym10.otf" -r 0x25B6,0x25B9,0x25C3 --autohint-off)
lv_font_build(lv_font_ark_regular_20 SIZE 20 LINE_HEIGHT 20 BASE_LINE 4 NO_KERNING
  FONTS "${_pixelify}" -r 0x20-0x7E
  FONTS "${_lvf_out}/sym20.otf" -r 0x25B6,0x25B9,0x25C3 --autohint-off)
lv_font_build(lv_font_ark_numerals_regular_10 SIZE 10 LINE_HEIGHT 7 BASE_LINE 0 NO_KERNING
  FONTS "${_pixelify}" -r 0x30-0x3A,0x68,0x6D)
lv_font_build(lv_font_ark_numerals_condensed_10 SIZE 12 LINE_HEIGHT 7 BASE_LINE 0
  FONTS "${_vt323}" -r 0x30-0x3A)
# Base lines below the line: the digits are raised by as much, so they fill the line.
lv_font_build(lv_font_ark_numerals_small_10 SIZE 10 LINE_HEIGHT 5 BASE_LINE -2 SHIFT_Y 2
  FONTS "${_micro5}" -r 0x30-0x3A --autohint-off)
lv_font_build(lv_font_somybmp_7 SIZE 8 LINE_HEIGHT 5 BASE_LINE -1 SHIFT_Y 1
  FONTS "${_silkscreen}" -r 0x2F-0x39 --autohint-off)
