// Shared behaviour of the key-driven lists.
#include "list_i.h"

#include "core/check.h"

namespace {

// Every scroll jumps: its animation is cut to nothing as it starts.
void list_scroll_begin(lv_event_t* e) {
    // The event hands over the animation before it starts, so a change made here takes effect. It
    // is null when the scroll is not animated.
    lv_anim_t* anim = lv_event_get_scroll_anim(e);
    if(anim) lv_anim_set_duration(anim, 0);
}

// Compares addresses only and does not read through `part`, so the pointer may belong to a part
// that has been deleted.
bool list_row_has_part(lv_obj_t* row, const lv_obj_t* part) {
    const uint32_t count = lv_obj_get_child_count(row);
    for(uint32_t i = 0; i < count; i++) {
        if(lv_obj_get_child(row, static_cast<int32_t>(i)) == part) return true;
    }
    return false;
}

} // namespace

extern "C" {

lv_group_t* list_setup(Widget* widget, WidgetInputFeedCallback input_callback) {
    lv_obj_t* obj = &widget->obj;
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_add_event_cb(obj, list_scroll_begin, LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_group_t* group = lv_group_create();
    // Without wrapping, focus stays on the end row when a move has nowhere to go.
    lv_group_set_wrap(group, false);
    widget_set_input_feed_callback(widget, input_callback);
    return group;
}

void list_teardown(lv_group_t* group) {
    // Deleting a group detaches the rows still in it without deleting them. Null is accepted for a
    // list that has no group.
    if(group) lv_group_delete(group);
}

lv_obj_t* list_part_create(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    // Creation only allocates the object; this second step applies the theme and runs the
    // constructors, so both calls are needed, in this order.
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_obj_t* list_row_create(const lv_obj_class_t* row_class, Widget* list, lv_group_t* group) {
    lv_obj_t* row = list_part_create(row_class, &list->obj);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_remove_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(row, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    // Joining comes last because the first row to enter an empty group is focused at once, and
    // scrolling into view depends on the flag set above.
    lv_group_add_obj(group, row);
    return row;
}

void list_row_mirror_focus(lv_event_t* e, lv_obj_t* const* parts, size_t count) {
    const lv_event_code_t code = lv_event_get_code(e);
    if(code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return;
    lv_obj_t* row = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    for(size_t i = 0; i < count; i++) {
        // A row being deleted loses its focus after its parts are gone.
        if(!parts[i] || !list_row_has_part(row, parts[i])) continue;
        if(code == LV_EVENT_FOCUSED) {
            lv_obj_add_state(parts[i], LV_STATE_FOCUSED);
        } else {
            lv_obj_remove_state(parts[i], LV_STATE_FOCUSED);
        }
    }
}

bool list_move_focus(lv_group_t* group, const InputEvent* event) {
    // Other event types are left alone, so one press moves the focus once. A short Up or Down
    // counts as consumed even when the focus cannot move.
    if(event->type != InputTypeShort) return false;
    if(event->key == InputKeyUp) {
        lv_group_focus_next(group);
        return true;
    }
    if(event->key == InputKeyDown) {
        lv_group_focus_prev(group);
        return true;
    }
    return false;
}

bool list_input(lv_group_t* group, const InputEvent* event, void (*activate)(lv_obj_t* row)) {
    if(list_move_focus(group, event)) return true;
    if(!list_is_activation(event)) return false;
    lv_obj_t* row = lv_group_get_focused(group);
    // An empty list has no focused row; the key is still consumed, so it does not pass on to other
    // handlers.
    if(row) activate(row);
    return true;
}

bool list_is_activation(const InputEvent* event) {
    return event->type == InputTypeShort && (event->key == InputKeyOk || event->key == InputKeyStart);
}

} // extern "C"
