// What the diagnostic applications' suites under the real GUI service share: an application's
// thread started and ended as the loader does, in device time, the label texts on a display and
// the captured log as plain text.
#pragma once

#include "core/thread.h"
#include "gui_test_support.h"

#include <stddef.h>

#include <string>
#include <vector>

namespace diag_test {

/** Starts `entry(arg)` on a thread `name` with the application id `appid`, and lets it settle. */
VexaThread* start_app(VexaThreadCallback entry, const char* name, const char* appid, void* arg = nullptr,
                      size_t stack = 4096);

/** Ends `app` as the loader does (its exit signal, then 50 ms of device time) unless it has ended. */
void end_app(VexaThread* app);

/** end_app, then frees the thread. */
void stop_app(VexaThread* app);

/** Every label's text on one display's Main root, in tree order. */
std::vector<std::string> labels(const gui_test::Env& env, GuiDisplayId display);

/** The captured log without its colour sequences and carriage returns. */
std::string plain_log();

} // namespace diag_test
