# VexaString: operations against tables and C-library peers, formatting
# against glibc, contract violations in child processes.
k47_gtest(vexa_string_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/string_test.cpp
  LINK vexa_core
  SUITE_TIMEOUT 180)  # the larger suite takes about 16 s on two loaded cores

# String formatting goes through the firmware's engine only.
if(TARGET print)
  k47_gtest(vexa_string_symbols_test
    SOURCES ${CMAKE_SOURCE_DIR}/core_libs/lib/print/tests/symbols_test.cpp
    LINK vexa_core
    DEFINES
    "K47_CHECKED_OBJECTS=\"$<JOIN:$<TARGET_OBJECTS:vexa_core>,|>\""
    "K47_CHECKED_FILTER=\"/core/string.cpp\""
    "K47_CHECKED_DEFINES=\"vexa_string_printf\""
    K47_CHECKED_SUITE=VexaStringSymbols)
endif()
