// The back display's stand-in (firmware code): the record "back_display" and its sleep holders.
#pragma once

#include "back_display.h"

#include <atomic>

struct BackDisplaySrv {
    std::atomic<int> sleep_holders;
    std::atomic<int> requests;
};

extern BackDisplaySrv soft_off_test_back_display;

extern "C" void soft_off_test_peers_create(void);
extern "C" int32_t soft_off_app(void* arg);
