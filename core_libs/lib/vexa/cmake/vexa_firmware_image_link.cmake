# Run by vexa_firmware_image: cmake -DLINKER= -DNM= -DOBJCOPY= -DARCHIVES_FILE= -DOUTPUT= -P <this>

# C library entries that firmware objects reach through the firmware's own.
set(redirected
  # heap
  malloc free calloc realloc strdup strndup
  # C++ allocation: operator new / new[] (plain, nothrow, aligned) and delete
  _Znwm _Znam _ZnwmRKSt9nothrow_t _ZnamRKSt9nothrow_t _ZnwmSt11align_val_t _ZnamSt11align_val_t
  _ZdlPv _ZdaPv _ZdlPvm _ZdaPvm _ZdlPvRKSt9nothrow_t _ZdaPvRKSt9nothrow_t
  _ZdlPvSt11align_val_t _ZdaPvSt11align_val_t _ZdlPvmSt11align_val_t _ZdaPvmSt11align_val_t
  # standard output and input, formatting
  printf vprintf sprintf vsprintf snprintf vsnprintf puts putchar putc fflush fgetc getc getchar
  # files: the storage service's standard-I/O layer
  fopen fopen64
  # assertions and abort end in the crash handler
  __assert_fail abort)

file(STRINGS ${ARCHIVES_FILE} archives)
set(wraps "")
foreach(symbol IN LISTS redirected)
  list(APPEND wraps --wrap=${symbol})
endforeach()

set(relocatable ${OUTPUT}.r.o)
execute_process(
  COMMAND ${LINKER} -r --force-group-allocation ${wraps} --whole-archive ${archives} --no-whole-archive
          -o ${relocatable}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "partial link of the firmware failed")
endif()

# Weak and unique C++ definitions are the firmware's copies of inline and
# template code: keep them inside the image.
execute_process(COMMAND ${NM} -g --defined-only ${relocatable} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${relocatable}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(local "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([WVu]) (_Z[^ ]*)$")
    string(APPEND local "${CMAKE_MATCH_2}\n")
  endif()
endforeach()
file(WRITE ${OUTPUT}.local "${local}")

# objcopy refuses an empty symbol list.
set(localize "")
if(NOT local STREQUAL "")
  set(localize --localize-symbols=${OUTPUT}.local)
endif()
execute_process(COMMAND ${OBJCOPY} ${localize} ${relocatable} ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objcopy failed on ${relocatable}")
endif()
