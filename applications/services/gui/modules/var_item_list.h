/**
 * @file var_item_list.h
 * A settings list: rows of a label and a value edited in place. Short Up / Down move between
 * rows, Short Ok or Start starts editing the focused row; while editing Up / Down step the
 * value (calling the row's callback), Ok or Start leave without a call, Back leaves and
 * calls the callback once.
 */
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;

typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

/** A choice with the value the application stores for it. */
typedef struct {
    const char* key;
    int32_t value;
} VarItemKeyValue;

/** "∞" in place of the value at the minimum or at the maximum. */
#define VAR_ITEM_FLAG_INFINITY_AT_MIN 0x1u
#define VAR_ITEM_FLAG_INFINITY_AT_MAX 0x2u

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);

/** An integer from `min` to `max` (max - min a whole number of steps), shown with `suffix`. */
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min, int32_t max,
                                   int32_t step, VarItemChangeCallback callback, void* context);
/** A duration in minutes, shown as "45 m", "2 h" or "1:30". */
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn, int32_t max_mn,
                                   int32_t step_mn, VarItemChangeCallback callback, void* context);
/** The index of one of the choices (copied). */
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix, const char** choice_text,
                                    uint32_t choice_count, VarItemChangeCallback callback, void* context);
VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const char* suffix,
                                              const VarItemKeyValue* choice_key_val, uint32_t choice_count,
                                              VarItemChangeCallback callback, void* context);
/** Off (0) or On (1). */
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback,
                                  void* context);

/** Within the range and on the step grid; shown, no callback. */
void var_item_set_value(VarItem* item, int32_t value);
/** Selects the first choice whose value is `value` (one must). */
void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* choice_key_val, int32_t value);
int32_t var_item_get_value(VarItem* item);
void var_item_set_flags(VarItem* item, uint32_t flags);
/** A hidden row is skipped by the focus and takes no room. */
void var_item_set_visible(VarItem* item, bool visible);

#ifdef __cplusplus
}
#endif
