# Runs the version generator on scratch trees and checks what it writes.
#   -DGENERATOR=<generate_version.cmake> -DGIT=<git> -DWORK_DIR=<scratch folder>

set(tree "${WORK_DIR}/tree")
set(out "${WORK_DIR}/version_build.cpp")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${tree}")
file(WRITE "${tree}/a.txt" "one\n")

set(ENV{GIT_CONFIG_NOSYSTEM} 1)
set(ENV{GIT_CONFIG_GLOBAL} /dev/null)
set(ENV{GIT_AUTHOR_NAME} t)
set(ENV{GIT_AUTHOR_EMAIL} t@t)
set(ENV{GIT_COMMITTER_NAME} t)
set(ENV{GIT_COMMITTER_EMAIL} t@t)
set(ENV{SOURCE_DATE_EPOCH} 1709164800)

function(git)
  execute_process(COMMAND "${GIT}" -C "${tree}" ${ARGN} RESULT_VARIABLE rc
    OUTPUT_VARIABLE text ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "git ${ARGN}: ${err}")
  endif()
  set(git_out "${text}" PARENT_SCOPE)
endfunction()

function(generate git_program)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${tree} -DOUTPUT=${out}
    -DHW_TARGET=47 -DGIT=${git_program} -P "${GENERATOR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "generator failed")
  endif()
  file(READ "${out}" text)
  set(gen "${text}" PARENT_SCOPE)
endfunction()

# As the build runs it, with the project's own version.
function(generate_with_project_version git_program version)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${tree} -DOUTPUT=${out}
    -DHW_TARGET=47 -DGIT=${git_program} -DPROJECT_VERSION=${version} -P "${GENERATOR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "generator failed")
  endif()
  file(READ "${out}" text)
  set(gen "${text}" PARENT_SCOPE)
endfunction()

function(expect what pattern)
  string(FIND "${gen}" "${pattern}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: '${pattern}' missing from\n${gen}")
  endif()
endfunction()

# A tree without git (or whose git is not its own) gets the fallbacks.
generate("")
expect("no git" ".git_hash = \"unknown\"")
expect("no git" ".git_branch = \"unknown\"")
expect("no git" ".version = \"unknown\"")
expect("no git" ".build_is_dirty = false")
expect("no git" ".git_origin = \"unknown\"")
expect("build date" ".build_date = \"2024-02-29\"")
expect("target" ".target = 47")
generate_with_project_version("" "0.1.0")
expect("no git, project version" ".version = \"0.1.0\"")

git(init -q -b main)
git(add a.txt)
git(commit -q -m first)
git(rev-parse --short HEAD)
set(hash "${git_out}")

generate("${GIT}")
expect("clean" ".git_hash = \"${hash}\"")
expect("clean" ".git_branch = \"main\"")
expect("clean" ".build_is_dirty = false")
expect("clean" ".version = \"unknown\"")

# Same values: the file is left alone, so nothing rebuilds.
file(TIMESTAMP "${out}" before "%s")
file(READ "${out}" content_before)
execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1.1)
generate("${GIT}")
file(TIMESTAMP "${out}" after "%s")
if(NOT before STREQUAL after)
  message(FATAL_ERROR "unchanged values rewrote the generated source")
endif()

generate_with_project_version("${GIT}" "0.1.0")
expect("no tag, project version" ".version = \"0.1.0\"")

# A changed tracked file or a new untracked file makes the build dirty.
file(WRITE "${tree}/a.txt" "two\n")
generate("${GIT}")
expect("modified" ".build_is_dirty = true")
git(checkout -q -- a.txt)
file(WRITE "${tree}/new.cpp" "")
generate("${GIT}")
expect("untracked" ".build_is_dirty = true")
file(REMOVE "${tree}/new.cpp")

# A release tag on the commit names the version; a detached head names no branch.
git(tag v1.4.2)
git(checkout -q --detach)
generate("${GIT}")
expect("tagged" ".version = \"v1.4.2\"")
expect("detached" ".git_branch = \"detached\"")
git(checkout -q main)
# Commits after the tag: the nearest tag and how far the build is from it.
file(WRITE "${tree}/a.txt" "three\n")
git(commit -q -a -m second)
git(rev-parse --short HEAD)
generate_with_project_version("${GIT}" "0.1.0")
expect("after the tag" ".version = \"v1.4.2-1-g${git_out}\"")

# Credentials in the remote's address stay out; odd characters are escaped.
git(remote add origin "https://user:secret@example.invalid/k47.git?a=??-")
git(checkout -q -b "we\"ird")
generate("${GIT}")
expect("origin" ".git_origin = \"https://example.invalid/k47.git\\?a=\\?\\?-\"")
expect("branch escaped" ".git_branch = \"we\\\"ird\"")
string(FIND "${gen}" "secret" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "credentials leaked into\n${gen}")
endif()

# A tree unpacked inside some other checkout does not take that checkout's values.
file(MAKE_DIRECTORY "${tree}/sub")
set(outer "${tree}")
set(tree "${outer}/sub")
generate("${GIT}")
expect("nested" ".git_hash = \"unknown\"")

message(STATUS "version generator: all cases passed")
