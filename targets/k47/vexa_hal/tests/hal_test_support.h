// Shared helpers of the HAL suites.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vexa_test_child.h"

/** Waits (bounded) until every pending, enabled interrupt has been handled. */
void hal_test_settle_interrupts();

/** Runs `body` in a child with the log set up; returns what the child printed. */
VexaTestChild hal_test_child(const std::function<void()>& body);

/** The child stopped in the crash handler with `message` in its report. */
void hal_test_expect_crash(const VexaTestChild& child, const std::string& message);

/** The cycle counter when the child crashed (printed by the suite's crash handler). */
uint32_t hal_test_crash_cycles(const VexaTestChild& child);

#include <cstdlib>
#include <filesystem>
#include <string>

// The state folder of one test, named in K47_STATE_DIR for the child processes it
// starts, and removed with everything in it at the end.
class HalTestStateFolder {
public:
    HalTestStateFolder() {
        char tmpl[] = "/tmp/k47-hal-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
        ::setenv("K47_STATE_DIR", path_.c_str(), 1);
    }
    ~HalTestStateFolder() {
        ::unsetenv("K47_STATE_DIR");
        std::filesystem::remove_all(path_);
    }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
