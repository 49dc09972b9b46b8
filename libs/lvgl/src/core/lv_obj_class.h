/**
 * @file lv_obj_class.h
 * Class records: every object is made through one.
 */
#pragma once

#include "../misc/lv_event.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
} lv_obj_class_theme_inheritable_t;

typedef void (*lv_obj_class_event_cb_t)(const lv_obj_class_t * class_p, lv_event_t * e);

struct lv_obj_class_t {
    const lv_obj_class_t * base_class;
    /** Runs base first; class_p is the class whose constructor runs. */
    void (*constructor_cb)(const lv_obj_class_t * class_p, lv_obj_t * obj);
    /** Runs most derived first. */
    void (*destructor_cb)(const lv_obj_class_t * class_p, lv_obj_t * obj);
    /** Passes the event on with lv_obj_event_base(class_p, e). */
    void (*event_cb)(const lv_obj_class_t * class_p, lv_event_t * e);
    const char * name;
    /** Default size, taken when no style sets one; 0 asks the base class. */
    int32_t width_def;
    int32_t height_def;
    uint32_t editable : 2;          /**< lv_obj_class_editable_t */
    uint32_t group_def : 2;         /**< lv_obj_class_group_def_t */
    uint32_t instance_size : 16;
    uint32_t theme_inheritable : 1; /**< lv_obj_class_theme_inheritable_t */
};

/** Allocates an object of the class under parent (NULL: a screen of the default display). */
lv_obj_t * lv_obj_class_create_obj(const lv_obj_class_t * class_p, lv_obj_t * parent);
/** Applies the theme, runs the constructors and tells the parent. */
void lv_obj_class_init_obj(lv_obj_t * obj);
bool lv_obj_is_editable(lv_obj_t * obj);
bool lv_obj_is_group_def(lv_obj_t * obj);

#ifdef __cplusplus
}
#endif
