// Key events through the layers: first the layer's widgets on both displays, then its input
// callbacks; the first layer where anything consumes the event ends the delivery.
#include "gui_i.h"
#include "widget_class.h"

#include "core/check.h"

#include <cstdlib>

namespace {

// Every Widget directly under the layer's roots gets the event, front display first, even after
// one has consumed it.
bool gui_layer_input_widgets(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    for(lv_obj_t* root : layer->root_objs) {
        for(uint32_t i = 0; i < lv_obj_get_child_count(root); i++) {
            lv_obj_t* child = lv_obj_get_child(root, static_cast<int32_t>(i));
            if(child && widget_is_widget(child) && widget_input(reinterpret_cast<Widget*>(child), event)) {
                consumed = true;
            }
        }
    }
    return consumed;
}

void gui_layer_input_sweep(GuiLayer* layer) {
    for(GuiInputItem** link = &layer->input_list; *link;) {
        GuiInputItem* item = *link;
        if(item->callback) {
            link = &item->next;
        } else {
            *link = item->next;
            std::free(item);
        }
    }
}

// Every callback runs, newest first, even after one has returned true. A callback removed
// during the walk is not called any more; one added during it waits for the next event.
bool gui_layer_input_callbacks(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    layer->input_walks++;
    for(GuiInputItem* item = layer->input_list; item; item = item->next) {
        if(item->callback && item->callback(event, item->context)) consumed = true;
    }
    if(--layer->input_walks == 0) gui_layer_input_sweep(layer);
    return consumed;
}

} // namespace

extern "C" {

void gui_input_route(Gui* gui, const InputEvent* event) {
    for(GuiLayer& layer : gui->layers) {
        if(gui_layer_input_widgets(&layer, event)) return;
        if(gui_layer_input_callbacks(&layer, event)) return;
    }
}

void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    vexa_check(layer);
    vexa_check(callback);
    for(GuiInputItem* item = layer->input_list; item; item = item->next) {
        vexa_check(item->callback != callback);
    }
    GuiInputItem* item = static_cast<GuiInputItem*>(std::malloc(sizeof(GuiInputItem)));
    item->callback = callback;
    item->context = context;
    item->next = layer->input_list;
    layer->input_list = item;
}

void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    vexa_check(layer);
    vexa_check(callback);
    for(GuiInputItem** link = &layer->input_list; *link; link = &(*link)->next) {
        GuiInputItem* item = *link;
        if(item->callback == callback) {
            if(layer->input_walks > 0) {
                item->callback = NULL;  // freed when the walk ends
            } else {
                *link = item->next;
                std::free(item);
            }
            return;
        }
    }
}

} // extern "C"
