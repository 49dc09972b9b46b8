// The back display's card while a timer runs: a header, the front display mirrored at double
// size, and the time left.
#include "timer_card_i.h"

#include "gui_i.h"

#include "core/check.h"
#include "core/record.h"

namespace {

// Builds a column of three parts: a header row, a scaled live view of the front display, and a row
// with the time. The view is an LVGL image whose descriptor points straight at the front frame
// buffer, so no pixels are copied; a callback on the front display's refresh marks the image for
// redrawing. The constructor opens the GUI record and subscribes to that display, and the
// destructor undoes both. The setters change only opacity and text, so the layout built at
// construction stays as it is.
constexpr lv_style_selector_t main_part = LV_PART_MAIN | LV_STATE_DEFAULT;
constexpr uint32_t seconds_per_hour = 3600;

TimerCard* timer_card_check(TimerCard* card) {
    vexa_check(card);
    return card;
}

// Makes a row as large as its children, with the gap between neighbours in pixels. Children line
// up in the order they are created.
lv_obj_t* timer_card_row(lv_obj_t* parent, int32_t column_gap) {
    lv_obj_t* row = lv_obj_create(parent);
    lv_obj_set_size(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(row, column_gap, main_part);
    return row;
}

// A null text leaves LVGL's initial label text in place, so the caller has to set one before the
// label is worth showing. The small font is looked up from the parent's theme.
lv_obj_t* timer_card_black_label(lv_obj_t* parent, const char* text, bool small_font) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_color(label, lv_color_black(), main_part);
    if(small_font) lv_obj_set_style_text_font(label, lv_theme_get_font_small(parent), main_part);
    if(text) lv_label_set_text(label, text);
    return label;
}

lv_obj_t* timer_card_image(lv_obj_t* parent, const char* path) {
    lv_obj_t* image = lv_image_create(parent);
    lv_image_set_src(image, path);
    return image;
}

// Runs on the GUI thread at the end of every front refresh: the mirror follows every second one.
void timer_card_front_refreshed(lv_event_t* event) {
    TimerCard* card = static_cast<TimerCard*>(lv_event_get_user_data(event));
    // The count is tested before it is raised: refreshes 0, 2 and 4 redraw the mirror, 1 and 3 do
    // not. Wrapping past the 32-bit limit keeps the pattern, since the count goes from an odd
    // value to 0.
    if(card->refresh_count++ % 2 == 0) lv_obj_invalidate(card->mirror_image);
}

void timer_card_mirror(TimerCard* card, lv_obj_t* parent) {
    Gui* gui = static_cast<Gui*>(vexa_record_open(RECORD_GUI));
    card->display = gui->displays[GuiDisplayIdFront].lv_display;
    // LVGL keeps a pointer to an image descriptor instead of copying it, so the descriptor is a
    // field of the card and lives as long as the image does.
    lv_image_dsc_t& dsc = card->mirror_image_dsc;
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_RGB888;
    dsc.header.w = GUI_FRONT_WIDTH;
    dsc.header.h = GUI_FRONT_HEIGHT;
    // RGB888 takes three bytes a pixel and the rows follow each other without padding: 72 pixels
    // give 216 bytes a row.
    dsc.header.stride = GUI_FRONT_WIDTH * 3;
    dsc.data_size = GUI_FRONT_FRAME_SIZE;
    // LVGL can't notice that the pixels behind this pointer change, which is why the refresh
    // callback has to invalidate the image.
    dsc.data = gui_display_get_frame_buffer(gui, GuiDisplayIdFront);

    lv_obj_t* frame = lv_obj_create(parent);
    lv_obj_set_size(frame, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_radius(frame, 6, main_part);
    lv_obj_set_style_clip_corner(frame, true, main_part);
    lv_obj_set_style_pad_left(frame, 1, main_part);
    lv_obj_set_style_pad_right(frame, 1, main_part);
    lv_obj_set_style_pad_top(frame, 2, main_part);
    lv_obj_set_style_pad_bottom(frame, 2, main_part);
    lv_obj_set_style_bg_color(frame, lv_color_black(), main_part);
    lv_obj_set_style_bg_opa(frame, LV_OPA_COVER, main_part);

    card->mirror_image = lv_image_create(frame);
    lv_image_set_src(card->mirror_image, &dsc);
    // Scaling changes only how an image is drawn, so the object gets the scaled size explicitly;
    // the content-sized frame around it then reserves 144 x 32. LVGL counts 256 as natural size,
    // so 512 doubles the 72 columns, and 513 makes 16 rows a little over 32.
    lv_obj_set_size(card->mirror_image, TIMER_CARD_MIRROR_WIDTH, TIMER_CARD_MIRROR_HEIGHT);
    lv_image_set_scale_x(card->mirror_image, TIMER_CARD_MIRROR_SCALE_X);
    lv_image_set_scale_y(card->mirror_image, TIMER_CARD_MIRROR_SCALE_Y);
    // With the pivot in the top left corner the picture grows right and down into the object;
    // about its centre it would also grow past the left and top edges.
    lv_image_set_pivot(card->mirror_image, 0, 0);
    lv_image_set_inner_align(card->mirror_image, LV_IMAGE_ALIGN_TOP_LEFT);
    lv_image_set_antialias(card->mirror_image, false);
    lv_obj_align(card->mirror_image, LV_ALIGN_TOP_LEFT, 0, 0);

    // The subscription belongs to the front display, not to the card, so deleting the card's
    // objects does not end it. It is added once the mirror image exists, because the callback uses
    // it.
    lv_display_add_event_cb(card->display, timer_card_front_refreshed, LV_EVENT_REFR_READY, card);
}

void timer_card_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    TimerCard* card = reinterpret_cast<TimerCard*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    lv_obj_t* header = timer_card_row(obj, 4);
    lv_obj_set_flex_align(header, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    card->left_image = timer_card_image(header, TIMER_CARD_LEFT_IMAGE);
    card->top_static_text = timer_card_black_label(header, "ACTIVE", true);
    card->right_image = timer_card_image(header, TIMER_CARD_RIGHT_IMAGE);

    // The column stacks its children in order of creation, so this call has to stay between the
    // header and the time row.
    timer_card_mirror(card, obj);

    lv_obj_t* time = timer_card_row(obj, 2);
    lv_obj_set_flex_align(time, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END);
    lv_obj_set_style_bg_opa(time, LV_OPA_TRANSP, main_part);
    lv_obj_set_style_margin_top(time, -2, main_part);
    lv_obj_set_style_margin_bottom(time, -2, main_part);
    card->bottom_timer_text = timer_card_black_label(time, nullptr, false);
    card->bottom_static_text = timer_card_black_label(time, "LEFT", true);
    // A translation moves the word up two pixels after layout, without changing the row's size or
    // its neighbours' places.
    lv_obj_set_style_translate_y(card->bottom_static_text, -2, main_part);
}

void timer_card_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    TimerCard* card = reinterpret_cast<TimerCard*>(obj);
    // Matching on the card as well as the callback leaves another card's subscription alone.
    // Without this the next front refresh would call back with a freed card.
    lv_display_remove_event_cb_with_user_data(card->display, timer_card_front_refreshed, card);
    vexa_record_close(RECORD_GUI);
}

// Opacity is used rather than the hidden flag because a hidden object drops out of the flex
// layout; a transparent one keeps its space, so the mirror does not move.
void timer_card_set_opa(lv_obj_t* obj, bool show) {
    lv_obj_set_style_opa(obj, show ? LV_OPA_COVER : LV_OPA_TRANSP, main_part);
}

}  // namespace

extern "C" {

const lv_obj_class_t timer_card_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = timer_card_constructor,
    .destructor_cb = timer_card_destructor,
    .event_cb = nullptr,
    .name = "widget-timer-card",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(TimerCard),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

TimerCard* timer_card_alloc(Widget* parent) {
    return reinterpret_cast<TimerCard*>(widget_alloc_of_class(&timer_card_lvgl_class, parent));
}

void timer_card_free(TimerCard* timer_card) {
    widget_free(timer_card_get_base(timer_card));
}

void timer_card_show_header(TimerCard* timer_card, bool show) {
    TimerCard* card = timer_card_check(timer_card);
    timer_card_set_opa(card->top_static_text, show);
    timer_card_set_opa(card->left_image, show);
    timer_card_set_opa(card->right_image, show);
}

void timer_card_show_time(TimerCard* timer_card, bool show) {
    TimerCard* card = timer_card_check(timer_card);
    timer_card_set_opa(card->bottom_timer_text, show);
    timer_card_set_opa(card->bottom_static_text, show);
}

// Minutes are taken modulo 60 while hours have no upper limit: 3599 gives "59:59", 3600 gives
// "1:00:00" and 0 gives "00:00".
void timer_card_set_time(TimerCard* timer_card, uint32_t time_s) {
    TimerCard* card = timer_card_check(timer_card);
    const unsigned long hours = time_s / seconds_per_hour;
    const unsigned long minutes = (time_s / 60) % 60;
    const unsigned long seconds = time_s % 60;
    if(time_s < seconds_per_hour) {
        lv_label_set_text_fmt(card->bottom_timer_text, "%02lu:%02lu", minutes, seconds);
    } else {
        lv_label_set_text_fmt(card->bottom_timer_text, "%lu:%02lu:%02lu", hours, minutes, seconds);
    }
}

Widget* timer_card_get_base(TimerCard* timer_card) {
    return &timer_card_check(timer_card)->base;
}

}  // extern "C"
