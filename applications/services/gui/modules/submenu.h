/**
 * @file submenu.h
 * A text list: rows of a cursor and a wrapping label, moved through with Short Up / Down and
 * activated with Short Ok or Start.
 */
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Submenu Submenu;

typedef void (*SubmenuItemCallback)(uint32_t index, void* context);

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);

/** `label` not null; the first row added is focused; `callback` may be null. */
void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback,
                      void* context);

#ifdef __cplusplus
}
#endif
