# Writes the build's version record from the source tree's git state.
# Run at every build (cmake -P); the output is rewritten only when a value changed,
# so an unchanged tree rebuilds nothing.
#
#   -DSOURCE_DIR=<tree>  -DOUTPUT=<generated .cpp>  -DHW_TARGET=<0..255>
#   -DGIT=<git program, empty when there is none>
#   -DPROJECT_VERSION=<the project's own version, optional>: the version when no tag names it
# SOURCE_DATE_EPOCH, when set, fixes the build date (reproducible builds).

foreach(var SOURCE_DIR OUTPUT HW_TARGET)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "generate_version: ${var} not given")
  endif()
endforeach()

set(git_hash "unknown")
set(git_branch "unknown")
set(git_version "unknown")
if(PROJECT_VERSION)
  set(git_version "${PROJECT_VERSION}")
endif()
set(git_origin "unknown")
set(git_dirty "false")

function(_git_read out)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" --no-optional-locks ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    set(${out} "${text}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Only a repository whose top is this very tree counts: a tree unpacked inside some
# other checkout must not take that checkout's values.
set(in_git FALSE)
if(GIT)
  _git_read(top rev-parse --show-toplevel)
  if(top)
    file(REAL_PATH "${top}" top_real)
    file(REAL_PATH "${SOURCE_DIR}" source_real)
    if(top_real STREQUAL source_real)
      set(in_git TRUE)
    endif()
  endif()
endif()

if(in_git)
  _git_read(text rev-parse --short HEAD)
  if(text)
    set(git_hash "${text}")
  endif()
  _git_read(text symbolic-ref --short -q HEAD)
  if(text)
    set(git_branch "${text}")
  else()
    set(git_branch "detached")
  endif()
  # A tag on the commit, or the nearest one with the commits since (v1.4.2-3-gabc1234).
  _git_read(text describe --tags HEAD)
  if(text)
    set(git_version "${text}")
  endif()
  _git_read(text remote get-url origin)
  if(text)
    # An address may carry a user name and token (https://user:token@host/...):
    # never build credentials into the firmware.
    string(REGEX REPLACE "^([A-Za-z][A-Za-z0-9+.-]*://)[^/@]*@" "\\1" text "${text}")
    set(git_origin "${text}")
  endif()
  # Untracked files count: new sources are picked up by the build without a commit.
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" --no-optional-locks status --porcelain
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_QUIET)
  if(rc EQUAL 0 AND NOT text STREQUAL "")
    set(git_dirty "true")
  endif()
endif()

string(TIMESTAMP build_date "%Y-%m-%d" UTC)

# Values end up inside C string literals.
function(_c_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  # "\?" keeps "??x" from reading as a trigraph; control characters go as octal.
  string(REPLACE "?" "\\?" value "${value}")
  foreach(code RANGE 1 31)
    string(ASCII ${code} ch)
    math(EXPR octal_1 "${code} / 8")
    math(EXPR octal_0 "${code} % 8")
    string(REPLACE "${ch}" "\\0${octal_1}${octal_0}" value "${value}")
  endforeach()
  string(ASCII 127 ch)
  string(REPLACE "${ch}" "\\177" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

_c_string(c_hash "${git_hash}")
_c_string(c_branch "${git_branch}")
_c_string(c_date "${build_date}")
_c_string(c_version "${git_version}")
_c_string(c_origin "${git_origin}")

set(content "// Generated at build time from the source tree; do not edit.
#include \"version/version_i.h\"

const Version version_build_record = {
    .magic = VERSION_MAGIC,
    .major = VERSION_MAJOR,
    .minor = VERSION_MINOR,
    .git_hash = ${c_hash},
    .git_branch = ${c_branch},
    .build_date = ${c_date},
    .version = ${c_version},
    .target = ${HW_TARGET},
    .build_is_dirty = ${git_dirty},
    .firmware_origin = \"Official\",
    .git_origin = ${c_origin},
};
")

set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
