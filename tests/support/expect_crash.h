#pragma once

// A broken contract stops the system through the crash handler, whose report may go to
// standard output or standard error; the death test reads standard error, so both go there.

#include <gtest/gtest.h>
#include <unistd.h>

#define EXPECT_CRASH(statement, message)        \
    EXPECT_DEATH(                               \
        {                                       \
            dup2(STDERR_FILENO, STDOUT_FILENO); \
            statement;                          \
        },                                      \
        message)
