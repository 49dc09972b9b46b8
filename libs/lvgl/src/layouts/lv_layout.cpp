/*
 * Keeps a growing table of layout callbacks and sends an object to one of them by the id in its
 * layout style. Initialising empties the table before flex is set up, so ids count from 1 again.
 */
#include "lv_layout.h"

#include "../core/lv_obj.h"
#include "../core/lv_obj_style.h"
#include "../misc/lv_assert.h"
#include "../stdlib/lv_mem.h"
#include "flex/lv_flex.h"

namespace {
struct LayoutDsc {
    lv_layout_update_cb_t cb;
    void * user_data;
};
LayoutDsc * s_layouts;
uint32_t s_layout_cnt;
}

void lv_layout_init(void)
{
    lv_free(s_layouts);
    s_layouts = NULL;
    s_layout_cnt = 0;
    lv_flex_init();
}

uint32_t lv_layout_register(lv_layout_update_cb_t cb, void * user_data)
{
    s_layouts = (LayoutDsc *)lv_realloc(s_layouts, (s_layout_cnt + 1) * sizeof(LayoutDsc));
    s_layouts[s_layout_cnt].cb = cb;
    s_layouts[s_layout_cnt].user_data = user_data;
    s_layout_cnt++;
    /* Ids start at 1: 0 is "no layout". */
    return s_layout_cnt;
}

void lv_layout_apply(lv_obj_t * obj)
{
    uint32_t layout_id = lv_obj_get_style_layout(obj, LV_PART_MAIN);
    // With one entry, id 1 calls s_layouts[0] and id 2 is ignored.
    if(layout_id > 0 && layout_id <= s_layout_cnt) s_layouts[layout_id - 1].cb(obj, s_layouts[layout_id - 1].user_data);
}
