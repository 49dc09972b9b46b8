/**
 * @file anim_menu_i.h
 * AnimMenu's instance and class, for its tests.
 */
#pragma once

#include "anim_menu.h"

#include "anim_image_i.h"

struct AnimMenu {
    AnimImage base;
    AnimMenuCallback callback;
    void* context;
    uint32_t idle_frames;       /**< frames of each item's idle loop */
    uint32_t transition_frames; /**< frames of the scroll to the other item */
    uint32_t current_idx;       /**< the item shown, 0 or 1 */
};

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t anim_menu_class;

#ifdef __cplusplus
}
#endif
