/*
 * Starts the library's parts in a fixed order and holds the global state and its lock. The lock
 * comes first, and the timer core precedes the animation core, which creates a timer.
 * s_initialized is set last, so it stays false during the start.
 */
#include "lv_init.h"

#include "draw/lv_draw.h"
#include "draw/lv_image_decoder.h"
#include "layouts/lv_layout.h"
#include "misc/lv_anim.h"
#include "misc/lv_assert.h"
#include "misc/lv_fs.h"
#include "misc/lv_timer.h"
#include "core/lv_global.h"
#include "osal/lv_os.h"

static bool s_initialized;
lv_global_t lv_global;

void lv_init(void)
{
    if(s_initialized) return;
    LV_ASSERT_MSG(lv_mutex_init(&LV_GLOBAL_DEFAULT()->lv_general_mutex) == LV_RESULT_OK, "cannot create the library lock");
    lv_timer_core_init();
    lv_anim_core_init();
    lv_layout_init();
    lv_fs_init();
    lv_draw_init();
    lv_image_decoder_init();
    s_initialized = true;
}

bool lv_is_initialized(void)
{
    return s_initialized;
}

void lv_lock(void)
{
    lv_mutex_lock(&LV_GLOBAL_DEFAULT()->lv_general_mutex);
}

void lv_unlock(void)
{
    lv_mutex_unlock(&LV_GLOBAL_DEFAULT()->lv_general_mutex);
}
