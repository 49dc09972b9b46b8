# Script mode, run after a GoogleTest program links: lists its cases and writes the
# CTest file that runs them, one process per suite (the cases of a suite share it), or
# one process per case for the suites that ISOLATE names.
#
#   -D EXE=<program> -D OUT=<file> -D PREFIX=<test name prefix>
#   -D SKIP=<suite regex>      suites left out of this build tree (empty: none)
#   -D ISOLATE=<suite regex>   suites whose cases each get a process (empty: none)
#   -D CASE_TIMEOUT=<s> -D LABELS=<comma-separated> -D ENV=<;-list> -D WORKDIR=<dir>
#   -D SUITE_TIMEOUT=<s>       the bound of a suite in one process (empty: from CASE_TIMEOUT)
execute_process(COMMAND "${EXE}" --gtest_list_tests
  RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE err TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${err}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ \t]+#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} "")
  elseif(line MATCHES "^  +([^ ]+)$" AND NOT suite STREQUAL "")
    list(APPEND "cases_${suite}" "${CMAKE_MATCH_1}")
  endif()
endforeach()

function(_q out value)  # quote for a CTest file
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

set(text "")
set(env_arg "")
if(ENV)
  # One property holds every variable (a later ENVIRONMENT would replace an earlier one).
  string(APPEND env_arg " ENVIRONMENT \"${ENV}\"")
endif()
string(REPLACE "," "\\;" labels_arg "${LABELS}")
# A test's cost (the order in which ctest starts tests in a tree that has no timings of its
# own yet: the costliest first) follows its bound, a minute a unit, so the long cases do not
# start last and leave one core waiting on them at the end of the run.
macro(_add name filter timeout)
  math(EXPR cost "(${timeout} + 59) / 60")
  _q(qn "${name}")
  _q(qe "${EXE}")
  _q(qf "--gtest_filter=${filter}")
  string(APPEND text "add_test(${qn} ${qe} ${qf})\n")
  string(APPEND text "set_tests_properties(${qn} PROPERTIES TIMEOUT ${timeout} COST ${cost} LABELS \"${labels_arg}\" WORKING_DIRECTORY \"${WORKDIR}\"${env_arg})\n")
endmacro()

set(count 0)
foreach(s IN LISTS suites)
  if(s MATCHES "^DISABLED_")
    continue()
  endif()
  if(NOT SKIP STREQUAL "" AND s MATCHES "${SKIP}")
    continue()
  endif()
  set(cases "")
  foreach(c IN LISTS cases_${s})
    if(NOT c MATCHES "^DISABLED_")
      list(APPEND cases "${c}")
    endif()
  endforeach()
  list(LENGTH cases n)
  if(n EQUAL 0)
    continue()
  endif()
  if(NOT ISOLATE STREQUAL "" AND s MATCHES "${ISOLATE}")
    foreach(c IN LISTS cases)
      _add("${PREFIX}${s}.${c}" "${s}.${c}" ${CASE_TIMEOUT})
      math(EXPR count "${count} + 1")
    endforeach()
  else()
    # A suite's cases run one after another. CASE_TIMEOUT bounds the slowest of them; the
    # others are mostly far quicker, so each further case adds a quarter of it, up to three
    # times CASE_TIMEOUT and never over 15 minutes: a hang costs the suite's own bound, near
    # its need, not the whole run's.
    math(EXPR t "${CASE_TIMEOUT} + ${CASE_TIMEOUT} * (${n} - 1) / 4")
    math(EXPR most "${CASE_TIMEOUT} * 3")
    if(most GREATER 900)
      set(most 900)
    endif()
    if(t GREATER most)
      set(t ${most})
    endif()
    # A program whose suites are many quick cases names their bound itself, near their need.
    if(NOT SUITE_TIMEOUT STREQUAL "")
      set(t ${SUITE_TIMEOUT})
    endif()
    _add("${PREFIX}${s}" "${s}.*" ${t})
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  string(APPEND text "add_test(\"${PREFIX}no_tests\" \"${CMAKE_COMMAND}\" -E echo \"no cases\")\n")
endif()
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
