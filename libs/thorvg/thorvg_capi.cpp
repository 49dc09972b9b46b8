// The engine's C interface over librlottie: a picture is a Lottie document rendered by
// librlottie at its own size; the canvas composites its pictures into the caller's buffer.
// librlottie knows no slots, so a document's slot references are resolved here, in the
// JSON, before librlottie sees it; an override rewrites the slots and loads the result again.

#include "thorvg_capi.h"

#include <cJSON.h>
#include <rlottie_capi.h>
#include <toolbox/json_depth.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Lottie documents nest deeper than settings files (layers, shapes, groups, keyframes): twelve
// levels in ours. The parser recurses once per level on the Lottie service's stack.
constexpr size_t kLottieDepthLimit = 24;

// Successful inits not yet matched by a term. A canvas can be created only while it is above zero;
// animations do not look at it.
std::atomic<int> engine_users{0};
// Shared by all pictures, so no two loads use the same key, even when two pictures load the same
// file.
std::atomic<unsigned> document_serial{0};

// Frees a whole tree when its owner goes out of scope, which keeps the many early returns below
// free of cleanup code.
struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};

using Json = std::unique_ptr<cJSON, JsonDeleter>;

}  // namespace

// A picture, shared by its animation and the canvases through a count of holders. A non-null
// lottie marks it as loaded, and only then do the size and timeline fields mean anything; a
// successful load replaces them all together.
struct _Tvg_Paint {
    int holders = 0;  // the animation and the canvases it is pushed on
    Json document;  // the file as loaded, slots unresolved
    Json overrides;  // slot id -> its overriding entry, accumulated
    // Owned, and destroyed by hand in paint_release, unlike the two JSON trees.
    Lottie_Animation* lottie = nullptr;
    // Taken from the document and cut to whole pixels when drawing, so a width of 4.7 draws 4
    // columns.
    float width = 0;
    float height = 0;
    float total_frames = 0;
    // In seconds.
    float duration = 0;
    // Counted from 0 whatever the document's first frame is. It may hold a fraction, which is
    // rounded only when drawing.
    float frame = 0;
};

// A canvas draws its pictures in the order they were pushed, so a later one lies on top. It holds
// each picture once, but the target buffer stays the caller's.
struct _Tvg_Canvas {
    // Null until a target is set, which is how tvg_canvas_draw knows to refuse.
    uint32_t* buffer = nullptr;
    // In pixels and never below the width.
    uint32_t stride = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    Tvg_Colorspace colorspace = TVG_COLORSPACE_ARGB8888;
    std::vector<Tvg_Paint*> paints;
    // Holds one picture before it is blended. It is kept between draws so that its memory can be
    // reused.
    std::vector<uint32_t> scratch;
};

// Holds its picture from creation to deletion, so the picture pointer is not null while the
// animation exists.
struct _Tvg_Animation {
    Tvg_Paint* picture = nullptr;
};

namespace {

// Gives up one hold. With two holders the first call only counts down to 1, and the second frees
// the picture.
void paint_release(Tvg_Paint* paint) {
    if(--paint->holders > 0) return;
    if(paint->lottie) lottie_animation_destroy(paint->lottie);
    delete paint;
}

// Every object carrying "sid" takes the members of that slot's "p" in place of its own.
void resolve_slots(cJSON* node, const cJSON* slots) {
    if(cJSON_IsObject(node)) {
        const cJSON* sid = cJSON_GetObjectItemCaseSensitive(node, "sid");
        if(cJSON_IsString(sid)) {
            // An unknown id gives null here and null again for "p", so the object keeps its own
            // value.
            const cJSON* slot = cJSON_GetObjectItemCaseSensitive(slots, sid->valuestring);
            const cJSON* value = cJSON_GetObjectItemCaseSensitive(slot, "p");
            if(cJSON_IsObject(value)) {
                // Members are merged one by one: those that "p" does not name, "sid" among them,
                // stay. An object with "k":[1,0,0,1] whose slot has "k":[0,1,0,1] changes from red
                // to green.
                for(const cJSON* member = value->child; member; member = member->next) {
                    // Adding does not replace an existing key, so without the delete the object
                    // would carry the name twice.
                    cJSON_DeleteItemFromObjectCaseSensitive(node, member->string);
                    // An item can belong to one tree only, and several objects may refer to the
                    // same slot, so each gets a deep copy.
                    cJSON_AddItemToObject(node, member->string, cJSON_Duplicate(member, true));
                }
            }
        }
    }
    if(cJSON_IsObject(node) || cJSON_IsArray(node)) {
        // The children are visited after the merge, so a "sid" inside an inserted value is
        // resolved too.
        for(cJSON* child = node->child; child; child = child->next) resolve_slots(child, slots);
    }
}

// The document with its overrides applied and its slots resolved, loaded into librlottie.
Lottie_Animation* lottie_load(const cJSON* document, const cJSON* overrides) {
    // Works on a copy, because the stored document must keep its original values for later
    // overrides and for a restore.
    const Json resolved(cJSON_Duplicate(document, true));
    if(!resolved) return nullptr;
    cJSON* slots = cJSON_GetObjectItemCaseSensitive(resolved.get(), "slots");
    if(cJSON_IsObject(slots) && overrides) {
        // An override replaces the whole slot entry. This has to happen before resolving, which
        // copies the slot values into the objects.
        for(const cJSON* entry = overrides->child; entry; entry = entry->next) {
            cJSON_DeleteItemFromObjectCaseSensitive(slots, entry->string);
            cJSON_AddItemToObject(slots, entry->string, cJSON_Duplicate(entry, true));
        }
    }
    if(cJSON_IsObject(slots)) resolve_slots(resolved.get(), slots);
    char* text = cJSON_PrintUnformatted(resolved.get());
    if(!text) return nullptr;
    // librlottie caches documents by key; every version of ours is a new document.
    char key[24];
    // fetch_add returns the number before the increment, so concurrent loads get different keys.
    // The longest key, "tvg-" with ten digits, fits the array.
    std::snprintf(key, sizeof(key), "tvg-%u", document_serial.fetch_add(1));
    Lottie_Animation* lottie = lottie_animation_from_data(text, key, "");
    cJSON_free(text);
    return lottie;
}

// Returns false and leaves the value untouched when the member is missing or is not a number; a
// number in quotes does not count.
bool number_of(const cJSON* document, const char* name, double* value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(document, name);
    if(!cJSON_IsNumber(item)) return false;
    *value = item->valuedouble;
    return true;
}

// Sets ok only when the file was opened and read to its end without an error. An empty file is
// therefore ok with empty text, and the caller has to refuse it by its content.
std::string file_contents(const char* path, bool* ok) {
    std::string text;
    *ok = false;
    FILE* file = std::fopen(path, "rb");
    if(!file) return text;
    char chunk[1024];
    // fread returns 0 both at the end and on an error. ferror tells them apart after the loop, and
    // has to be asked before the file is closed.
    size_t got = 0;
    while((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
    *ok = !std::ferror(file);
    std::fclose(file);
    return text;
}

// Pixels are 0xAARRGGBB premultiplied as librlottie gives them; the target's layout on the way out.
uint32_t swap_red_blue(uint32_t p) {
    // Alpha and green stay in place: 0x80FF0011 becomes 0x801100FF. Swapping twice gives the
    // original, so one function serves both directions.
    return (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
}

// Divides the opacity out with rounding: 0x80800000 gives (128 * 255 + 64) / 128 = 255 for red, so
// 0x80FF0000. Alpha 0 has to return early, as it would divide by zero.
uint32_t unpremultiply(uint32_t p) {
    const uint32_t a = p >> 24;
    if(a == 0 || a == 255) return p;
    auto channel = [&](int shift) {
        const uint32_t c = (p >> shift) & 0xFFu;
        // A channel larger than its alpha would pass 255 and spill into the neighbouring channel,
        // so it is capped.
        return std::min<uint32_t>(255u, (c * 255u + a / 2) / a) << shift;
    };
    return (a << 24) | channel(16) | channel(8) | channel(0);
}

// The rounded opposite of unpremultiply: 0x80FF0000 gives (255 * 128 + 127) / 255 = 128 for red,
// so 0x80800000.
uint32_t premultiply(uint32_t p) {
    const uint32_t a = p >> 24;
    if(a == 255) return p;
    auto channel = [&](int shift) { return ((((p >> shift) & 0xFFu) * a + 127) / 255) << shift; };
    return (a << 24) | channel(16) | channel(8) | channel(0);
}

// Brings a target pixel into the premultiplied ARGB that blend expects; from_native undoes the
// steps in reverse order.
uint32_t to_native(uint32_t p, Tvg_Colorspace cs) {
    if(cs == TVG_COLORSPACE_ABGR8888 || cs == TVG_COLORSPACE_ABGR8888S) p = swap_red_blue(p);
    return (cs == TVG_COLORSPACE_ABGR8888S || cs == TVG_COLORSPACE_ARGB8888S) ? premultiply(p) : p;
}

uint32_t from_native(uint32_t p, Tvg_Colorspace cs) {
    if(cs == TVG_COLORSPACE_ABGR8888S || cs == TVG_COLORSPACE_ARGB8888S) p = unpremultiply(p);
    return (cs == TVG_COLORSPACE_ABGR8888 || cs == TVG_COLORSPACE_ABGR8888S) ? swap_red_blue(p) : p;
}

// Source over destination, both premultiplied.
uint32_t blend(uint32_t src, uint32_t dst) {
    // The share of the destination that shows through. For 0x80800000 over 0xFF0000FF it is 127,
    // leaving blue 127 and alpha 128 + 127 = 255, so the result is 0xFF80007F.
    const uint32_t inverse = 255u - (src >> 24);
    if(inverse == 0) return src;
    auto channel = [&](int shift) {
        const uint32_t s = (src >> shift) & 0xFFu;
        const uint32_t d = (dst >> shift) & 0xFFu;
        // The cap keeps a sum above 255 from carrying into the next channel.
        return std::min<uint32_t>(255u, s + (d * inverse + 127) / 255) << shift;
    };
    return channel(24) | channel(16) | channel(8) | channel(0);
}

// Rounds to the nearest whole frame, so 29.6 draws frame 30. The upper bound is kept at 0 or more
// because std::clamp needs its bounds in order.
size_t frame_index(const Tvg_Paint* paint) {
    const float last = std::max(0.0f, paint->total_frames - 1);
    return static_cast<size_t>(std::lround(std::clamp(paint->frame, 0.0f, last)));
}

// Renders either straight into the target or into the scratch buffer, which is then blended pixel
// by pixel. The caller must choose direct only when the picture fits the target exactly, as
// nothing is clipped on that path.
void draw_picture(Tvg_Canvas* canvas, Tvg_Paint* paint, bool direct) {
    const auto w = static_cast<size_t>(paint->width);
    const auto h = static_cast<size_t>(paint->height);
    // Pictures without a document are skipped, as are those less than one pixel wide or high.
    if(!paint->lottie || w == 0 || h == 0) return;
    if(direct) {
        // librlottie takes the line length in bytes, four to a pixel.
        lottie_animation_render(paint->lottie, frame_index(paint), canvas->buffer, w, h, canvas->stride * 4u);
        return;
    }
    // Zeroing also removes what the previously drawn picture left there.
    canvas->scratch.assign(w * h, 0);
    lottie_animation_render(paint->lottie, frame_index(paint), canvas->scratch.data(), w, h, w * 4);
    // A picture larger than the target is clipped at the right and bottom; a smaller one leaves
    // the rest of the target alone.
    const size_t rows = std::min<size_t>(h, canvas->height);
    const size_t cols = std::min<size_t>(w, canvas->width);
    for(size_t y = 0; y < rows; y++) {
        // The two buffers have different line lengths: the target advances by its stride, the
        // scratch buffer by the picture's width.
        uint32_t* out = canvas->buffer + y * canvas->stride;
        const uint32_t* in = canvas->scratch.data() + y * w;
        for(size_t x = 0; x < cols; x++) {
            out[x] = from_native(blend(in[x], to_native(out[x], canvas->colorspace)), canvas->colorspace);
        }
    }
}

}  // namespace

extern "C" {

// Counts uses instead of setting a flag, so each successful call needs its own tvg_engine_term.
Tvg_Result tvg_engine_init(Tvg_Engine engine_method, unsigned threads) {
    (void)threads;  // frames render on the caller's thread
    if(engine_method != TVG_ENGINE_SW) return TVG_RESULT_NOT_SUPPORTED;
    engine_users++;
    return TVG_RESULT_SUCCESS;
}

Tvg_Result tvg_engine_term(Tvg_Engine engine_method) {
    if(engine_method != TVG_ENGINE_SW) return TVG_RESULT_NOT_SUPPORTED;
    int users = engine_users.load();
    // The count is lowered only if it still has the value that was tested; otherwise it is read
    // and tested again. Two threads ending the last use together thus cannot take it below zero.
    do {
        if(users == 0) return TVG_RESULT_INSUFFICIENT_CONDITION;
    } while(!engine_users.compare_exchange_weak(users, users - 1));
    return TVG_RESULT_SUCCESS;
}

Tvg_Canvas* tvg_swcanvas_create(void) {
    if(engine_users.load() == 0) return nullptr;
    return new _Tvg_Canvas;
}

Tvg_Result tvg_swcanvas_set_target(Tvg_Canvas* canvas, uint32_t* buffer, uint32_t stride, uint32_t w, uint32_t h,
                                   Tvg_Colorspace cs) {
    // Everything is checked before anything is stored, so a refused call leaves the earlier target
    // in place.
    if(!canvas || !buffer || w == 0 || h == 0 || stride < w || cs > TVG_COLORSPACE_ARGB8888S)
        return TVG_RESULT_INVALID_ARGUMENT;
    // Only the pointer is kept: the buffer must stay valid for as long as the canvas draws into
    // it.
    canvas->buffer = buffer;
    canvas->stride = stride;
    canvas->width = w;
    canvas->height = h;
    canvas->colorspace = cs;
    return TVG_RESULT_SUCCESS;
}

Tvg_Result tvg_canvas_destroy(Tvg_Canvas* canvas) {
    if(!canvas) return TVG_RESULT_INVALID_ARGUMENT;
    // A picture whose animation still exists survives this.
    for(Tvg_Paint* paint : canvas->paints) paint_release(paint);
    delete canvas;
    return TVG_RESULT_SUCCESS;
}

Tvg_Result tvg_canvas_push(Tvg_Canvas* canvas, Tvg_Paint* paint) {
    if(!canvas || !paint) return TVG_RESULT_INVALID_ARGUMENT;
    // One entry per picture keeps the holds balanced, since destroying the canvas releases each
    // entry once.
    if(std::find(canvas->paints.begin(), canvas->paints.end(), paint) != canvas->paints.end())
        return TVG_RESULT_INSUFFICIENT_CONDITION;
    paint->holders++;
    canvas->paints.push_back(paint);
    return TVG_RESULT_SUCCESS;
}

// Does no work beyond the null check: drawing reads each picture's current frame itself.
Tvg_Result tvg_canvas_update(Tvg_Canvas* canvas) {
    return canvas ? TVG_RESULT_SUCCESS : TVG_RESULT_INVALID_ARGUMENT;
}

Tvg_Result tvg_canvas_draw(Tvg_Canvas* canvas, bool clear) {
    if(!canvas) return TVG_RESULT_INVALID_ARGUMENT;
    if(!canvas->buffer) return TVG_RESULT_INSUFFICIENT_CONDITION;
    if(clear) {
        // Cleared row by row so that the pixels between the width and the stride keep their
        // contents.
        for(uint32_t y = 0; y < canvas->height; y++) {
            std::memset(canvas->buffer + static_cast<size_t>(y) * canvas->stride, 0, canvas->width * 4u);
        }
    }
    // One picture filling a cleared premultiplied target renders straight into it.
    const bool direct = clear && canvas->paints.size() == 1 && canvas->colorspace == TVG_COLORSPACE_ARGB8888 &&
                        static_cast<uint32_t>(canvas->paints[0]->width) == canvas->width &&
                        static_cast<uint32_t>(canvas->paints[0]->height) == canvas->height;
    // The direct path needs a cleared target and a single picture because it does not blend.
    for(Tvg_Paint* paint : canvas->paints) draw_picture(canvas, paint, direct);
    return TVG_RESULT_SUCCESS;
}

// There is nothing to wait for, as the frames are finished when tvg_canvas_draw returns.
Tvg_Result tvg_canvas_sync(Tvg_Canvas* canvas) {
    return canvas ? TVG_RESULT_SUCCESS : TVG_RESULT_INVALID_ARGUMENT;
}

Tvg_Result tvg_picture_load(Tvg_Paint* paint, const char* path) {
    if(!paint || !path || !*path) return TVG_RESULT_INVALID_ARGUMENT;
    bool read = false;
    const std::string text = file_contents(path, &read);
    if(!read) return TVG_RESULT_NOT_SUPPORTED;
    // A file from the card: its nesting is bounded before the parser recurses into it.
    if(!json_depth_within(text.data(), text.size(), kLottieDepthLimit)) return TVG_RESULT_NOT_SUPPORTED;
    Json document(cJSON_ParseWithLength(text.data(), text.size()));
    double w = 0, h = 0, in = 0, out = 0, rate = 0;
    // These checks keep the later arithmetic sound: the rate is a divisor, and the frame range
    // must be positive. Text that is not JSON gives a null document and is refused here as well.
    if(!cJSON_IsObject(document.get()) || !number_of(document.get(), "w", &w) || !number_of(document.get(), "h", &h) ||
       !number_of(document.get(), "ip", &in) || !number_of(document.get(), "op", &out) ||
       !number_of(document.get(), "fr", &rate) || !(w > 0) || !(h > 0) || !(rate > 0) || !(out > in))
        return TVG_RESULT_NOT_SUPPORTED;
    Lottie_Animation* lottie = lottie_load(document.get(), nullptr);
    if(!lottie) return TVG_RESULT_NOT_SUPPORTED;
    // The old animation goes only now that its replacement exists. The picture is untouched up to
    // here, so a failed load keeps the earlier document working.
    if(paint->lottie) lottie_animation_destroy(paint->lottie);
    paint->lottie = lottie;
    paint->document = std::move(document);
    // Overrides belong to the slots of the document they were given for.
    paint->overrides.reset();
    paint->width = static_cast<float>(w);
    paint->height = static_cast<float>(h);
    // A document running from frame 10 to 70 has 60 frames, numbered 0 to 59 here.
    paint->total_frames = static_cast<float>(out - in);
    paint->duration = static_cast<float>((out - in) / rate);
    paint->frame = 0;
    return TVG_RESULT_SUCCESS;
}

// Either output may be null when only the other is wanted.
Tvg_Result tvg_picture_get_size(const Tvg_Paint* paint, float* w, float* h) {
    if(!paint) return TVG_RESULT_INVALID_ARGUMENT;
    if(!paint->lottie) return TVG_RESULT_INSUFFICIENT_CONDITION;
    if(w) *w = paint->width;
    if(h) *h = paint->height;
    return TVG_RESULT_SUCCESS;
}

Tvg_Animation* tvg_animation_new(void) {
    auto* animation = new _Tvg_Animation;
    animation->picture = new _Tvg_Paint;
    // The animation's own hold; each canvas adds one more when the picture is pushed.
    animation->picture->holders = 1;
    return animation;
}

// Adds no hold: the pointer is good only while the animation or a canvas keeps the picture.
Tvg_Paint* tvg_animation_get_picture(Tvg_Animation* animation) {
    return animation ? animation->picture : nullptr;
}

Tvg_Result tvg_animation_set_frame(Tvg_Animation* animation, float no) {
    if(!animation) return TVG_RESULT_INVALID_ARGUMENT;
    Tvg_Paint* paint = animation->picture;
    if(!paint->lottie) return TVG_RESULT_INSUFFICIENT_CONDITION;
    // With 60 frames, 1000 becomes 59 and -5 becomes 0.
    const float frame = std::clamp(no, 0.0f, std::max(0.0f, paint->total_frames - 1));
    // Compared after clamping, so asking for 1000 while on frame 59 also counts as no change. A
    // caller can take this result as nothing to redraw.
    if(std::fabs(frame - paint->frame) < 1e-6f) return TVG_RESULT_INSUFFICIENT_CONDITION;
    paint->frame = frame;
    return TVG_RESULT_SUCCESS;
}

Tvg_Result tvg_animation_get_total_frame(Tvg_Animation* animation, float* cnt) {
    if(!animation || !cnt) return TVG_RESULT_INVALID_ARGUMENT;
    if(!animation->picture->lottie) return TVG_RESULT_INSUFFICIENT_CONDITION;
    *cnt = animation->picture->total_frames;
    return TVG_RESULT_SUCCESS;
}

Tvg_Result tvg_animation_get_duration(Tvg_Animation* animation, float* duration) {
    if(!animation || !duration) return TVG_RESULT_INVALID_ARGUMENT;
    if(!animation->picture->lottie) return TVG_RESULT_INSUFFICIENT_CONDITION;
    *duration = animation->picture->duration;
    return TVG_RESULT_SUCCESS;
}

Tvg_Result tvg_animation_del(Tvg_Animation* animation) {
    if(!animation) return TVG_RESULT_INVALID_ARGUMENT;
    paint_release(animation->picture);
    delete animation;
    return TVG_RESULT_SUCCESS;
}

Tvg_Result tvg_lottie_animation_override(Tvg_Animation* animation, const char* slot) {
    if(!animation) return TVG_RESULT_INVALID_ARGUMENT;
    Tvg_Paint* paint = animation->picture;
    if(!paint->lottie) return TVG_RESULT_INSUFFICIENT_CONDITION;
    // Stays empty for a null slot, so the document is loaded with its own slot values and the
    // stored overrides are dropped.
    Json overrides;
    if(slot) {
        // Checked before parsing, because the parser recurses once per level.
        if(!json_depth_within(slot, strlen(slot), kLottieDepthLimit)) return TVG_RESULT_INVALID_ARGUMENT;
        const Json given(cJSON_Parse(slot));
        const cJSON* slots = cJSON_GetObjectItemCaseSensitive(paint->document.get(), "slots");
        if(!cJSON_IsObject(given.get()) || !given->child) return TVG_RESULT_INVALID_ARGUMENT;
        // Every id must name one of the document's slots, with a property to put there.
        for(const cJSON* entry = given->child; entry; entry = entry->next) {
            if(!cJSON_GetObjectItemCaseSensitive(slots, entry->string) ||
               !cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(entry, "p")))
                return TVG_RESULT_INVALID_ARGUMENT;
        }
        // Merged into a copy, so a failed load leaves the earlier overrides as they were.
        // Overrides of different slots add up, while a second one for the same slot replaces the
        // first.
        overrides.reset(paint->overrides ? cJSON_Duplicate(paint->overrides.get(), true) : cJSON_CreateObject());
        for(const cJSON* entry = given->child; entry; entry = entry->next) {
            cJSON_DeleteItemFromObjectCaseSensitive(overrides.get(), entry->string);
            cJSON_AddItemToObject(overrides.get(), entry->string, cJSON_Duplicate(entry, true));
        }
    }
    Lottie_Animation* lottie = lottie_load(paint->document.get(), overrides.get());
    if(!lottie) return TVG_RESULT_INVALID_ARGUMENT;
    // Only reached with the new animation ready. The frame number is kept, so the picture goes on
    // from where it stood.
    lottie_animation_destroy(paint->lottie);
    paint->lottie = lottie;
    paint->overrides = std::move(overrides);
    return TVG_RESULT_SUCCESS;
}

}  // extern "C"
