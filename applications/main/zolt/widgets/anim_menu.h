/**
 * @file anim_menu.h
 * AnimMenu ("widget-anim-menu"): a two-item menu drawn by one raw animation. Each item idles
 * in a loop of its own frames and a transition range scrolls to the other item. Up moves
 * from item 0 to item 1, Down back; Ok or Start reports the current item. Calls are made
 * with the GUI lock held.
 *
 * Frame layout of the file, with I idle and T transition frames: item c idles in frames
 * c*(I+T) .. c*(I+T)+I-1 and scrolls to the other item in c*(I+T)+I .. c*(I+T)+I+T-1.
 */
#pragma once

#include "widget.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimMenu AnimMenu;

/** Called with the current item (0 or 1) on Ok or Start. */
typedef void (*AnimMenuCallback)(uint32_t index, void* context);

/** A menu under `parent` (null is a contract violation). */
AnimMenu* anim_menu_alloc(Widget* parent);

/** Deletes the menu with its children. */
void anim_menu_free(AnimMenu* anim_menu);

void anim_menu_set_callback(AnimMenu* anim_menu, AnimMenuCallback callback, void* context);

/** Loads the animation and starts item 0's idle loop. A null path or a zero count is a
 *  contract violation; a file that does not load returns false and changes nothing else. */
bool anim_menu_set_source(
    AnimMenu* anim_menu, const char* file_path, uint32_t idle_frames, uint32_t transition_frames);

Widget* anim_menu_get_base(AnimMenu* anim_menu);

#ifdef __cplusplus
}
#endif
