// The key's whole road: the co-processor's emulator sends a key packet over the link, the
// intercom service hands it to the input service, whose events the GUI service routes to a
// widget on the back display (display services and power stood in for).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/record.h"
#include "gui_test_firmware.h"
#include "input_i.h"
#include "intercom_test_support.h"
#include "storage.h"
#include "widget_class.h"

namespace {

using namespace intercom_test;
namespace cp = sim::coprocessor;

std::mutex seen_lock;
std::vector<std::pair<InputKey, InputType>> seen;

bool widget_feed(Widget* widget, const InputEvent* event) {
    (void)widget;
    std::lock_guard<std::mutex> lk(seen_lock);
    seen.emplace_back(event->key, event->type);
    return true;
}

TEST(InputRoad, AKeyFromTheEmulatorReachesAWidget) {
    RigOptions options;
    options.keys = false;
    auto keys = std::make_shared<cp::KeysService>();
    with_link(options, [&](Rig& rig) {
        static uint32_t storage_stand_in;
        vexa_record_create(RECORD_STORAGE, &storage_stand_in);
        GuiTestPeers peers = {};
        gui_test_peers_create_displays(&peers);
        VexaThread* input = vexa_thread_alloc_service("InputSrv", 1024, input_srv, nullptr);
        vexa_thread_start(input);
        gui_test_service_start();
        ASSERT_TRUE(advance_until(rig, [] { return vexa_record_exists(RECORD_GUI); }, 50));
        Gui* gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
        gui_lock(gui);
        Widget* widget = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack));
        widget_set_input_feed_callback(widget, widget_feed);
        gui_unlock(gui);

        rig.coprocessor->add_service(keys);
        keys->click(cp::Button::Back);
        advance(rig, 20);
        keys->turn(1);
        advance(rig, 20);
        std::lock_guard<std::mutex> lk(seen_lock);
        const std::vector<std::pair<InputKey, InputType>> expected = {
            {InputKeyBack, InputTypePress}, {InputKeyBack, InputTypeShort}, {InputKeyBack, InputTypeRelease},
            {InputKeyUp, InputTypePress},   {InputKeyUp, InputTypeShort},   {InputKeyUp, InputTypeRelease},
        };
        EXPECT_EQ(seen, expected);
    });
}

} // namespace
