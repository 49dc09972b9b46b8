// The settings list: each row's editor holds its value, range and step, and its text.
#include "var_item_list_i.h"

#include "core/check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Lets the user change numbers, durations, choices and switches in place, all stored as one
// integer with a minimum, maximum and step. The list's edited pointer selects the mode: while it
// is null, Up and Down move the focus between rows; otherwise they step that editor's value. A
// step changes the value, calls the row's callback and redraws the text through
// var_item_editor_update. The add functions share var_item_list_add, then attach what their type
// needs and draw the text last. The range must divide evenly by the step, which keeps stepping
// inside the limits.
constexpr const char* var_item_infinity = "\xE2\x88\x9E";

VarItemList* var_item_list_checked(VarItemList* list) {
    vexa_check(list);
    return list;
}

VarItem* var_item_checked(VarItem* item) {
    vexa_check(item);
    return item;
}

// Works because var_item_list_add creates the editor as a direct child of its row, and the row
// object is the start of the VarItem.
VarItem* var_item_of(VarItemEditor* editor) {
    return reinterpret_cast<VarItem*>(lv_obj_get_parent(&editor->obj));
}

// Moves the highlight from the row to its editor by changing states only. The group still has the
// row focused, which is why leaving the editor can simply put the focused state back.
void var_item_list_edit(VarItemList* list, VarItemEditor* editor) {
    VarItem* item = var_item_of(editor);
    list->edited = editor;
    lv_obj_add_state(&editor->obj, LV_STATE_EDITED);
    lv_obj_add_state(item->cursor, LV_STATE_EDITED);
    lv_obj_remove_state(&item->obj, LV_STATE_FOCUSED);
    lv_obj_remove_state(item->cursor, LV_STATE_FOCUSED);
}

// The row being edited, now no longer.
VarItem* var_item_list_leave(VarItemList* list) {
    // An editor must be open: the pointer is used without a test, so callers look at list->edited
    // first.
    VarItemEditor* editor = list->edited;
    VarItem* item = var_item_of(editor);
    list->edited = nullptr;
    lv_obj_remove_state(&editor->obj, LV_STATE_EDITED);
    lv_obj_remove_state(item->cursor, LV_STATE_EDITED);
    lv_obj_add_state(&item->obj, LV_STATE_FOCUSED);
    lv_obj_add_state(item->cursor, LV_STATE_FOCUSED);
    return item;
}

// One step towards the maximum (`up`) or the minimum; nothing at the end.
void var_item_editor_step(VarItemEditor* editor, bool up) {
    // No clamping is needed, because the value lies a whole number of steps from both ends. With 0
    // to 10 in steps of 5 it goes 0, 5, 10 and then stays.
    if(up ? editor->value >= editor->max : editor->value <= editor->min) return;
    editor->value += up ? editor->step : -editor->step;
    // The callback already reads the new value from the item, and the redraw after it shows
    // whatever value or flags it leaves behind. The editor is used again afterwards, so the
    // callback must not delete the row or the list.
    if(editor->callback) editor->callback(var_item_of(editor), editor->context);
    var_item_editor_update(editor);
}

// Handles Short events only. Ok and Start open and close the editor; Back closes it and is
// answered with false when none is open. Closing does not bring back the earlier value, since each
// step has already been applied and reported.
bool var_item_list_input_callback(Widget* widget, const InputEvent* event) {
    VarItemList* list = reinterpret_cast<VarItemList*>(widget);
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp:
    case InputKeyDown:
        if(list->edited) {
            var_item_editor_step(list->edited, event->key == InputKeyUp);
        } else {
            list_move_focus(list->group, event);
        }
        return true;
    case InputKeyOk:
    case InputKeyStart:
        if(list->edited) {
            var_item_list_leave(list);
        } else {
            auto* item = reinterpret_cast<VarItem*>(lv_group_get_focused(list->group));
            // An empty list has no focused row, so there is nothing to edit.
            if(item) var_item_list_edit(list, item->editor);
        }
        return true;
    case InputKeyBack: {
        if(!list->edited) return false;
        // Kept before leaving, because var_item_list_leave clears list->edited.
        VarItemEditor* editor = list->edited;
        VarItem* item = var_item_list_leave(list);
        // Back reports the value once more although it has not changed since the last step; Ok and
        // Start close the editor without a call.
        if(editor->callback) editor->callback(item, editor->context);
        return true;
    }
    default:
        return false;
    }
}

void var_item_list_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItemList* list = reinterpret_cast<VarItemList*>(obj);
    list->group = list_setup(&list->base, var_item_list_input_callback);
}

void var_item_list_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItemList* list = reinterpret_cast<VarItemList*>(obj);
    list_teardown(list->group);
    list->group = nullptr;
    // The rows, and the editor this may point to, were deleted before the list's destructor runs.
    list->edited = nullptr;
}

void var_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    auto* item = static_cast<VarItem*>(lv_event_get_current_target(e));
    list_row_mirror_focus(e, &item->cursor, 1);
}

// The creation order puts the text between the two arrows. The text stays unset until
// var_item_editor_update, since type, range and choices are not known yet.
void var_item_editor_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* editor = reinterpret_cast<VarItemEditor*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    // The small triangles exist only in the tiny font.
    const bool tiny = lv_theme_get_font_normal(obj) == &lv_font_tiny5_8;
    editor->arrow_left = list_part_create(&var_item_arrow_lvgl_class, obj);
    lv_label_set_text(editor->arrow_left, tiny ? "\xE2\x97\x83" : "<");
    editor->text = lv_label_create(obj);
    editor->arrow_right = list_part_create(&var_item_arrow_lvgl_class, obj);
    lv_label_set_text(editor->arrow_right, tiny ? "\xE2\x96\xB9" : ">");
}

// The suffix and the choice texts are the editor's own copies. Items without them have null
// pointers and a count of 0, which free and the loop accept.
void var_item_editor_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* editor = reinterpret_cast<VarItemEditor*>(obj);
    free(editor->suffix);
    editor->suffix = nullptr;
    for(uint32_t i = 0; i < editor->choices.count; i++) free(editor->choices.texts[i]);
    free(editor->choices.texts);
    editor->choices = {};
}

// For example, 0 to 10 passes with a step of 5 and fails with 3, as 10 % 3 is 1. Equal limits pass
// and give a fixed value. The difference is taken in 64 bits because the full int32_t range does
// not fit in 32 signed bits.
void var_item_check_range(int32_t min, int32_t max, int32_t step) {
    vexa_check(min <= max, "Range error: min > max");
    // A step of zero or below could never cover the range either.
    vexa_check(step > 0 && (static_cast<int64_t>(max) - min) % step == 0, "Step error: range must be evenly divisible");
}

// The type must be set before this call, and the text redrawn after it. Refusing a second suffix
// means no earlier copy is lost; the caller's string may go once this returns.
void var_item_editor_set_suffix(VarItemEditor* editor, const char* suffix) {
    vexa_check(!editor->suffix, "Suffix already set");
    vexa_check(editor->type != VarItemTypeTimebox && editor->type != VarItemTypeSwitch, "No suffix on this item");
    editor->suffix = strdup(suffix);
    vexa_check(editor->suffix);
}

// Builds the row, with its value at the minimum, but does not draw the value. The caller must do
// that after adding suffix and choices: drawing a selector that has no choices yet would fail the
// check in var_item_editor_update.
VarItem* var_item_list_add(VarItemList* list, const char* label, VarItemType type, int32_t min, int32_t max,
                           int32_t step, VarItemChangeCallback callback, void* context) {
    var_item_list_checked(list);
    vexa_check(label);
    var_item_check_range(min, max, step);
    auto* item = reinterpret_cast<VarItem*>(list_row_create(&var_item_lvgl_class, &list->base, list->group));
    item->cursor = list_part_create(&var_item_cursor_lvgl_class, &item->obj);
    lv_label_set_text(item->cursor, LIST_CURSOR_TEXT);
    item->label = lv_label_create(&item->obj);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_MODE_WRAP);
    lv_label_set_text(item->label, label);
    lv_obj_set_flex_grow(item->label, 1);
    item->editor = reinterpret_cast<VarItemEditor*>(list_part_create(&var_item_editor_lvgl_class, &item->obj));
    VarItemEditor* editor = item->editor;
    editor->type = type;
    editor->min = min;
    editor->max = max;
    editor->step = step;
    editor->value = min;
    editor->callback = callback;
    editor->context = context;
    // Focus may have come while the row was created, before the cursor existed, so the state is
    // passed on here.
    if(lv_group_get_focused(list->group) == &item->obj) lv_obj_add_state(item->cursor, LV_STATE_FOCUSED);
    return item;
}

// A selector's value is the position of its choice: three choices give the range 0 to 2 in steps
// of 1. text_of fetches each text, so plain strings and key-value pairs share this code. The texts
// are copied, so the caller's array is not needed after the call.
VarItem* var_item_list_add_choices(VarItemList* list, const char* label, const char* suffix, uint32_t count,
                                   const char* (*text_of)(const void* choices, uint32_t i), const void* choices,
                                   VarItemChangeCallback callback, void* context) {
    // Tested before count - 1 is computed, which would wrap round for 0.
    vexa_check(count > 0 && choices, "A selector needs choices");
    VarItem* item = var_item_list_add(list, label, VarItemTypeSelector, 0, static_cast<int32_t>(count - 1), 1,
                                      callback, context);
    VarItemEditor* editor = item->editor;
    editor->choices.texts = static_cast<char**>(calloc(count, sizeof(char*)));
    vexa_check(editor->choices.texts);
    editor->choices.count = count;
    for(uint32_t i = 0; i < count; i++) {
        const char* text = text_of(choices, i);
        vexa_check(text);
        editor->choices.texts[i] = strdup(text);
        vexa_check(editor->choices.texts[i]);
    }
    if(suffix) var_item_editor_set_suffix(editor, suffix);
    var_item_editor_update(editor);
    return item;
}

} // namespace

extern "C" {

const lv_obj_class_t var_item_list_lvgl_class = list_class(&widget_lvgl_class, "widget-var-item-list",
    sizeof(VarItemList), var_item_list_constructor, var_item_list_destructor, nullptr, LV_PCT(100), LV_PCT(100));

const lv_obj_class_t var_item_lvgl_class = list_row_class("var-item", sizeof(VarItem), var_item_event);

const lv_obj_class_t var_item_editor_lvgl_class = list_class(&lv_obj_class, "var-item-editor",
    sizeof(VarItemEditor), var_item_editor_constructor, var_item_editor_destructor);

const lv_obj_class_t var_item_cursor_lvgl_class = list_label_class("var-item-cursor");

const lv_obj_class_t var_item_arrow_lvgl_class = list_label_class("var-item-arrow");

// Must follow each change of value, flags, suffix or choices, as nothing else refreshes the text
// and arrows. An arrow is disabled at its end of the range; with equal limits both are.
void var_item_editor_update(VarItemEditor* editor) {
    const int32_t value = editor->value;
    auto set_disabled = [](lv_obj_t* arrow, bool disabled) {
        if(disabled) {
            lv_obj_add_state(arrow, LV_STATE_DISABLED);
        } else {
            lv_obj_remove_state(arrow, LV_STATE_DISABLED);
        }
    };
    set_disabled(editor->arrow_left, value <= editor->min);
    set_disabled(editor->arrow_right, value >= editor->max);
    // Comes before the type is looked at, so at a flagged limit this text replaces the number,
    // time or choice together with any suffix.
    if((value == editor->min && (editor->flags & VAR_ITEM_FLAG_INFINITY_AT_MIN)) ||
       (value == editor->max && (editor->flags & VAR_ITEM_FLAG_INFINITY_AT_MAX))) {
        lv_label_set_text(editor->text, var_item_infinity);
        return;
    }
    switch(editor->type) {
    case VarItemTypeSpinbox:
        if(editor->suffix) {
            // The cast makes the argument match %ld whether int32_t is an int or a long on the
            // platform.
            lv_label_set_text_fmt(editor->text, "%ld %s", static_cast<long>(value), editor->suffix);
        } else {
            lv_label_set_text_fmt(editor->text, "%ld", static_cast<long>(value));
        }
        break;
    case VarItemTypeTimebox: {
        // The value counts minutes: 45 shows as "45 m", 120 as "2 h", 90 as "1:30" and 65 as
        // "1:05", the minutes padded to two digits.
        const long hours = value / 60;
        const long minutes = value - 60 * hours;
        if(hours == 0) {
            lv_label_set_text_fmt(editor->text, "%ld m", minutes);
        } else if(minutes == 0) {
            lv_label_set_text_fmt(editor->text, "%ld h", hours);
        } else {
            lv_label_set_text_fmt(editor->text, "%ld:%02ld", hours, minutes);
        }
        break;
    }
    case VarItemTypeSelector:
        vexa_check(value >= 0 && static_cast<uint32_t>(value) < editor->choices.count, "Choice out of range");
        if(editor->suffix) {
            lv_label_set_text_fmt(editor->text, "%s %s", editor->choices.texts[value], editor->suffix);
        } else {
            lv_label_set_text(editor->text, editor->choices.texts[value]);
        }
        break;
    case VarItemTypeSwitch:
        lv_label_set_text(editor->text, value ? "On" : "Off");
        break;
    }
}

VarItemList* var_item_list_alloc(Widget* parent) {
    return reinterpret_cast<VarItemList*>(widget_alloc_of_class(&var_item_list_lvgl_class, parent));
}

void var_item_list_free(VarItemList* list) {
    lv_obj_delete(&var_item_list_checked(list)->base.obj);
}

Widget* var_item_list_get_base(VarItemList* list) {
    return &var_item_list_checked(list)->base;
}

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min, int32_t max,
                                   int32_t step, VarItemChangeCallback callback, void* context) {
    VarItem* item = var_item_list_add(list, label, VarItemTypeSpinbox, min, max, step, callback, context);
    if(suffix) var_item_editor_set_suffix(item->editor, suffix);
    var_item_editor_update(item->editor);
    return item;
}

VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn, int32_t max_mn,
                                   int32_t step_mn, VarItemChangeCallback callback, void* context) {
    VarItem* item = var_item_list_add(list, label, VarItemTypeTimebox, min_mn, max_mn, step_mn, callback, context);
    var_item_editor_update(item->editor);
    return item;
}

VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix, const char** choice_text,
                                    uint32_t choice_count, VarItemChangeCallback callback, void* context) {
    return var_item_list_add_choices(
        list, label, suffix, choice_count,
        [](const void* choices, uint32_t i) { return static_cast<const char* const*>(choices)[i]; }, choice_text,
        callback, context);
}

// Only the keys are copied. The values are not kept, so var_item_set_value_key_value needs the
// same array again.
VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const char* suffix,
                                              const VarItemKeyValue* choice_key_val, uint32_t choice_count,
                                              VarItemChangeCallback callback, void* context) {
    return var_item_list_add_choices(
        list, label, suffix, choice_count,
        [](const void* choices, uint32_t i) { return static_cast<const VarItemKeyValue*>(choices)[i].key; },
        choice_key_val, callback, context);
}

// A range of 0 to 1 makes Up turn the switch on and Down turn it off.
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback,
                                  void* context) {
    VarItem* item = var_item_list_add(list, label, VarItemTypeSwitch, 0, 1, 1, callback, context);
    var_item_editor_update(item->editor);
    return item;
}

// Does not call the change callback, so a callback may use this to correct the value without being
// entered again.
void var_item_set_value(VarItem* item, int32_t value) {
    VarItemEditor* editor = var_item_checked(item)->editor;
    vexa_check(value >= editor->min && value <= editor->max, "Value out of range");
    // A value between steps would break the stepping: with 0 to 10 in steps of 5, a 7 would go on
    // to 12, past the maximum.
    vexa_check((static_cast<int64_t>(value) - editor->min) % editor->step == 0, "Value off the step");
    editor->value = value;
    var_item_editor_update(editor);
}

// Looks up the position of a value and selects it: with values 10, 20, 30, asking for 20 sets
// position 1. The array must have the length and order used when the selector was added, since
// positions run from the editor's minimum to its maximum. The first of several equal values wins.
void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* choice_key_val, int32_t value) {
    VarItemEditor* editor = var_item_checked(item)->editor;
    vexa_check(choice_key_val);
    for(int32_t i = editor->min; i <= editor->max; i++) {
        if(choice_key_val[i].value == value) {
            var_item_set_value(item, i);
            return;
        }
    }
    vexa_crash("No choice has that value");
}

// For a selector this is the position of the choice, also when it was set by value; for a timebox
// it is minutes, for a switch 0 or 1.
int32_t var_item_get_value(VarItem* item) {
    return var_item_checked(item)->editor->value;
}

void var_item_set_flags(VarItem* item, uint32_t flags) {
    VarItemEditor* editor = var_item_checked(item)->editor;
    // Replaces the whole set, so flags to be kept must be passed again.
    editor->flags = flags;
    var_item_editor_update(editor);
}

// Changes only the hidden flag; the row keeps its value and its place in the list.
void var_item_set_visible(VarItem* item, bool visible) {
    lv_obj_t* row = &var_item_checked(item)->obj;
    if(visible) {
        lv_obj_remove_flag(row, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(row, LV_OBJ_FLAG_HIDDEN);
    }
}

} // extern "C"
