// The command-line bridge on the intercom rig, for the suites of the bridge and of the
// services that talk to the co-processor's command line through it.
#pragma once

#include <cstdlib>
#include <functional>

#include "cli_intercom.h"
#include "core/record.h"
#include "core/thread.h"
#include "intercom_test_support.h"

namespace intercom_test {

/** The emulator's command line on channel 4 (added by `bridge_start`). */
inline sim::coprocessor::CliService& cli_of(Rig& rig) {
    auto* service = dynamic_cast<sim::coprocessor::CliService*>(rig.coprocessor->service(4));
    if(service == nullptr) std::abort();
    return *service;
}

/** Starts the bridge beside the link; the emulator's command line joins channel 4. */
inline CliIntercom* bridge_start(Rig& rig, bool coprocessor_cli = true) {
    if(coprocessor_cli) rig.coprocessor->add_service(sim::coprocessor::cli_service_make());
    static int registry;  // the bridge only waits for the main registry's record
    vexa_record_create("cli", &registry);
    VexaThread* thread = vexa_thread_alloc_service("CliIntercomSrv", 2048, cli_intercom_srv, nullptr);
    vexa_thread_set_appid(thread, "cli_intercom");
    vexa_thread_start(thread);
    if(!advance_until(rig, [] { return vexa_record_exists(RECORD_CLI_INTERCOM); }, 100)) std::abort();
    return static_cast<CliIntercom*>(vexa_record_open(RECORD_CLI_INTERCOM));
}

/** Runs `body` on a firmware thread called `name`, moving the clock until it is done. */
inline bool run_on_thread(Rig& rig, const char* name, const std::function<void()>& body, uint32_t limit_ms) {
    Worker worker;
    worker.body = body;
    worker_start(worker, name);
    const bool done = advance_until(rig, [&] { return worker.done.load(); }, limit_ms);
    if(done) worker_join(worker);
    return done;
}

/** A terminal's session spawned on `side` from a firmware thread called `name`: the bridge's
 *  answer, CliIntercomSpawnStatusTimeout when the call did not return within `limit_ms`. */
inline CliIntercomSpawnStatus terminal_spawn(Rig& rig, CliIntercom* bridge, PipeSide* side, const char* name,
                                             uint32_t limit_ms) {
    CliIntercomSpawnStatus status = CliIntercomSpawnStatusTimeout;
    if(!run_on_thread(rig, name, [&] { status = cli_intercom_spawn(bridge, side); }, limit_ms)) {
        return CliIntercomSpawnStatusTimeout;
    }
    return status;
}

} // namespace intercom_test
