/**
 * @file menu.h
 * An icon menu: rows of an icon, a label, an optional sub-label and an arrow, moved through
 * with Short Up / Down and activated with Short Ok or Start.
 */
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Menu Menu;

typedef void (*MenuItemCallback)(uint32_t index, void* context);

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);

/** `label` and `icon_source` not null; a non-empty `sub_label` is shown with the arrow ">". The
 *  first row added is focused. `callback` may be null. */
void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context);

#ifdef __cplusplus
}
#endif
