// The power switch. k47-sim forwards its SIGTERM (and the terminal's Ctrl-C) here;
// the device is then switched off the way its own power-off leaves it: nothing of the
// card's file systems half written. The switch waits until the storage service has no
// change running (a write, a removal, a new folder...) and no file open for writing,
// and has made no change for a while (a settings change that a service has yet to
// write reaches the storage within that time; reads go on meanwhile), holds the card so that no later command reaches it, and ends the process
// with the power-off code. The launcher bounds the wait in wall time; past it, it cuts
// the power as `kill -9` would.
#include "power_switch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "k47_exit_code.h"
#include "sim/board/sd_card.h"
#include "sim/chip/core.h"
#include "storage_activity.h"

namespace k47sim {
namespace {

// How long the storage must have been still, in device time, with a floor in host
// time for a loaded host whose device threads wait for a processor.
constexpr double kQuietDeviceMs = 500;
constexpr std::chrono::milliseconds kQuietHostFloor{200};
constexpr std::chrono::milliseconds kLook{5};

int switch_pipe[2] = {-1, -1};

void on_switch(int) {
    const char c = 1;
    const int saved = errno;
    (void)!::write(switch_pipe[1], &c, 1);
    errno = saved;
}

bool storage_still(const StorageActivity& now, uint32_t changes_seen) {
    return now.changes == changes_seen && (now.changes & 1U) == 0 && now.writers == 0;
}

void switch_off() {
    using Clock = std::chrono::steady_clock;
    const auto quiet = std::max<Clock::duration>(
        std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(kQuietDeviceMs / sim::chip::time_scale())),
        kQuietHostFloor);
    std::fprintf(stderr, "k47-sim: switching off: waiting for the card to be idle\n");
    StorageActivity seen = storage_activity_get();
    auto since = Clock::now();
    for(;;) {
        std::this_thread::sleep_for(kLook);
        const StorageActivity now = storage_activity_get();
        if(!storage_still(now, seen.changes)) {
            seen = now;
            since = Clock::now();
            continue;
        }
        if(Clock::now() - since < quiet) continue;
        const uint32_t changes = seen.changes;
        if(sim::board::sd_card_hold_if([changes] { return storage_still(storage_activity_get(), changes); })) {
            std::fprintf(stderr, "k47-sim: the card is idle, switching the power off\n");
            sim::chip::process_end(K47ExitCodePowerOff);
        }
        seen = storage_activity_get();
        since = Clock::now();
    }
}

void switch_watch() {
    char c = 0;
    for(;;) {
        const ssize_t n = ::read(switch_pipe[0], &c, 1);
        if(n == 1) break;
        if(n < 0 && errno == EINTR) continue;
        return;
    }
    switch_off();
}

}  // namespace

void power_switch_install() {
    if(::pipe2(switch_pipe, O_CLOEXEC) != 0) {
        std::perror("k47-sim: power switch");
        return;
    }
    std::thread(switch_watch).detach();
    struct sigaction sa {};
    sa.sa_handler = on_switch;
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace k47sim
