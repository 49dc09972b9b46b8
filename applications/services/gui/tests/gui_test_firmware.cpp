/*
 * Takes the place of the display, power and input services with plain heap objects published as
 * records. Each draw call copies one frame into its display's object and raises a counter, so a
 * test can read back the last frame. The peers must be created before the service thread starts,
 * since the GUI opens their records from that thread.
 */
#include "gui_test_firmware.h"

#include "core/record.h"
#include "core/thread.h"

#include <cstdlib>
#include <cstring>

extern "C" {

void front_display_draw(FrontDisplaySrv* front_display, const uint8_t* frame_buffer) {
    // Copies exactly GUI_FRONT_FRAME_SIZE bytes without being told a length, so frame_buffer must
    // hold at least one full frame.
    std::memcpy(front_display->last_frame, frame_buffer, GUI_FRONT_FRAME_SIZE);
    front_display->draw_count++;
}

void back_display_draw(BackDisplaySrv* back_display, const uint8_t* data) {
    std::memcpy(back_display->last_frame, data, GUI_BACK_FRAME_SIZE);
    back_display->draw_count++;
}

uint32_t back_display_get_width(void) {
    return GUI_BACK_WIDTH;
}

uint32_t back_display_get_height(void) {
    return GUI_BACK_HEIGHT;
}

void gui_test_peers_create_displays(GuiTestPeers* peers) {
    peers->power = static_cast<Power*>(std::malloc(sizeof(Power)));
    peers->front_display = static_cast<FrontDisplaySrv*>(std::malloc(sizeof(FrontDisplaySrv)));
    peers->back_display = static_cast<BackDisplaySrv*>(std::malloc(sizeof(BackDisplaySrv)));
    vexa_record_create(RECORD_POWER, peers->power);
    vexa_record_create(RECORD_FRONT_DISPLAY, peers->front_display);
    vexa_record_create(RECORD_BACK_DISPLAY, peers->back_display);
}

void gui_test_peers_create(GuiTestPeers* peers) {
    gui_test_peers_create_displays(peers);
    peers->input_events = vexa_pubsub_alloc();
    vexa_record_create(RECORD_INPUT_EVENTS, peers->input_events);
}

void gui_test_service_start(void) {
    VexaThread* thread = vexa_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
    vexa_thread_set_appid(thread, "gui");
    vexa_thread_start(thread);
}

} // extern "C"
