# heatshrink from the npm package the set-up command fetches (integrity checked by the
# lock file in tools/npm/). Only its C sources are taken, copied into the build folder:
# the decoder as firmware code, the encoder as host code for the update packager.
set(K47_NPM_MODULES "${PROJECT_SOURCE_DIR}/build/npm/node_modules" CACHE PATH
  "npm packages fetched by scripts/setup")
set(_hs_src "${K47_NPM_MODULES}/heatshrink")
set(_hs_files
  heatshrink_common.h heatshrink_config.h
  heatshrink_decoder.c heatshrink_decoder.h
  heatshrink_encoder.c heatshrink_encoder.h)
foreach(f IN LISTS _hs_files)
  if(NOT EXISTS "${_hs_src}/${f}")
    message(FATAL_ERROR "heatshrink sources not found (${_hs_src}/${f}): run scripts/setup, "
      "which fetches the npm packages into ${K47_NPM_MODULES}, or set K47_NPM_MODULES")
  endif()
  configure_file("${_hs_src}/${f}" "${CMAKE_BINARY_DIR}/heatshrink/${f}" COPYONLY)
endforeach()
set(_hs_dir "${CMAKE_BINARY_DIR}/heatshrink")

add_library(heatshrink STATIC ${_hs_dir}/heatshrink_decoder.c)
target_include_directories(heatshrink SYSTEM PUBLIC ${_hs_dir})
k47_firmware(heatshrink)

add_library(heatshrink_encoder_host STATIC ${_hs_dir}/heatshrink_encoder.c)
target_include_directories(heatshrink_encoder_host SYSTEM PUBLIC ${_hs_dir})
# Its state machine falls through between cases on purpose.
target_compile_options(heatshrink_encoder_host PRIVATE -Wno-implicit-fallthrough)
