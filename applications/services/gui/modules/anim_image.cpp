// The animation image: frames streamed from the file one at a time into one buffer that a
// library canvas shows; the library timer that drives it runs on the GUI thread.
#include "anim_image_i.h"

#include "image_i.h"

#include "core/check.h"
#include "core/log.h"
#include "core/memmgr_heap.h"
#include "core/record.h"

#include <cinttypes>
#include <cstdlib>

// Plays raw frames from an open file through one heap buffer that a canvas shows, so a single
// frame is in memory whatever the file's length. anim_image_set_source opens and checks the file,
// sizes the buffer and starts a looping range over all frames; from then on the timer calls
// anim_image_update, which reads the next frame and advances the index. Reads are sequential and a
// seek happens only at a range's first frame, so the file position and current_idx must move
// together. Until a source has loaded, is_loaded turns the range, start, stop and rewind calls
// into no-ops.
#define TAG "AnimImage"

namespace {

// Heap left free beside a frame buffer: a file whose frames would eat into it is refused.
constexpr uint64_t anim_image_heap_reserve = 16u * 1024u;

AnimImage* anim_image_checked(AnimImage* anim_image) {
    vexa_check(anim_image);
    return anim_image;
}

// Shows the frame at current_idx, then picks the next index. Called by the timer and directly by
// anim_image_set_range; both rely on a loaded file and an allocated canvas_buf.
void anim_image_update(AnimImage* anim_image) {
    const AnimImageRange& range = anim_image->current_range;
    if(anim_image->current_idx == range.begin_idx) {
        // With 3456-byte frames and begin_idx 5 the offset is 28 + 5 * 3456 = 17308. The sum is
        // made in 64 bits because the seek takes only 32.
        const uint64_t offset =
            sizeof(AnimImageFileHeader) + static_cast<uint64_t>(range.begin_idx) * anim_image->frame_size;
        if(offset > UINT32_MAX || !storage_file_seek(anim_image->file, static_cast<uint32_t>(offset), true)) {
            // Stopped on the frame it shows: a file that cannot be read is told once, not at
            // every frame. A new source or range starts it again.
            VEXA_LOG_E(TAG, "Failed to seek animation file");
            lv_timer_pause(anim_image->timer);
            return;
        }
    }
    // A short read counts as a failure: the index stays where it is and no redraw is requested.
    if(storage_file_read(anim_image->file, anim_image->canvas_buf, anim_image->frame_size) != anim_image->frame_size) {
        VEXA_LOG_E(TAG, "Failed to read a frame from file");
        lv_timer_pause(anim_image->timer);
        return;
    }
    // The pixels changed behind the library's back, so it has to be told to redraw the canvas.
    lv_obj_invalidate(anim_image->canvas);
    anim_image->current_idx++;
    // end_idx is inclusive: in a looping range 2 to 4, showing frame 4 makes the index 5, which
    // wraps to 2, and the next tick seeks back.
    if(anim_image->current_idx > anim_image->current_range.end_idx) {
        if(anim_image->has_waiting_range) {
            // The waiting range plays in full, looping or not.
            anim_image->current_range = anim_image->waiting_range;
            anim_image->has_waiting_range = false;
        } else if(!anim_image->current_range.loop) {
            lv_timer_pause(anim_image->timer); // the last frame stays on screen
        }
        // Also done when playback has just paused, so a later anim_image_start replays the range
        // from its first frame.
        anim_image->current_idx = anim_image->current_range.begin_idx;
    }
}

void anim_image_timer_callback(lv_timer_t* timer) {
    anim_image_update(static_cast<AnimImage*>(lv_timer_get_user_data(timer)));
}

void anim_image_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    AnimImage* anim_image = reinterpret_cast<AnimImage*>(obj);
    anim_image->canvas = lv_canvas_create(obj);
    anim_image->timer = lv_timer_create(anim_image_timer_callback, 0, anim_image);
    lv_timer_set_repeat_count(anim_image->timer, -1);
    // Paused until a source is loaded, as there is no frame buffer to read into yet.
    lv_timer_pause(anim_image->timer);
    anim_image->file = storage_file_alloc(static_cast<Storage*>(vexa_record_open(RECORD_STORAGE)));
}

void anim_image_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    AnimImage* anim_image = reinterpret_cast<AnimImage*>(obj);
    // The timer goes first, because its callback uses the buffer and the file released below.
    lv_timer_delete(anim_image->timer);
    anim_image->canvas = nullptr; // a child, deleted already
    free(anim_image->canvas_buf);
    // Freed before the storage record it was allocated from is closed.
    storage_file_free(anim_image->file); // closes it
    vexa_record_close(RECORD_STORAGE);
}

// Expects the file object to be closed. On failure it only returns false: closing the file,
// pausing the timer and showing the error image are left to anim_image_set_source.
bool anim_image_load(AnimImage* anim_image, const char* file_path) {
    if(!storage_file_open(anim_image->file, file_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXA_LOG_E(TAG, "Failed to open file %s", file_path);
        return false;
    }
    AnimImageFileHeader header = {};
    if(storage_file_read(anim_image->file, &header, sizeof(header)) != sizeof(header)) {
        VEXA_LOG_E(TAG, "Failed to read file header");
        return false;
    }
    lv_display_t* display = lv_obj_get_display(&anim_image->base.obj);
    if(!anim_image_validate_header(&header, storage_file_size(anim_image->file),
                                   lv_display_get_horizontal_resolution(display),
                                   lv_display_get_vertical_resolution(display))) {
        VEXA_LOG_E(TAG, "Corrupt or invalid file");
        return false;
    }
    // Within the display's size, so in 32 bits.
    const uint32_t frame_size = header.width * header.height * header.bytes_per_pixel;
    // A source with the same frame size reuses the buffer, even if its width and height differ.
    if(frame_size != anim_image->frame_size || !anim_image->canvas_buf) {
        // The old buffer is released before the heap is measured, so its space counts for the new
        // one. The canvas still refers to it here; lv_canvas_set_buffer below, or the error image
        // on failure, replaces that source.
        free(anim_image->canvas_buf);
        anim_image->canvas_buf = nullptr;
        anim_image->frame_size = 0;
        // The frame and the reserve must fit in one free block: a 160 x 80 L8 frame needs 12800 +
        // 16384 = 29184 bytes.
        if(frame_size + anim_image_heap_reserve > memmgr_heap_get_max_free_block()) {
            VEXA_LOG_E(TAG, "A %" PRIu32 "-byte frame does not fit in the heap", frame_size);
            return false;
        }
        anim_image->canvas_buf = static_cast<uint8_t*>(calloc(1, frame_size));
        vexa_check(anim_image->canvas_buf);
        anim_image->frame_size = frame_size;
    }
    lv_canvas_set_buffer(anim_image->canvas, anim_image->canvas_buf, static_cast<int32_t>(header.width),
                         static_cast<int32_t>(header.height),
                         header.bytes_per_pixel == 3 ? LV_COLOR_FORMAT_RGB888 : LV_COLOR_FORMAT_L8);
    // 30 fps gives 33 ms, and the 100 fps limit gives 10 ms. An fps of 0 gives period 0, a frame
    // at every run of the library's timers.
    lv_timer_set_period(anim_image->timer, header.fps ? 1000u / header.fps : 0u);
    anim_image->frame_rate = header.fps;
    anim_image->frame_count = header.frame_count;
    return true;
}

} // namespace

extern "C" {

// Sized by its content, so the widget follows the canvas, which takes the frame's size.
const lv_obj_class_t anim_image_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = anim_image_constructor,
    .destructor_cb = anim_image_destructor,
    .event_cb = nullptr,
    .name = "widget-anim-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(AnimImage),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Reads nothing but its arguments, so it needs no widget. The maximum width and height are the
// display's resolution.
bool anim_image_validate_header(const AnimImageFileHeader* header, uint64_t file_size, int32_t max_width,
                                int32_t max_height) {
    if(header->magic != ANIM_IMAGE_MAGIC) {
        VEXA_LOG_E(TAG, "Invalid magic num: %" PRIu32, header->magic);
        return false;
    }
    if(header->format_version != ANIM_IMAGE_FORMAT_VERSION) {
        VEXA_LOG_E(TAG, "Invalid  format version: %" PRIu32, header->format_version);
        return false;
    }
    if(header->fps > ANIM_IMAGE_FPS_MAX) {
        VEXA_LOG_E(TAG, "Unsupported fps: %" PRIu32 ". Must be less than %u", header->fps, ANIM_IMAGE_FPS_MAX);
        return false;
    }
    if(header->bytes_per_pixel != 3 && header->bytes_per_pixel != 1) {
        VEXA_LOG_E(TAG, "Unsupported bytes per pixel: %" PRIu32 ". Must be 3 (RGB888) or 1 (L8)",
                   header->bytes_per_pixel);
        return false;
    }
    // In 64 bits: a product that wraps 32 bits would let a short file through.
    const uint64_t expected = sizeof(AnimImageFileHeader) + static_cast<uint64_t>(header->bytes_per_pixel) *
                                                                 header->frame_count * header->width * header->height;
    // The size must match exactly: ten 72 x 16 RGB888 frames need 28 + 34560 = 34588 bytes. A bare
    // 28-byte header with frame_count 0 also matches, which is why the zero test below is needed;
    // later code computes frame_count - 1.
    if(file_size != expected) {
        VEXA_LOG_E(TAG, "Frames: %" PRIu32 ", BPP: %" PRIu32 ", Width: %" PRIu32 ", Height: %" PRIu32,
                   header->frame_count, header->bytes_per_pixel, header->width, header->height);
        VEXA_LOG_E(TAG, "Incorrect file size: %" PRIu64 ". Expected size: %" PRIu64, file_size, expected);
        return false;
    }
    // Nothing to show, or frames larger than the display they would play on.
    if(header->frame_count == 0 || header->width == 0 || header->height == 0 ||
       header->width > static_cast<uint32_t>(max_width) || header->height > static_cast<uint32_t>(max_height)) {
        VEXA_LOG_E(TAG, "Unsupported frame: %" PRIu32 " x %" PRIu32 ", %" PRIu32 " frames, display %" PRId32
                        " x %" PRId32,
                   header->width, header->height, header->frame_count, max_width, max_height);
        return false;
    }
    return true;
}

AnimImage* anim_image_alloc(Widget* parent) {
    return reinterpret_cast<AnimImage*>(widget_alloc_of_class(&anim_image_lvgl_class, parent));
}

// The cleanup sits in the class destructor, so deleting the parent releases the same resources; do
// not call this afterwards.
void anim_image_free(AnimImage* anim_image) {
    lv_obj_delete(&anim_image_checked(anim_image)->base.obj);
}

Widget* anim_image_get_base(AnimImage* anim_image) {
    return &anim_image_checked(anim_image)->base;
}

bool anim_image_set_source(AnimImage* anim_image, const char* file_path) {
    anim_image_checked(anim_image);
    vexa_check(file_path);
    // Cleared before loading, so after a failure the other calls leave the paused timer alone.
    anim_image->is_loaded = false;
    anim_image->has_waiting_range = false;
    if(storage_file_is_open(anim_image->file)) storage_file_close(anim_image->file);
    if(!anim_image_load(anim_image, file_path)) {
        // No playback of a file that is not there.
        lv_timer_pause(anim_image->timer);
        if(storage_file_is_open(anim_image->file)) storage_file_close(anim_image->file);
        lv_image_set_src(anim_image->canvas, &I_load_error_9x9);
        return false;
    }
    anim_image->is_loaded = true;
    // Shows the first frame before returning and starts the timer.
    anim_image_set_range(anim_image, 0, anim_image->frame_count - 1, true, false);
    return true;
}

// The order of begin and end is checked even when no source is loaded.
void anim_image_set_range(AnimImage* anim_image, uint32_t begin, uint32_t end, bool loop, bool wait_end) {
    anim_image_checked(anim_image);
    vexa_check(end >= begin, "Animation range ends before it begins");
    if(!anim_image->is_loaded) return;
    const uint32_t last = anim_image->frame_count - 1;
    // With 10 frames, 4 to 20 becomes 4 to 9, and 12 to 20 becomes 9 to 9, a single frame.
    const AnimImageRange range = {begin < last ? begin : last, end < last ? end : last, loop};
    // Resumed before the update below, which may pause the timer again after a read error or a
    // non-looping single frame; resuming later would undo that.
    lv_timer_resume(anim_image->timer);
    if(wait_end) {
        anim_image->waiting_range = range;
        anim_image->has_waiting_range = true;
        return;
    }
    anim_image->current_range = range;
    anim_image->has_waiting_range = false;
    anim_image->current_idx = range.begin_idx;
    anim_image_update(anim_image);
}

// Changes the current range only; a waiting range keeps its own flag. It does not resume a paused
// timer.
void anim_image_set_loop(AnimImage* anim_image, bool loop) {
    anim_image_checked(anim_image)->current_range.loop = loop;
}

void anim_image_start(AnimImage* anim_image) {
    if(anim_image_checked(anim_image)->is_loaded) lv_timer_resume(anim_image->timer);
}

// Keeps the index and file position, so anim_image_start continues with the next frame.
void anim_image_stop(AnimImage* anim_image) {
    if(anim_image_checked(anim_image)->is_loaded) lv_timer_pause(anim_image->timer);
}

// Setting the index to the range's start is enough, as the next update then seeks. A stopped
// playback stays stopped.
void anim_image_rewind(AnimImage* anim_image) {
    if(!anim_image_checked(anim_image)->is_loaded) return;
    anim_image->has_waiting_range = false;
    anim_image->current_idx = anim_image->current_range.begin_idx;
}

} // extern "C"
