#include "lv_draw.h"

#include "../misc/lv_assert.h"
#include "../osal/lv_os.h"
#include "../stdlib/lv_mem.h"
#include "sw/lv_draw_sw.h"


namespace {
/* The software unit's thread. The one unit never runs beside the GUI thread (in direct mode the
 * refresh waits for every task before it flushes), so lv_draw_dispatch_all runs the tasks on the
 * caller; the thread stays started, idle, as the port expects the renderer's thread to exist. */
struct DrawSwUnit {
    lv_thread_t thread;
    lv_thread_sync_t idle_sync;
};

struct DrawState {
    lv_draw_task_t * head;
    lv_draw_task_t * tail;
    lv_layer_t ** child_layers;
    uint32_t child_layer_cnt;
    DrawSwUnit unit;
    bool initialized;
};

DrawState s_draw;

void draw_sw_thread(void * arg)
{
    DrawSwUnit * u = (DrawSwUnit *)arg;
    for(;;) lv_thread_sync_wait(&u->idle_sync);
}
}

void lv_draw_init(void)
{
    if(s_draw.initialized) return;
    s_draw.initialized = true;
    lv_thread_sync_init(&s_draw.unit.idle_sync);
    lv_result_t res = lv_thread_init(&s_draw.unit.thread, "swdraw", LV_THREAD_PRIO_HIGH, draw_sw_thread,
                                     LV_DRAW_THREAD_STACK_SIZE, &s_draw.unit);
    LV_ASSERT_MSG(res == LV_RESULT_OK, "cannot start the renderer thread");
}

void lv_draw_image_dsc_init(lv_draw_image_dsc_t * dsc)
{
    lv_memzero(dsc, sizeof(lv_draw_image_dsc_t));
    dsc->opa = LV_OPA_COVER;
    dsc->blend_mode = LV_BLEND_MODE_NORMAL;
    dsc->scale_x = LV_SCALE_NONE;
    dsc->scale_y = LV_SCALE_NONE;
    dsc->recolor = lv_color_black();
    dsc->antialias = LV_COLOR_DEPTH > 8 ? 1 : 0;
    dsc->base.dsc_size = sizeof(lv_draw_image_dsc_t);
}

void lv_draw_mask_rect_dsc_init(lv_draw_mask_rect_dsc_t * dsc)
{
    lv_memzero(dsc, sizeof(lv_draw_mask_rect_dsc_t));
    dsc->base.dsc_size = sizeof(lv_draw_mask_rect_dsc_t);
}

lv_draw_task_t * lv_draw_add_task(lv_layer_t * layer, const lv_area_t * coords, lv_draw_task_type_t type,
                                  const void * dsc, size_t dsc_size)
{
    LV_ASSERT_NULL(layer);
    lv_area_t visible;
    if(!lv_area_intersect(&visible, coords, &layer->_clip_area)) return NULL;
    lv_draw_task_t * t = (lv_draw_task_t *)lv_malloc_zeroed(sizeof(lv_draw_task_t));
    t->type = type;
    t->area = *coords;
    t->clip_area = layer->_clip_area;
    t->target_layer = layer;
    t->state = LV_DRAW_TASK_STATE_QUEUED;
    t->draw_dsc = lv_malloc(dsc_size);
    lv_memcpy(t->draw_dsc, dsc, dsc_size);
    ((lv_draw_dsc_base_t *)t->draw_dsc)->layer = layer;
    if(layer->draw_task_head == NULL) layer->draw_task_head = t;
    if(s_draw.tail) s_draw.tail->next = t;
    else s_draw.head = t;
    s_draw.tail = t;
    return t;
}

lv_layer_t * lv_draw_layer_create(lv_layer_t * parent_layer, lv_color_format_t color_format, const lv_area_t * area)
{
    LV_ASSERT_MSG(color_format == LV_COLOR_FORMAT_ARGB8888, "layers are ARGB8888");
    lv_layer_t * layer = (lv_layer_t *)lv_malloc_zeroed(sizeof(lv_layer_t));
    layer->parent = parent_layer;
    layer->color_format = color_format;
    layer->buf_area = *area;
    layer->_clip_area = *area;
    layer->opa = LV_OPA_COVER;
    /* Zero-filled: a transparent start. */
    layer->draw_buf = lv_draw_buf_create((uint32_t)lv_area_get_width(area), (uint32_t)lv_area_get_height(area), color_format, 0);
    s_draw.child_layers = (lv_layer_t **)lv_realloc(s_draw.child_layers, sizeof(lv_layer_t *) * (s_draw.child_layer_cnt + 1));
    s_draw.child_layers[s_draw.child_layer_cnt++] = layer;
    return layer;
}

void lv_draw_layer(lv_layer_t * layer, const lv_draw_image_dsc_t * dsc, const lv_area_t * coords)
{
    lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_LAYER, dsc, sizeof(*dsc));
}

void lv_draw_mask_rect(lv_layer_t * layer, const lv_draw_mask_rect_dsc_t * dsc)
{
    /* The mask acts on every pixel of the layer. */
    lv_area_t all = layer->buf_area;
    lv_area_t clip_ori = layer->_clip_area;
    layer->_clip_area = all;
    lv_draw_add_task(layer, &all, LV_DRAW_TASK_TYPE_MASK_RECTANGLE, dsc, sizeof(*dsc));
    layer->_clip_area = clip_ori;
}

void lv_draw_dispatch_all(void)
{
    lv_draw_task_t * head = s_draw.head;
    /* With one unit the caller would only wait for it: it runs the tasks itself, in order, and
     * saves the two thread switches a hand-off costs (a large share of a small panel's frame). */
    for(lv_draw_task_t * t = head; t; t = t->next) {
        t->state = LV_DRAW_TASK_STATE_IN_PROGRESS;
        lv_draw_sw_execute(t);
        t->state = LV_DRAW_TASK_STATE_READY;
    }
    while(head) {
        lv_draw_task_t * next = head->next;
        head->target_layer->draw_task_head = NULL;
        lv_free(head->draw_dsc);
        lv_free(head);
        head = next;
    }
    s_draw.head = NULL;
    s_draw.tail = NULL;
    for(uint32_t i = 0; i < s_draw.child_layer_cnt; i++) {
        lv_draw_buf_destroy(s_draw.child_layers[i]->draw_buf);
        lv_free(s_draw.child_layers[i]);
    }
    lv_free(s_draw.child_layers);
    s_draw.child_layers = NULL;
    s_draw.child_layer_cnt = 0;
}
