// Runs a piece of firmware in a child process and collects what it printed on
// its standard output (the console) and how the process ended. Crashes halt
// the simulated device, so crash tests look at the child from outside.
#pragma once

#include <functional>
#include <string>

struct VexaTestChild {
    int exit_code; // the child's exit status, or -signal when a signal ended it
    std::string output;
};

/** Forks before anything else runs threads, so call it first in a test. */
VexaTestChild vexa_test_child_run(const std::function<void()>& body);

/** Exit code of a halted simulated device. */
int vexa_test_halt_code();
