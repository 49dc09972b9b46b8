# cmake -DFILES=<list> -DSTAMP=<file> -P check_boundary.cmake
# Fails when a HAL source includes a header of the simulator (a path with a
# "sim" folder in it, or a header only the simulator provides).
set(bad "")
foreach(f IN LISTS FILES)
  file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    if(line MATCHES "[<\"/]sim/" OR line MATCHES "[<\"]sim[.]h")
      string(APPEND bad "  ${f}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "targets/k47/vexa_hal may include only the chip layer and the core runtime, not the simulator:\n${bad}")
endif()
file(WRITE ${STAMP} "")
