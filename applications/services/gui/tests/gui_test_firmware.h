// Stand-ins for the services the GUI opens, with the records their services will publish:
// "power", "input_events", "front_display", "back_display" and, for tests that read no
// files, "storage". Compiled as firmware: the GUI calls them from its own thread.
#pragma once

#include "gui_i.h"

#include "core/pubsub.h"

#include <stdint.h>

struct Power {
    uint32_t unused;
};

/** Keeps what the GUI handed on. */
struct FrontDisplaySrv {
    uint32_t draw_count;
    uint8_t last_frame[GUI_FRONT_FRAME_SIZE];
};

struct BackDisplaySrv {
    uint32_t draw_count;
    uint8_t last_frame[GUI_BACK_FRAME_SIZE];
};

typedef struct {
    Power* power;
    VexaPubSub* input_events;
    FrontDisplaySrv* front_display;
    BackDisplaySrv* back_display;
} GuiTestPeers;

#ifdef __cplusplus
extern "C" {
#endif

/** Allocates the stand-ins and creates their records. */
void gui_test_peers_create(GuiTestPeers* peers);

/** The same without "input_events", for tests that run the input service itself. */
void gui_test_peers_create_displays(GuiTestPeers* peers);

/** Starts the thread "Gui" (application id "gui", 8192 bytes) as the service table would. */
void gui_test_service_start(void);

#ifdef __cplusplus
}
#endif
