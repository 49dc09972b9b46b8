// The back display's stand-in: the record "back_display" and its sleep holders.
#include "soft_off_test_peers.h"

#include "core/record.h"

BackDisplaySrv soft_off_test_back_display;

extern "C" void back_display_sleep_mode(BackDisplaySrv* back_display, bool sleep) {
    back_display->sleep_holders += sleep ? 1 : -1;
    back_display->requests++;
}

extern "C" void soft_off_test_peers_create(void) {
    vexa_record_create("back_display", &soft_off_test_back_display);
}
