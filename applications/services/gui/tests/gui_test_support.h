#pragma once

// The GUI service on the simulated kernel with stand-ins for the services it opens. The
// clock is manual: the GUI's loop tick runs only when a test advances the kernel's time.

#include "gui_test_firmware.h"

#include "lvgl_private.h"

#include <functional>
#include <string>

namespace gui_test {

struct Options {
    /** Card image for a real storage service; empty: a stand-in record that no test reads. */
    std::string card_image;
};

struct Env {
    Gui* gui = nullptr;
    GuiTestPeers peers = {};
    Storage* storage = nullptr;

    lv_display_t* display(GuiDisplayId id) const { return gui->displays[id].lv_display; }
    Widget* root(GuiLayerId layer, GuiDisplayId display) const {
        return gui_layer_get_root_widget(gui_get_layer(gui, layer), display);
    }
    /** Publishes one event as the input service does and waits until the GUI has routed it. */
    void send(InputKey key, InputType type) const;
    /** Runs `body` under the GUI lock. */
    void locked(const std::function<void()>& body) const;
};

/** Boots the core, starts the GUI (and the storage service over `card_image`) and runs `body`
 *  on a core thread once the record "gui" exists. The log is captured from the start. */
void run(const Options& options, const std::function<void(Env&)>& body);
void run(const std::function<void(Env&)>& body);

/** Writes `contents` to a new file at `path` through the storage service; true when all went. */
bool write_file(Storage* storage, const char* path, const std::string& contents);

/** A grey (L8) image of w x h pixels (`pixels` row by row) in the library's binary image format. */
std::string grey_image_file(uint32_t w, uint32_t h, const uint8_t* pixels);

/** A card image with both volumes formatted, in a fresh temporary folder. */
class Card {
public:
    Card();
    ~Card();
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

} // namespace gui_test

namespace gui_test {

/** Copies the files of host folder `from` into `to` on the card, making `to`'s folders on the
 *  way; the number of files copied, or -1 when one could not be written. */
int copy_to_card(Storage* storage, const std::string& from, const std::string& to);

} // namespace gui_test
