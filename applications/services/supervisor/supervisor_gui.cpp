// The supervisor on the GUI, and its thread entry: on the System layer of each display a
// box over the whole root, black at 90 %, with the warning's text centred;
// keys come from the System layer, which sees them before any other.
#include <core/check.h>
#include <core/record.h>

#include <cstdlib>

#include "gui.h"
#include "intercom.h"
#include "label.h"
#include "supervisor.h"
#include "supervisor_i.h"
#include "supervisor_view.h"
#include "widget.h"
#include "widget_class.h"

namespace {

constexpr float kBackgroundOpacity = 0.9f;
constexpr int32_t kBackLineSpace = 4;

struct WarningBox {
    Widget* box;
    Label* label;  // the themes' label, so its text is as bright as every other label's
};

struct SupervisorViewGui {
    Gui* gui;
    WarningBox front;
    WarningBox back;
};

SupervisorViewGui* view_of(void* view) { return static_cast<SupervisorViewGui*>(view); }

void view_lock(void* view) { gui_lock(view_of(view)->gui); }
void view_unlock(void* view) { gui_unlock(view_of(view)->gui); }

WarningBox box_create(Gui* gui, GuiDisplayId display, int32_t line_space) {
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display);
    WarningBox box;
    box.box = widget_alloc(root);
    widget_set_background_color(box.box, color_hex_to_rgb(0x000000), kBackgroundOpacity);
    box.label = label_alloc(box.box);
    label_set_text_align(box.label, TextAlignCenter);
    label_set_line_spacing(box.label, line_space);
    widget_set_align(label_get_base(box.label), AlignCenter);
    return box;
}

void view_set_texts(void* view, const char* front_text, const char* back_text) {
    SupervisorViewGui* v = view_of(view);
    if(v->front.box == nullptr) return;
    if(front_text != nullptr) label_set_text(v->front.label, front_text);
    if(back_text != nullptr) label_set_text(v->back.label, back_text);
}

void view_show(void* view, const char* front_text, const char* back_text) {
    SupervisorViewGui* v = view_of(view);
    if(v->front.box == nullptr) {
        v->back = box_create(v->gui, GuiDisplayIdBack, kBackLineSpace);
        v->front = box_create(v->gui, GuiDisplayIdFront, 0);
    }
    view_set_texts(view, front_text, back_text);
}

bool view_is_shown(void* view) { return view_of(view)->front.box != nullptr; }

void view_hide(void* view) {
    SupervisorViewGui* v = view_of(view);
    if(v->front.box == nullptr) return;
    label_free(v->front.label);
    label_free(v->back.label);
    widget_free(v->front.box);
    widget_free(v->back.box);
    v->front = {};
    v->back = {};
}

void view_set_input_callback(void* view, SupervisorViewInputCallback callback, void* context) {
    SupervisorViewGui* v = view_of(view);
    gui_layer_add_input_callback(gui_get_layer(v->gui, GuiLayerIdSystem), callback, context);
}

const SupervisorViewApi supervisor_view_gui_api = {
    view_lock, view_unlock, view_show, view_set_texts, view_is_shown, view_hide, view_set_input_callback,
};

}  // namespace

extern "C" SupervisorView supervisor_view_gui_alloc(void) {
    SupervisorViewGui* view = static_cast<SupervisorViewGui*>(calloc(1, sizeof(SupervisorViewGui)));
    view->gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    return {&supervisor_view_gui_api, view};
}

extern "C" int32_t supervisor_start(void* context) {
    (void)context;
    // The power hub first, so a battery event of the start is not missed.
    Supervisor* supervisor = supervisor_alloc(static_cast<Power*>(vexa_record_open(RECORD_POWER)));
    const SupervisorView view = supervisor_view_gui_alloc();
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    Intercom* intercom = static_cast<Intercom*>(vexa_record_open(RECORD_INTERCOM));
    supervisor_run(supervisor, &view, storage, intercom_get_pubsub(intercom));
    return 0;
}
