// Sound: one sound file for each of Start, Back and Ok, picked on the back display from the
// card's folders "/ext/sound/START", ".../BACK" and ".../OK", played when that key is pressed.
// Holding Back ends it.
#include "diag_app.h"

#include "audio.h"
#include "core/event_loop.h"
#include "core/record.h"
#include "core/string.h"
#include "gui.h"
#include "label.h"
#include "storage.h"
#include "toolbox/dir_walk.h"
#include "toolbox/path_string.h"
#include "var_item_list.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

// At start the names of the sounds in three card folders are collected and offered as three
// selectors on the back display. Input callbacks only translate keys into event bits; the
// application's event loop acts on them, looking up the current choice and playing that file, or
// stopping. The names stay in memory for as long as the list that shows them, so setup collects
// them before building the list and cleanup frees them after it.
#define TAG "Sound"
#define SOUND_NO_DATA "No data"

// Separate bits, so several can be set at once and each is handled on its own.
#define SOUND_EVENT_EXIT (1U << 0)
#define SOUND_EVENT_START (1U << 3)
#define SOUND_EVENT_BACK (1U << 4)
#define SOUND_EVENT_OK (1U << 5)

// The values index the folder, label, selector and collection arrays, which must all keep this
// order. The last one is the array size, not a button.
typedef enum : uint8_t {
    SoundButtonStart = 0,
    SoundButtonBack = 1,
    SoundButtonOk = 2,
    SoundButtonNum = 3,
} SoundButtonNames;

namespace {

// Relative to "/ext". Collecting and playing both build the folder from here, so they cannot
// disagree.
const char* const path_folder_prefixes[SoundButtonNum] = {"sound/START", "sound/BACK", "sound/OK"};
const char* const sound_item_labels[SoundButtonNum] = {"START", "BACK", "OK"};

// The names of one folder's sounds; `found` is false when it holds the placeholder only, which
// plays nothing (a real file may well be named like it).
struct SoundButtonCollection {
    // Each name is a malloc copy without its extension, released by sound_free. The list is given
    // this vector's data, so nothing may be added once the selectors exist.
    std::vector<char*> items;
    bool found = false;
};

} // namespace

// Created with new and released with delete, because the vectors inside need their constructors
// and destructors.
struct Sound {
    VexaEventLoop* event_loop;
    Audio* audio;
    Gui* gui;
    VarItem* var_list_sound_items[SoundButtonNum];
    VarItemList* var_list;
    Label* footer_label;
    SoundButtonCollection button_sounds[SoundButtonNum];
};

namespace {

char* sound_copy(const char* text) {
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(size));
    vexa_check(copy);
    memcpy(copy, text, size);
    return copy;
}

bool sound_filter(const char* name, FileInfo* info, void* context) {
    (void)context;
    VEXA_LOG_D(TAG, "Filter %s", name);
    return !file_info_is_dir(info) && strstr(name, ".snd") != nullptr;
}

// Fills one button's collection from its own folder, without descending into subfolders. A folder
// that cannot be opened ends up like an empty one, with the placeholder.
void sound_collect(Storage* storage, uint8_t button, SoundButtonCollection* out) {
    VexaString* folder = vexa_string_alloc();
    path_concat("/ext", path_folder_prefixes[button], folder);
    DirWalk* walk = dir_walk_alloc(storage);
    dir_walk_set_recursive(walk, false);
    dir_walk_set_filter_cb(walk, sound_filter, nullptr);
    VexaString* path = vexa_string_alloc();
    VexaString* name = vexa_string_alloc();
    if(dir_walk_open(walk, vexa_string_get_cstr(folder))) {
        while(dir_walk_read(walk, path, nullptr) == DirWalkOK) {
            // Drops the extension, which sound_play adds again: "/ext/sound/OK/ding.snd" is listed
            // as "ding".
            path_extract_filename(path, name, true);
            VEXA_LOG_D(TAG, "Add sound: %s", vexa_string_get_cstr(name));
            out->items.push_back(sound_copy(vexa_string_get_cstr(name)));
        }
    }
    dir_walk_free(walk);
    out->found = !out->items.empty();
    // Gives the selector one entry to show, so it is never built from an empty list.
    if(!out->found) out->items.push_back(sound_copy(SOUND_NO_DATA));
    vexa_string_free(name);
    vexa_string_free(path);
    vexa_string_free(folder);
}

// Rebuilds the path from the current choice: "ding" chosen for Ok becomes
// "/ext/sound/OK/ding.snd". With only the placeholder it returns before touching the list.
void sound_play(Sound* app, uint8_t button) {
    const SoundButtonCollection& sounds = app->button_sounds[button];
    if(!sounds.found) return;
    gui_lock(app->gui);
    // The position in the selector is also the position in the items, as it was built from them in
    // this order. The lock is held just for this reading, not while the file is started.
    const int32_t choice = var_item_get_value(app->var_list_sound_items[button]);
    gui_unlock(app->gui);
    VexaString* folder = vexa_string_alloc();
    VexaString* path = vexa_string_alloc();
    path_concat("/ext", path_folder_prefixes[button], folder);
    path_concat(vexa_string_get_cstr(folder), sounds.items[static_cast<size_t>(choice)], path);
    vexa_string_cat_str(path, ".snd");
    (void)audio_play_file(app->audio, vexa_string_get_cstr(path));
    vexa_string_free(path);
    vexa_string_free(folder);
}

// Sounds start on Press, without waiting for the release. Holding Back therefore plays its sound
// first and leaves once the Long event arrives.
bool sound_input_callback(const InputEvent* event, void* context) {
    vexa_check(event && context);
    Sound* app = static_cast<Sound*>(context);
    uint32_t bit = 0;
    if(event->type == InputTypePress) {
        if(event->key == InputKeyStart) bit = SOUND_EVENT_START;
        if(event->key == InputKeyBack) bit = SOUND_EVENT_BACK;
        if(event->key == InputKeyOk) bit = SOUND_EVENT_OK;
    } else if(event->type == InputTypeLong && event->key == InputKeyBack) {
        bit = SOUND_EVENT_EXIT;
    }
    // Only sets a bit; the lock, the path and the audio are left to the event loop, so the input
    // path stays short.
    if(bit) vexa_event_loop_set_custom_event(app->event_loop, bit);
    return true;
}

// Layer Top, ahead of the list on layer Main: Start plays its sound and does nothing else, so
// its Short, Long, Repeat and Release never reach the list (which takes Start like Ok, to edit
// a row). Its Press goes on to the Main layer's callback, which plays.
bool sound_start_only_plays_callback(const InputEvent* event, void* context) {
    vexa_check(event);
    (void)context;
    return event->key == InputKeyStart && event->type != InputTypePress;
}

void sound_custom_event(uint32_t events, void* context) {
    vexa_check(context);
    Sound* app = static_cast<Sound*>(context);
    // Stopping does not return from here, so sounds whose bits came in the same call are still
    // started.
    if(events & SOUND_EVENT_EXIT) vexa_event_loop_stop(app->event_loop);
    if(events & SOUND_EVENT_START) sound_play(app, SoundButtonStart);
    if(events & SOUND_EVENT_BACK) sound_play(app, SoundButtonBack);
    if(events & SOUND_EVENT_OK) sound_play(app, SoundButtonOk);
}

// The card is read before the GUI lock is taken, so a slow folder does not hold up the display.
// The event callback is in place before the input callbacks that can trigger it.
Sound* sound_alloc() {
    Sound* app = new Sound();
    app->event_loop = vexa_event_loop_alloc();
    app->audio = static_cast<Audio*>(vexa_record_open(RECORD_AUDIO));
    app->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    vexa_event_loop_set_custom_event_callback(app->event_loop, sound_custom_event, app);
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    for(uint8_t b = 0; b < SoundButtonNum; b++) sound_collect(storage, b, &app->button_sounds[b]);
    // The storage is needed for collecting only; playing hands the audio service a path.
    vexa_record_close(RECORD_STORAGE);

    gui_lock(app->gui);
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, sound_input_callback, app);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdTop), sound_start_only_plays_callback, app);
    Widget* back_root = gui_layer_get_root_widget(layer, GuiDisplayIdBack);
    app->var_list = var_item_list_alloc(back_root);
    for(uint8_t b = 0; b < SoundButtonNum; b++) {
        std::vector<char*>& items = app->button_sounds[b].items;
        app->var_list_sound_items[b] =
            var_item_list_add_selector(app->var_list, sound_item_labels[b], nullptr, const_cast<const char**>(items.data()),
                                       static_cast<uint32_t>(items.size()), nullptr, nullptr);
    }
    app->footer_label = label_alloc(back_root);
    widget_set_align(label_get_base(app->footer_label), AlignBottomRight);
    label_set_text(app->footer_label, "Hold 'Back' to exit");
    gui_unlock(app->gui);
    return app;
}

// Both input callbacks go first, as they lead to the application and its event loop. The list goes
// before the names it was given, and the loop is freed once nothing can set events on it.
void sound_free(Sound* app) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), sound_input_callback);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdTop), sound_start_only_plays_callback);
    var_item_list_free(app->var_list);
    label_free(app->footer_label);
    gui_unlock(app->gui);
    for(SoundButtonCollection& sounds : app->button_sounds) {
        for(char* name : sounds.items) free(name);
        sounds.items.clear();
    }
    vexa_record_close(RECORD_GUI);
    vexa_record_close(RECORD_AUDIO);
    vexa_event_loop_free(app->event_loop);
    delete app;
}

} // namespace

DIAG_APP_ENTRY(sound_app) {
    (void)arg;
    Sound* app = sound_alloc();
    vexa_event_loop_run(app->event_loop);
    sound_free(app);
    return 0;
}
