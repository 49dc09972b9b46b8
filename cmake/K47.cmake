# Build helpers shared by every module.
#
#   k47_firmware(<target>)        mark a target as firmware code: strict warnings
#   k47_gtest(<name> SOURCES ... [LINK ...] [DEFINES ...] [INCLUDES ...] [LABELS ...] [TIMEOUT s] [TSAN]
#             [ISOLATE regex] [SUITE_TIMEOUT s])
#                                 a GoogleTest program; TSAN also runs it under ThreadSanitizer.
#                                 Each test suite runs in one process; suites matching ISOLATE
#                                 get one process per case. TIMEOUT bounds one case (default
#                                 120 s): an isolated case gets it, a suite it plus a quarter
#                                 of it for each further case (at most 900 s), or SUITE_TIMEOUT
#                                 when given (for suites of many quick cases). Give each
#                                 program one near its slowest case's need on two loaded cores.
#                                 A build tree may leave the suite out (see K47_TEST_SET), so
#                                 give per-test settings here, or guard with if(TARGET <name>).
#   k47_benchmark(<name> SOURCES ... [LINK ...])
#   k47_system_test(<name> COMMAND ... [TIMEOUT s])
#                                 a test that boots the simulated device (plain build only)
#
# Every test target joins "k47_check", which is what the test command builds.

include(GoogleTest)

# lld links the many test programs of the sanitizer trees with about a third less work than the
# default linker (the firmware images' relocatable links keep the default one).
find_program(K47_LLD ld.lld)
if(K47_LLD AND NOT K47_TEST_SET STREQUAL "device")
  add_link_options(-fuse-ld=lld)
endif()

set(K47_FIRMWARE_WARNINGS
  -Wall -Wextra -Wformat=2 -Werror=format -Werror
  -Wno-missing-field-initializers)
# The gcc trees hold the firmware to its warnings; clang (the fuzz tree) warns
# about other things and only reports them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND K47_FIRMWARE_WARNINGS -Wno-error)
endif()

# Helpers that many suites and their support libraries compile (the runtime's boot and
# child-process helpers, the services' card, GUI, intercom and stack harnesses). Each is
# compiled once per tree, with the flags of the first target that lists it, and that object
# goes into every target that lists it (k47_finish). A file belongs here only if it reads
# none of the suites' own DEFINES and every target sees the same headers for it.
set(K47_SHARED_TEST_SOURCES
  core_libs/lib/vexa/core/tests/vexa_test_boot.cpp
  core_libs/lib/vexa/core/tests/vexa_test_child.cpp
  core_libs/lib/vexa/core/tests/runtime2_support.cpp
  targets/k47/vexa_hal/tests/hal_test_support.cpp
  lib/kermit/tests/kermit_test_peer.cpp
  lib/toolbox/tests/memory_stream.cpp
  lib/cli/tests/cli_test_support.cpp
  libs/lvgl/tests/support/lv_test_golden.cpp
  libs/lwip/tests/lwip_test_support.cpp
  applications/services/storage/tests/storage_test_support.cpp
  applications/services/intercom/tests/intercom_test_support.cpp
  applications/services/gui/tests/gui_test_support.cpp
  applications/services/gui/tests/gui_test_firmware.cpp
  applications/debug/common/tests/diag_gui_test_support.cpp
  applications/debug/common/tests/diag_test_peers.cpp)

function(_k47_targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    _k47_targets_below(${d} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Replaces each shared helper in a target's sources by the one object of it.
function(_k47_share_test_sources)
  _k47_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    # An object library hands on only the objects it compiles itself: it keeps its copy.
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    get_target_property(dir ${t} SOURCE_DIR)
    set(kept "")
    set(changed FALSE)
    foreach(s IN LISTS sources)
      set(rel "")
      if(NOT s MATCHES "^\\$<")
        get_filename_component(abs "${s}" ABSOLUTE BASE_DIR "${dir}")
        file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${abs}")
      endif()
      if(rel AND rel IN_LIST K47_SHARED_TEST_SOURCES)
        string(MAKE_C_IDENTIFIER "k47_shared_${rel}" objects)
        if(NOT TARGET ${objects})
          # The target's build properties with what its libraries hand on; no link
          # relation, so an image or library the target links stays its own.
          add_library(${objects} OBJECT "${abs}")
          foreach(p IN ITEMS INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
            set_property(TARGET ${objects} PROPERTY ${p} "$<TARGET_PROPERTY:${t},${p}>")
          endforeach()
          # What the target waits for (generated headers) comes first for these too.
          get_target_property(libs ${t} LINK_LIBRARIES)
          get_target_property(deps ${t} MANUALLY_ADDED_DEPENDENCIES)
          foreach(d IN LISTS libs deps)
            if(TARGET "${d}")
              get_target_property(imported "${d}" IMPORTED)
              if(NOT imported)
                add_dependencies(${objects} "${d}")
              endif()
            endif()
          endforeach()
        endif()
        list(APPEND kept "$<TARGET_OBJECTS:${objects}>")
        set(changed TRUE)
      else()
        list(APPEND kept "${s}")
      endif()
    endforeach()
    if(changed)
      set_property(TARGET ${t} PROPERTY SOURCES "${kept}")
    endif()
  endforeach()
endfunction()

define_property(GLOBAL PROPERTY K47_CHECK_TARGETS
  BRIEF_DOCS "targets the test command builds" FULL_DOCS "targets the test command builds")

# The stack meter in the chip's frames (sim/stack_meter): firmware code calls the meter at
# every function's entry and exit (the C++ library's headers are left out: the chip build
# inlines them into their callers' frames), and the programs that link it take the meter.
# The tree of the system tests has it (its tests check every thread's margin), the others not.
if(K47_TEST_SET STREQUAL "system")
  set(_k47_stack_meter_default ON)
else()
  set(_k47_stack_meter_default OFF)
endif()
option(K47_STACK_METER "Count the firmware's stacks in the chip's frames (sim/stack_meter)" ${_k47_stack_meter_default})
set(K47_DEVICE_TREE "${PROJECT_SOURCE_DIR}/build/device" CACHE PATH
  "The device build tree whose -fstack-usage files give the stack meter its frames")

function(k47_firmware target)
  target_compile_options(${target} PRIVATE ${K47_FIRMWARE_WARNINGS})
  set_property(TARGET ${target} PROPERTY K47_FIRMWARE ON)
  if(K47_STACK_METER)
    # The C library entries the firmware image redirects to its own (__wrap_*) call no hooks:
    # the GNU linker's relocatable link with --wrap fails on their instrumented copies.
    target_compile_options(${target} PRIVATE -finstrument-functions -finstrument-functions-exclude-file-list=/usr/include
      -finstrument-functions-exclude-function-list=__wrap_)
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES k47_stack_meter)
  endif()
endfunction()

function(_k47_check_add target)
  set_property(GLOBAL APPEND PROPERTY K47_CHECK_TARGETS ${target})
endfunction()

# A suite's own test files are those that include GoogleTest. They are the trees' heaviest
# compiles: each parses GoogleTest and the standard library's templates again and emits its
# own copy of every inline function it uses. A program's test files are therefore compiled
# together, up to K47_TEST_GROUP of them in one translation unit (a generated file that
# includes them; its object carries the program's name and the group's number). Compiler
# messages, __FILE__ and sanitizer reports keep each file's own name and lines.
# -DK47_TEST_GROUP=1 compiles each file alone, for a name that two files of one program
# define differently.
set(K47_TEST_GROUP 8 CACHE STRING "test files of one program compiled as one unit (1: each alone)")

# In the sanitizer trees the files that include GoogleTest themselves are also compiled without
# optimisation, and in the AddressSanitizer tree without the undefined-behaviour checks: their
# assertions expand to large functions that the optimiser and those checks take half their
# compile time over, and they run little of the tests' time. The code under test (the
# libraries, and firmware sources a suite builds into its program) keeps the tree's level and
# every check, and the test files keep the address and thread checks (a firmware overrun of a
# test's buffer, or a race between a test and a firmware thread, is still caught); every
# file:line of a report stays the same.
#
# Writes the groups of <files> (absolute paths) for program <name>, kind <kind>, and sets <out>
# to them.
function(_k47_test_groups name kind out)
  set(files ${ARGN})
  list(LENGTH files count)
  if(K47_TEST_GROUP LESS_EQUAL 1 OR count LESS_EQUAL 1)
    set(${out} ${files} PARENT_SCOPE)
    return()
  endif()
  # As few groups as K47_TEST_GROUP allows, of even sizes.
  math(EXPR number "(${count} + ${K47_TEST_GROUP} - 1) / ${K47_TEST_GROUP}")
  math(EXPR size "(${count} + ${number} - 1) / ${number}")
  set(groups "")
  set(index 0)
  set(text "")
  foreach(f IN LISTS files)
    string(APPEND text "#include \"${f}\"\n")
    math(EXPR index "${index} + 1")
    math(EXPR full "${index} % ${size}")
    if(full EQUAL 0 OR index EQUAL count)
      list(LENGTH groups number)
      set(group "${CMAKE_CURRENT_BINARY_DIR}/${name}_${kind}_${number}.cpp")
      set(text "// Test files of ${name} compiled as one unit (cmake/K47.cmake).\n${text}")
      set(old "")
      if(EXISTS "${group}")
        file(READ "${group}" old)
      endif()
      if(NOT old STREQUAL text)
        file(WRITE "${group}" "${text}")
      endif()
      # The files are included, not the unit's main file: gcc would take a fixture in a file's
      # anonymous namespace, with the test classes built on it, for a header's.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        set_property(SOURCE "${group}" APPEND PROPERTY COMPILE_OPTIONS -Wno-subobject-linkage)
      endif()
      list(APPEND groups "${group}")
      set(text "")
    endif()
  endforeach()
  set(${out} ${groups} PARENT_SCOPE)
endfunction()

# Sets <out> to the program's sources with its test files replaced by their groups: those that
# include GoogleTest themselves (compiled at -O0 in the sanitizer trees), and those named
# as tests that reach it through a helper header (at the tree's level).
function(_k47_gtest_sources name out)
  set(kept "")
  set(direct "")
  set(named "")
  foreach(s IN LISTS ARGN)
    set(text "")
    set(abs "")
    if(NOT s MATCHES "^\\$<")
      get_filename_component(abs "${s}" ABSOLUTE)
      file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${abs}")
      # A shared helper is compiled once for the tree (k47_finish); it stays a file of its own.
      if(NOT abs MATCHES "\\.(cpp|cc)$" OR NOT EXISTS "${abs}" OR rel IN_LIST K47_SHARED_TEST_SOURCES)
        set(abs "")
      endif()
    endif()
    if(abs)
      file(STRINGS "${abs}" text REGEX "^#include [<\"]g(test/gtest|mock/gmock)\\.h[>\"]" LIMIT_COUNT 1)
    endif()
    get_filename_component(base "${abs}" NAME_WE)
    if(text)
      list(APPEND direct "${abs}")
    elseif(abs AND base MATCHES "(^test_|_tests?$)")
      list(APPEND named "${abs}")
    else()
      list(APPEND kept "${s}")
    endif()
  endforeach()
  _k47_test_groups(${name} tests direct_groups ${direct})
  _k47_test_groups(${name} named_tests named_groups ${named})
  set(options "")
  if(CMAKE_BUILD_TYPE STREQUAL "Asan")
    set(options -O0 -fno-sanitize=undefined)
  elseif(CMAKE_BUILD_TYPE STREQUAL "Tsan")
    set(options -O0)
  endif()
  if(options)
    foreach(g IN LISTS direct_groups)
      get_source_file_property(has "${g}" COMPILE_OPTIONS)
      if(NOT "-O0" IN_LIST has)
        set_property(SOURCE "${g}" APPEND PROPERTY COMPILE_OPTIONS ${options})
      endif()
    endforeach()
  endif()
  set(${out} ${direct_groups} ${named_groups} ${kept} PARENT_SCOPE)
endfunction()

function(k47_gtest name)
  cmake_parse_arguments(T "TSAN" "TIMEOUT;ISOLATE;SUITE_TIMEOUT" "SOURCES;LINK;LABELS;DEFINES;INCLUDES" ${ARGN})
  if(K47_TEST_SET MATCHES "^(system|fuzz|device)$")
    return()
  endif()
  if(K47_TEST_SET STREQUAL "tsan" AND NOT T_TSAN)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(labels unit ${T_LABELS})
  if(T_TSAN)
    list(APPEND labels tsan)
  endif()
  _k47_gtest_sources(${name} sources ${T_SOURCES})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_LINK} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Shared test helpers (expect_crash.h).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(T_DEFINES)
    target_compile_definitions(${name} PRIVATE ${T_DEFINES})
  endif()
  if(T_INCLUDES)
    target_include_directories(${name} PRIVATE ${T_INCLUDES})
  endif()
  set(skip "")
  if(K47_TEST_SET STREQUAL "tsan")
    # Death tests fork from a threaded process; ThreadSanitizer does not follow them.
    set(skip "DeathTest")
  endif()
  # Cases run one process per suite; ISOLATE names the suites (a regex) whose cases
  # must each have a process of their own (they start the scheduler, or set state that
  # a process keeps, such as the simulated time scale).
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake)
  set(env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0")
  if(K47_TEST_SET STREQUAL "tsan")
    # ThreadSanitizer waits a second at every exit for the other threads to end and report:
    # a test's threads end with it, and a tenth of that is time enough for the last of them
    # to be joined (with no wait at all, one that is ending counts as a leaked thread).
    string(APPEND env "$<SEMICOLON>TSAN_OPTIONS=atexit_sleep_ms=100:suppressions=${PROJECT_SOURCE_DIR}/tests/support/tsan.supp")
  endif()
  string(REPLACE ";" "," label_text "${labels}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -D EXE=$<TARGET_FILE:${name}> -D OUT=${list_file} -D PREFIX=
      -D SKIP=${skip} -D ISOLATE=${T_ISOLATE} -D CASE_TIMEOUT=${T_TIMEOUT}
      -D SUITE_TIMEOUT=${T_SUITE_TIMEOUT}
      -D LABELS=${label_text}
      "-D ENV=${env}"
      -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR}
      -P ${PROJECT_SOURCE_DIR}/cmake/K47GTestList.cmake
    BYPRODUCTS ${list_file}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${list_file}\")\n  include(\"${list_file}\")\nelse()\n"
    "  add_test(${name}_NOT_BUILT \"${CMAKE_COMMAND}\" -E false)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  _k47_check_add(${name})
endfunction()

function(k47_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LINK" ${ARGN})
  if(NOT K47_BENCHMARKS OR NOT benchmark_FOUND OR NOT K47_TEST_SET STREQUAL "all")
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LINK} benchmark::benchmark Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY K47_BENCHMARK_TARGETS ${name})
endfunction()

function(k47_system_test name)
  cmake_parse_arguments(S "" "TIMEOUT;WORKING_DIRECTORY" "COMMAND;DEPENDS" ${ARGN})
  if(NOT K47_TEST_SET STREQUAL "system")
    return()
  endif()
  if(NOT S_TIMEOUT)
    set(S_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${S_COMMAND})
  # Every k47-sim makes network namespaces of its own and listens on the device's ports:
  # system tests run one at a time.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${S_TIMEOUT} LABELS system RESOURCE_LOCK k47_sim_network)
  foreach(d IN LISTS S_DEPENDS)
    _k47_check_add(${d})
  endforeach()
endfunction()

# k47_fuzz(<name> SOURCES ... [LINK ...] [INCLUDES ...] [TIMEOUT s] [MAX_LEN bytes] [NO_MAIN])
#                                 a libFuzzer target (fuzz build tree only): the program
#                                 fuzz_<name>, its seeds and found crashes kept in
#                                 tests/fuzz/corpus/<name>/{seeds,crashes}, a dictionary
#                                 tests/fuzz/corpus/<name>.dict when there is one. Two tests:
#                                 fuzz_<name>_replay runs every kept input once, fuzz_<name>_run
#                                 fuzzes for K47_FUZZ_SECONDS. TIMEOUT is the most one input
#                                 may take (a hang is a fault). NO_MAIN: the target has its own
#                                 main and starts libFuzzer with LLVMFuzzerRunDriver.
function(k47_fuzz name)
  cmake_parse_arguments(F "NO_MAIN" "TIMEOUT;MAX_LEN" "SOURCES;LINK;INCLUDES;DEFINES" ${ARGN})
  if(NOT K47_TEST_SET STREQUAL "fuzz")
    return()
  endif()
  if(NOT F_TIMEOUT)
    set(F_TIMEOUT 10)
  endif()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 4096)
  endif()
  set(target fuzz_${name})
  add_executable(${target} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_support.cpp)
  # The firmware libraries call each other both ways (the stack and its port): one group.
  target_link_libraries(${target} PRIVATE -Wl,--start-group ${F_LINK} -Wl,--end-group)
  if(F_INCLUDES)
    target_include_directories(${target} PRIVATE ${F_INCLUDES})
  endif()
  if(F_DEFINES)
    target_compile_definitions(${target} PRIVATE ${F_DEFINES})
  endif()
  if(F_NO_MAIN)
    # libFuzzer without its main: the target boots what it needs, then hands over.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir OUTPUT_VARIABLE resource_dir
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_link_libraries(${target} PRIVATE ${resource_dir}/lib/linux/libclang_rt.fuzzer_no_main-x86_64.a)
  else()
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  endif()
  set(corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus)
  set(runner ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_run)
  set(args $<TARGET_FILE:${target}> ${name} ${corpus} ${CMAKE_BINARY_DIR}/fuzz ${F_TIMEOUT} ${F_MAX_LEN})
  add_test(NAME ${target}_replay COMMAND ${runner} replay ${args})
  add_test(NAME ${target}_run COMMAND ${runner} ${K47_FUZZ_SECONDS} ${args})
  # For scripts/fuzz: name, program, time-out and length limit, one target a line.
  set_property(GLOBAL APPEND PROPERTY K47_FUZZ_TARGETS "${name} $<TARGET_FILE:${target}> ${F_TIMEOUT} ${F_MAX_LEN}")
  set_tests_properties(${target}_replay PROPERTIES TIMEOUT 300 LABELS fuzz)
  set_tests_properties(${target}_run PROPERTIES TIMEOUT ${K47_FUZZ_TEST_TIMEOUT} LABELS fuzz
                       DEPENDS ${target}_replay)
  _k47_check_add(${target})
endfunction()

function(k47_finish)
  # The fuzz tree compiles few of them twice, and its lister of the boot helpers (the
  # runtime's test image) is one it never builds.
  if(NOT K47_TEST_SET STREQUAL "fuzz")
    _k47_share_test_sources()
  endif()
  get_property(targets GLOBAL PROPERTY K47_CHECK_TARGETS)
  if(K47_TEST_SET STREQUAL "device")
    # The device tree builds every firmware library (the tests' own firmware, and the
    # host's that say so with K47_DEVICE OFF, stay out) and the image (targets/k47/device).
    _k47_targets_below(${PROJECT_SOURCE_DIR} all)
    foreach(t IN LISTS all)
      get_target_property(firmware ${t} K47_FIRMWARE)
      get_target_property(dir ${t} SOURCE_DIR)
      get_target_property(device ${t} K47_DEVICE)
      if(firmware AND NOT dir MATCHES "/tests(/|$)" AND NOT device STREQUAL "OFF")
        list(APPEND targets ${t})
      endif()
    endforeach()
  endif()
  add_custom_target(k47_check)
  if(targets)
    add_dependencies(k47_check ${targets})
  endif()
  # Only the system tests boot the simulated device; the other trees build the suites
  # and what they take (`--target k47-sim` builds the device in any tree).
  if(TARGET k47-sim AND K47_TEST_SET STREQUAL "system")
    add_dependencies(k47_check k47-sim)
  endif()
  get_property(fuzz_targets GLOBAL PROPERTY K47_FUZZ_TARGETS)
  if(fuzz_targets)
    string(REPLACE ";" "\n" lines "${fuzz_targets}")
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${lines}\n")
  endif()
  get_property(benchmarks GLOBAL PROPERTY K47_BENCHMARK_TARGETS)
  add_custom_target(k47_benchmarks)
  if(benchmarks)
    add_dependencies(k47_benchmarks ${benchmarks})
    set(files "")
    foreach(b IN LISTS benchmarks)
      string(APPEND files "$<TARGET_FILE:${b}>\n")
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/benchmarks.txt CONTENT "${files}")
  endif()
endfunction()

# Sanitizer and optimisation flavours, chosen by CMAKE_BUILD_TYPE:
#   RelWithDebInfo  plain build (the simulated device and the system tests)
#   Asan            AddressSanitizer + UndefinedBehaviorSanitizer at -O1
#   Tsan            ThreadSanitizer at -O1
# Line tables are enough for the sanitizers' reports and cost a third less to compile.
set(_san_common "-O1 -g1 -fno-omit-frame-pointer")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The firmware heap aligns to 8 bytes, as on the device: clang must not take operator new's
  # result as 16-aligned (its optimiser and its checks would). The firmware's contract checks
  # take out-of-range enum values on purpose; loading one is not reported (gcc does not either).
  string(APPEND _san_common " -fnew-alignment=8")
  set(_ubsan_extra " -fno-sanitize=enum")
else()
  set(_ubsan_extra "")
endif()
set(CMAKE_C_FLAGS_ASAN "${_san_common} -fsanitize=address,undefined -fno-sanitize-recover=undefined${_ubsan_extra}" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_ASAN "${CMAKE_C_FLAGS_ASAN}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_ASAN "-fsanitize=address,undefined" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_ASAN "-fsanitize=address,undefined" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_TSAN "${_san_common} -fsanitize=thread" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_TSAN "${CMAKE_C_FLAGS_TSAN}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_TSAN "-fsanitize=thread" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_TSAN "-fsanitize=thread" CACHE STRING "" FORCE)
set(K47_SANITIZER "")
if(CMAKE_BUILD_TYPE STREQUAL "Asan")
  set(K47_SANITIZER "asan")
elseif(CMAKE_BUILD_TYPE STREQUAL "Tsan")
  set(K47_SANITIZER "tsan")
endif()

# Fuzz build (clang): every object carries libFuzzer's coverage hooks and the
# address and undefined-behaviour checks; the fuzz targets link libFuzzer itself.
set(CMAKE_C_FLAGS_FUZZ "${_san_common} -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_FUZZ "${CMAKE_C_FLAGS_FUZZ}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_FUZZ "-fsanitize=address,undefined" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_FUZZ "-fsanitize=address,undefined" CACHE STRING "" FORCE)
if(CMAKE_BUILD_TYPE STREQUAL "Fuzz")
  set(K47_SANITIZER "asan")
endif()
