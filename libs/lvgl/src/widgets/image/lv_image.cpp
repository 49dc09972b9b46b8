/*
 * Shows one picture inside a widget, with inner alignment, offset, scale and rotation.
 * lv_image_set_src reads the picture's header and stores its size, from which the event handler
 * reports the widget's natural size, its extra draw area and the drawing itself. The setters store
 * a property and invalidate; those that can move or reshape the picture also refresh the extra
 * draw area. Drawing and the overflow calculation share image_area, transformed and
 * lv_image_get_pivot, so the space reserved matches what is painted.
 */
#include "lv_image_private.h"

#include "../../core/lv_obj_event.h"
#include "../../core/lv_obj_pos.h"
#include "../../misc/lv_assert.h"
#include "../../misc/lv_log.h"
#include "../../stdlib/lv_mem.h"

static void lv_image_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
static void lv_image_destructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
static void lv_image_event(const lv_obj_class_t * class_p, lv_event_t * e);

// Content size is the default in both directions, so an image without an explicit size takes the
// source size reported for LV_EVENT_GET_SELF_SIZE.
const lv_obj_class_t lv_image_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = lv_image_constructor,
    .destructor_cb = lv_image_destructor,
    .event_cb = lv_image_event,
    .name = "image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_image_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

namespace {

lv_image_t * as_image(lv_obj_t * obj)
{
    // Also accepts derived widgets such as the canvas, whose record begins with lv_image_t.
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_image_class), "not an image");
    return (lv_image_t *)obj;
}

void src_free(lv_image_t * img)
{
    // A file source is a path string copied by lv_image_set_src and owned by the widget; other
    // sources belong to the caller. Resetting the type along with the pointer makes a second call
    // harmless.
    if(img->src_type == LV_IMAGE_SRC_FILE) lv_free((void *)img->src);
    img->src = NULL;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
}

// Plain numbers pass through unchanged; a percentage is taken of size, so 50% of 80 gives 40.
int32_t pct_resolve(int32_t v, int32_t size)
{
    return LV_COORD_IS_PCT(v) ? size * LV_COORD_GET_PCT(v) / 100 : v;
}

/* The image's area in the content area by the inner alignment, then moved by the offset. */
lv_area_t image_area(lv_image_t * img, const lv_area_t & content)
{
    int32_t cw = lv_area_get_width(&content);
    int32_t ch = lv_area_get_height(&content);
    int32_t x = 0, y = 0;
    // In a content width of 100, an image 60 wide starts at 20 when centred and at 40 when right
    // aligned. An image wider than the content gets a negative start: 100 in 60 centred starts at
    // -20 and overhangs both sides.
    switch(img->align) {
        case LV_IMAGE_ALIGN_TOP_MID:
            x = (cw - img->w) / 2;
            break;
        case LV_IMAGE_ALIGN_TOP_RIGHT:
            x = cw - img->w;
            break;
        case LV_IMAGE_ALIGN_BOTTOM_LEFT:
            y = ch - img->h;
            break;
        case LV_IMAGE_ALIGN_BOTTOM_MID:
            x = (cw - img->w) / 2;
            y = ch - img->h;
            break;
        case LV_IMAGE_ALIGN_BOTTOM_RIGHT:
            x = cw - img->w;
            y = ch - img->h;
            break;
        case LV_IMAGE_ALIGN_LEFT_MID:
            y = (ch - img->h) / 2;
            break;
        case LV_IMAGE_ALIGN_RIGHT_MID:
            x = cw - img->w;
            y = (ch - img->h) / 2;
            break;
        case LV_IMAGE_ALIGN_CENTER:
            x = (cw - img->w) / 2;
            y = (ch - img->h) / 2;
            break;
        default:
            // Top left and stretch stay at the content's corner.
            break;
    }
    lv_area_t a;
    a.x1 = content.x1 + x + img->offset.x;
    a.y1 = content.y1 + y + img->offset.y;
    // The far edge is inclusive, hence the -1. The size here is the source size; scale and
    // rotation are applied later by the drawing descriptor.
    a.x2 = a.x1 + img->w - 1;
    a.y2 = a.y1 + img->h - 1;
    return a;
}

/* Scaled or turned (a stretched image fills its content area exactly and is not). */
bool transformed(const lv_image_t * img)
{
    if(img->align == LV_IMAGE_ALIGN_STRETCH) return false;
    // Angles are in tenths of a degree, so 3600 is a full turn and counts as none.
    return img->rotation % 3600 != 0 || img->scale_x != LV_SCALE_NONE || img->scale_y != LV_SCALE_NONE;
}

/* The content area from the coordinates as they are (no layout: this runs during layouts). */
lv_area_t content_area(lv_obj_t * obj)
{
    lv_area_t a = obj->coords;
    a.x1 += lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    a.x2 -= lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    a.y1 += lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    a.y2 -= lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
    return a;
}

/* How far a scaled or turned image reaches out of the widget, for its extra draw area. */
int32_t transformed_overflow(lv_obj_t * obj)
{
    lv_image_t * img = (lv_image_t *)obj;
    // A plain or stretched image needs no extra area, since draw_image clips it to the widget.
    if(img->w == 0 || img->h == 0 || !transformed(img)) return 0;
    lv_area_t coords = image_area(img, content_area(obj));
    lv_point_t pivot;
    lv_image_get_pivot(obj, &pivot);
    lv_area_t a;
    lv_image_buf_get_transformed_area(&a, img->w, img->h, img->rotation, (int32_t)img->scale_x, (int32_t)img->scale_y,
                                      &pivot);
    // The transformed area is relative to the image's own corner; this moves it into the
    // coordinates of the widget before the edges are compared.
    lv_area_move(&a, coords.x1, coords.y1);
    // The extra draw area is one margin for the four sides, so the largest overhang wins, and
    // starting at 0 covers an image that stays inside. A 100-pixel image filling its widget and
    // doubled about its centre overhangs by about 50.
    int32_t s = 0;
    s = LV_MAX(s, obj->coords.x1 - a.x1);
    s = LV_MAX(s, obj->coords.y1 - a.y1);
    s = LV_MAX(s, a.x2 - obj->coords.x2);
    s = LV_MAX(s, a.y2 - obj->coords.y2);
    return s;
}

void draw_image(lv_obj_t * obj, lv_layer_t * layer)
{
    lv_image_t * img = (lv_image_t *)obj;
    // The size test also protects the stretch divisions below from a zero width or height.
    if(img->src == NULL || img->w == 0 || img->h == 0) return;
    // Sources of other types, such as symbols, are not drawn.
    if(img->src_type != LV_IMAGE_SRC_FILE && img->src_type != LV_IMAGE_SRC_VARIABLE) return;
    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &dsc);
    if(dsc.opa <= LV_OPA_MIN) return;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    dsc.src = img->src;
    dsc.blend_mode = (lv_blend_mode_t)img->blend_mode;
    dsc.antialias = img->antialias;
    if(img->align == LV_IMAGE_ALIGN_STRETCH) {
        dsc.rotation = 0;
        // LV_SCALE_NONE is the factor for original size, 256: a source 100 wide in a content width
        // of 200 gets 200 * 256 / 100 = 512, twice as large. The pivot at 0,0 keeps the top left
        // corner fixed while it grows.
        dsc.scale_x = lv_area_get_width(&content) * LV_SCALE_NONE / img->w;
        dsc.scale_y = lv_area_get_height(&content) * LV_SCALE_NONE / img->h;
        dsc.pivot.x = 0;
        dsc.pivot.y = 0;
    }
    else {
        dsc.rotation = img->rotation;
        dsc.scale_x = (int32_t)img->scale_x;
        dsc.scale_y = (int32_t)img->scale_y;
        // The descriptor needs pixels, while the stored pivot may be a percentage.
        lv_image_get_pivot(obj, &dsc.pivot);
    }
    lv_area_t coords = image_area(img, content);
    /* A scaled or turned image is drawn whole, over the widget's extra draw area (the clip is the
     * parent's); a plain one shows only within the widget. */
    if(transformed(img)) {
        lv_draw_image(layer, &dsc, &coords);
        return;
    }
    lv_area_t clip_ori = layer->_clip_area;
    if(!lv_area_intersect(&layer->_clip_area, &clip_ori, &obj->coords)) return;
    lv_draw_image(layer, &dsc, &coords);
    // The layer is shared with whatever is drawn next, which must not stay confined to this
    // widget.
    layer->_clip_area = clip_ori;
}

}  // namespace

static void lv_image_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    (void)class_p;
    lv_image_t * img = (lv_image_t *)obj;
    img->src = NULL;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    img->cf = LV_COLOR_FORMAT_UNKNOWN;
    img->scale_x = LV_SCALE_NONE;
    img->scale_y = LV_SCALE_NONE;
    // Stored as a percentage, the pivot stays at the centre whatever source size is set later.
    img->pivot.x = LV_PCT(50);
    img->pivot.y = LV_PCT(50);
    // Smoothing starts enabled at colour depths above 8 bits.
    img->antialias = LV_COLOR_DEPTH > 8 ? 1 : 0;
    img->align = LV_IMAGE_ALIGN_CENTER;
    img->blend_mode = LV_BLEND_MODE_NORMAL;
    // Images are decoration by default: presses go to what lies behind unless the flag is added
    // again.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

static void lv_image_destructor(const lv_obj_class_t * class_p, lv_obj_t * obj)
{
    (void)class_p;
    // Releases the copied path of a file source; a variable source is left to its owner.
    src_free((lv_image_t *)obj);
}

static void lv_image_event(const lv_obj_class_t * class_p, lv_event_t * e)
{
    (void)class_p;
    // The base class handles the event first. Any other result means the object may be gone, so it
    // must not be touched afterwards.
    if(lv_obj_event_base(&lv_image_class, e) != LV_RESULT_OK) return;
    lv_obj_t * obj = lv_event_get_current_target_obj(e);
    lv_image_t * img = (lv_image_t *)obj;
    switch(lv_event_get_code(e)) {
        case LV_EVENT_GET_SELF_SIZE: {
            lv_point_t * p = lv_event_get_self_size_info(e);
            // The larger of the existing request and the source size is kept. Scale and rotation
            // do not count here: they enlarge the extra draw area, not the widget.
            p->x = LV_MAX(p->x, img->w);
            p->y = LV_MAX(p->y, img->h);
            break;
        }
        case LV_EVENT_DRAW_MAIN:
            draw_image(obj, lv_event_get_layer(e));
            break;
        case LV_EVENT_REFR_EXT_DRAW_SIZE: {
            // The parameter is shared by the handlers of this event, so a larger margin already
            // requested, for example for a shadow, must survive.
            int32_t * s = (int32_t *)lv_event_get_param(e);
            *s = LV_MAX(*s, transformed_overflow(obj));
            break;
        }
        default:
            break;
    }
}

lv_obj_t * lv_image_create(lv_obj_t * parent)
{
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_image_set_src(lv_obj_t * obj, const void * src)
{
    lv_image_t * img = as_image(obj);
    // Marks the area of the old picture before the size can change, so that its pixels are
    // repainted.
    lv_obj_invalidate(obj);
    // NULL empties the widget: its picture size becomes 0 x 0 and draw_image returns early.
    if(src == NULL) {
        src_free(img);
        img->w = 0;
        img->h = 0;
        img->cf = LV_COLOR_FORMAT_UNKNOWN;
        lv_obj_refresh_self_size(obj);
        lv_obj_refresh_ext_draw_size(obj);
        return;
    }
    lv_image_src_t src_type = lv_image_src_get_type(src);
    lv_image_header_t header;
    // The header is read before any field changes, so an unreadable source leaves the previous
    // picture in place.
    if(lv_image_decoder_get_info(src, &header) != LV_RESULT_OK) {
        if(src_type == LV_IMAGE_SRC_FILE) LV_LOG_WARN("failed to get image info: %s", (const char *)src);
        else LV_LOG_WARN("failed to get image info: %p", src);
        return;
    }
    if(src_type == LV_IMAGE_SRC_FILE) {
        /* The same path again (perhaps a new file): copy first, the old string may be src itself. */
        char * copy = lv_strdup((const char *)src);
        src_free(img);
        img->src = copy;
    }
    else {
        src_free(img);
        // The pointer is kept without copying, so the image data must stay valid until another
        // source is set or the widget is deleted.
        img->src = src;
    }
    // Has to follow src_free, which resets the type to unknown.
    img->src_type = src_type;
    img->w = header.w;
    img->h = header.h;
    img->cf = header.cf;
    lv_obj_refresh_self_size(obj);
    // Comes before the last invalidation, so that the area marked includes the overhang of the new
    // picture.
    lv_obj_refresh_ext_draw_size(obj);
    lv_obj_invalidate(obj);
}

void lv_image_set_offset_x(lv_obj_t * obj, int32_t x)
{
    lv_image_t * img = as_image(obj);
    if(img->offset.x == x) return;
    // The offset is added after alignment and does not wrap around; a plain picture moved past the
    // widget's edge is cut off there.
    img->offset.x = x;
    lv_obj_invalidate(obj);
    lv_obj_refresh_ext_draw_size(obj);
}

void lv_image_set_offset_y(lv_obj_t * obj, int32_t y)
{
    lv_image_t * img = as_image(obj);
    if(img->offset.y == y) return;
    img->offset.y = y;
    lv_obj_invalidate(obj);
    lv_obj_refresh_ext_draw_size(obj);
}

void lv_image_set_pivot(lv_obj_t * obj, int32_t x, int32_t y)
{
    lv_image_t * img = as_image(obj);
    // Measured from the picture's top left corner, in pixels or as a percentage. Percentages are
    // stored unresolved, so they follow a later change of source.
    img->pivot.x = x;
    img->pivot.y = y;
    lv_obj_invalidate(obj);
    lv_obj_refresh_ext_draw_size(obj);
}

void lv_image_set_rotation(lv_obj_t * obj, int32_t angle)
{
    lv_image_t * img = as_image(obj);
    // Brings the angle into 0..3599, because the remainder keeps the sign: -900 becomes 2700, and
    // 3700 becomes 100. Equal directions then compare equal below.
    angle %= 3600;
    if(angle < 0) angle += 3600;
    if(img->rotation == angle) return;
    img->rotation = angle;
    // Runs while the extra draw area still has its old size, so corners painted at the previous
    // angle are covered; the refresh then measures the new one.
    lv_obj_invalidate(obj);
    lv_obj_refresh_ext_draw_size(obj);
}

void lv_image_set_scale(lv_obj_t * obj, uint32_t zoom)
{
    // Sets the axes one after the other; an axis already at this scale returns early without
    // redrawing.
    lv_image_set_scale_x(obj, zoom);
    lv_image_set_scale_y(obj, zoom);
}

void lv_image_set_scale_x(lv_obj_t * obj, uint32_t zoom)
{
    lv_image_t * img = as_image(obj);
    // Zero is raised to 1, the smallest scale, which is 1/256 of the original size.
    if(zoom == 0) zoom = 1;
    if(img->scale_x == zoom) return;
    lv_obj_invalidate(obj);
    img->scale_x = zoom;
    lv_obj_invalidate(obj);
    lv_obj_refresh_ext_draw_size(obj);
}

void lv_image_set_scale_y(lv_obj_t * obj, uint32_t zoom)
{
    // The same lower limit as for the x axis, so neither stored scale can become 0 through the
    // setters.
    lv_image_t * img = as_image(obj);
    if(zoom == 0) zoom = 1;
    if(img->scale_y == zoom) return;
    lv_obj_invalidate(obj);
    img->scale_y = zoom;
    lv_obj_invalidate(obj);
    lv_obj_refresh_ext_draw_size(obj);
}

void lv_image_set_blend_mode(lv_obj_t * obj, lv_blend_mode_t blend_mode)
{
    lv_image_t * img = as_image(obj);
    img->blend_mode = blend_mode;
    // Blending changes colours but not the covered area, so the extra draw area needs no refresh.
    lv_obj_invalidate(obj);
}

void lv_image_set_antialias(lv_obj_t * obj, bool antialias)
{
    as_image(obj)->antialias = antialias ? 1 : 0;
    lv_obj_invalidate(obj);
}

void lv_image_set_inner_align(lv_obj_t * obj, lv_image_align_t align)
{
    LV_ASSERT_MSG(align != LV_IMAGE_ALIGN_TILE && align != LV_IMAGE_ALIGN_CONTAIN && align != LV_IMAGE_ALIGN_COVER,
                  "image tile, contain and cover alignments are not supported");
    lv_image_t * img = as_image(obj);
    // Stretch suspends scale and rotation without erasing them: the stored values apply again once
    // another alignment is set.
    img->align = align;
    lv_obj_invalidate(obj);
    // Needed even for the same picture, since switching to or from stretch changes whether it
    // counts as transformed.
    lv_obj_refresh_ext_draw_size(obj);
}

const void * lv_image_get_src(lv_obj_t * obj)
{
    // For a file source this is the widget's own copy of the path, which is freed when the source
    // changes or the widget is deleted.
    return as_image(obj)->src;
}

int32_t lv_image_get_offset_x(lv_obj_t * obj)
{
    return as_image(obj)->offset.x;
}

int32_t lv_image_get_offset_y(lv_obj_t * obj)
{
    return as_image(obj)->offset.y;
}

// Resolves percentages against the source size, not the widget or scaled size: the default 50% on
// an 80 x 40 source gives 40,20. With no source set, percentages resolve to 0.
void lv_image_get_pivot(lv_obj_t * obj, lv_point_t * pivot)
{
    lv_image_t * img = as_image(obj);
    pivot->x = pct_resolve(img->pivot.x, img->w);
    pivot->y = pct_resolve(img->pivot.y, img->h);
}

int32_t lv_image_get_rotation(lv_obj_t * obj)
{
    // Returns the normalised angle, so a caller that set -900 reads 2700.
    return as_image(obj)->rotation;
}

int32_t lv_image_get_scale(lv_obj_t * obj)
{
    // Reports the x axis; after separate scales were set, the y axis has to be read through
    // lv_image_get_scale_y.
    return (int32_t)as_image(obj)->scale_x;
}

int32_t lv_image_get_scale_x(lv_obj_t * obj)
{
    return (int32_t)as_image(obj)->scale_x;
}

int32_t lv_image_get_scale_y(lv_obj_t * obj)
{
    return (int32_t)as_image(obj)->scale_y;
}

lv_blend_mode_t lv_image_get_blend_mode(lv_obj_t * obj)
{
    return (lv_blend_mode_t)as_image(obj)->blend_mode;
}

bool lv_image_get_antialias(lv_obj_t * obj)
{
    return as_image(obj)->antialias;
}

lv_image_align_t lv_image_get_inner_align(lv_obj_t * obj)
{
    return (lv_image_align_t)as_image(obj)->align;
}

int32_t lv_image_get_src_width(lv_obj_t * obj)
{
    // Width from the source header, unaffected by scale or rotation, and 0 after the source was
    // cleared.
    return as_image(obj)->w;
}

int32_t lv_image_get_src_height(lv_obj_t * obj)
{
    return as_image(obj)->h;
}
