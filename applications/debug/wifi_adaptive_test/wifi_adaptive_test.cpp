// The Wi-Fi throughput test: it reads the Wi-Fi state once at start; when connected, a worker
// loads the link with UDP datagrams to the LAN's address .50 until the application ends.
#include "wifi_adaptive_test.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"
#include "gui.h"
#include "image.h"
#include "label.h"
#include "network.h"

// Two threads share the stream: the application fills its buffer and target before it starts the
// worker, and afterwards only sets the stop flag. Short Back travels from the input callback as a
// custom event to the loop, whose callback sets the flag and stops the loop. Teardown then joins
// the worker before it frees what the worker reads.
#define TAG "WifiAdaptiveTest"
#define WIFI_ADAPTIVE_TEST_FRONT_IMAGE "/ext/apps_assets/debug/images/lab_test_front_display_72x16.bin"

namespace {

enum : uint32_t {
    WifiAdaptiveTestEventExit = 1u << 0,
};

struct WifiAdaptiveTest {
    VexaThread* worker_thread;
    VexaEventLoop* event_loop;
    Gui* gui;
    Label* label;
    Image* image_front;
    Wifi* wifi;
    // The thread object exists in every case but runs only when Wi-Fi was up; this tells teardown
    // whether there is a thread to join.
    bool worker_started;
    WifiIpv4 local_addr;
    WifiAdaptiveTestStream stream;  // send_buf, remote_addr and stop_worker
};

bool wifi_adaptive_test_input_callback(const InputEvent* event, void* context) {
    vexa_check(event);
    vexa_check(context);
    auto* app = static_cast<WifiAdaptiveTest*>(context);
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    // Only an event is posted here; the flag and the loop are handled in the loop's own callback.
    vexa_event_loop_set_custom_event(app->event_loop, WifiAdaptiveTestEventExit);
    return true;
}

void wifi_adaptive_test_custom_event_callback(uint32_t events, void* context) {
    vexa_check(context);
    auto* app = static_cast<WifiAdaptiveTest*>(context);
    if(events & WifiAdaptiveTestEventExit) {
        app->stream.stop_worker = true;
        vexa_event_loop_stop(app->event_loop);
    }
}

WifiAdaptiveTest* wifi_adaptive_test_alloc() {
    // Zeroed memory is the starting state: worker not started, stop flag clear, nothing sent.
    auto* app = static_cast<WifiAdaptiveTest*>(calloc(1, sizeof(WifiAdaptiveTest)));
    vexa_check(app);
    app->event_loop = vexa_event_loop_alloc();
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    // The worker's context points into the application's own block, so that block must outlive the
    // thread.
    app->worker_thread = vexa_thread_alloc_ex("WifiAdaptiveTestWorker", 4096, wifi_adaptive_test_worker, &app->stream);
    wifi_adaptive_test_fill(app->stream.send_buf);

    gui_lock(app->gui);
    GuiLayer* main_layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(main_layer, wifi_adaptive_test_input_callback, app);
    app->label = label_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdBack));
    label_set_text_align(app->label, TextAlignCenter);
    widget_set_align(label_get_base(app->label), AlignCenter);
    label_set_text(app->label, "Waiting for Wifi ...");
    app->image_front = image_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront));
    widget_set_align(image_get_base(app->image_front), AlignCenter);
    image_set_source(app->image_front, WIFI_ADAPTIVE_TEST_FRONT_IMAGE);
    // The GUI lock is let go before the Wi-Fi record is opened and queried, so the GUI is not held
    // up meanwhile; it is taken again just to set the final text.
    gui_unlock(app->gui);

    app->wifi = static_cast<Wifi*>(vexa_record_open(RECORD_WIFI));
    WifiInfo info;
    memset(&info, 0, sizeof(info));
    const WifiStatus status = wifi_get_info(app->wifi, &info);
    // The longest text is the two addresses: 16 + 15 + 2 + 16 + 15 = 64 characters and the
    // terminator, so 96 bytes are enough.
    char text[96];
    if(status != WifiStatusOk) {
        snprintf(text, sizeof(text), "Wifi error: %d", (int)status);
    } else if(info.state == WifiStateUp) {
        app->local_addr = info.ip_config.ip4.address;
        app->stream.remote_addr = wifi_adaptive_test_target(app->local_addr);
        const uint8_t* l = app->local_addr.bytes;
        const uint8_t* r = app->stream.remote_addr.bytes;
        snprintf(text, sizeof(text), "Device address:\n%hhu.%hhu.%hhu.%hhu\n\nTarget address:\n%hhu.%hhu.%hhu.%hhu", l[0],
                 l[1], l[2], l[3], r[0], r[1], r[2], r[3]);
        // Started last, once the target and the buffer are complete, because the worker copies the
        // target a single time before its first datagram.
        vexa_thread_start(app->worker_thread);
        app->worker_started = true;
    } else {
        snprintf(text, sizeof(text), "Please connect to AP\nand restart the app");
    }
    gui_lock(app->gui);
    label_set_text(app->label, text);
    gui_unlock(app->gui);
    vexa_event_loop_set_custom_event_callback(app->event_loop, wifi_adaptive_test_custom_event_callback, app);
    return app;
}

void wifi_adaptive_test_free(WifiAdaptiveTest* app) {
    vexa_check(app);
    // Set again here because the loop can also end without the Back event; the join below would
    // otherwise wait for a worker that keeps sending.
    app->stream.stop_worker = true;
    if(app->worker_started) vexa_thread_join(app->worker_thread);
    vexa_thread_free(app->worker_thread);
    gui_lock(app->gui);
    // The input callback uses the event loop, so it is removed before the loop is freed.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), wifi_adaptive_test_input_callback);
    label_free(app->label);
    image_free(app->image_front);
    gui_unlock(app->gui);
    vexa_event_loop_free(app->event_loop);
    // Both records stay open until their last use is over: the GUI is still needed above to take
    // down the label and the image.
    vexa_record_close(RECORD_WIFI);
    vexa_record_close(RECORD_GUI);
    free(app);
}

}  // namespace

extern "C" int32_t wifi_adaptive_test_app(void* arg) {
    (void)arg;
    WifiAdaptiveTest* app = wifi_adaptive_test_alloc();
    vexa_event_loop_run(app->event_loop);
    wifi_adaptive_test_free(app);
    return 0;
}
