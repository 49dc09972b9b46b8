/*
 * Turns rendered pixels into tightly packed frames, stores and loads them as PNG through libpng,
 * and compares a frame with a stored golden image. Pixels from the library enter through
 * lv_test_frame_from_data, which drops row padding and swaps blue and red, so the PNG code and the
 * comparison share one layout. lv_test_golden_match ties the parts together: an optional enlarged
 * copy, then either a rewrite of the golden file or a load and compare that saves the frame on a
 * mismatch. Environment variables, read on each call, choose between these paths.
 */
#include "lv_test_golden.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Bytes per pixel. Anything but L8 counts as three bytes, so callers must have settled that the
// format is RGB888 or L8.
uint32_t frame_bpp(lv_color_format_t cf)
{
    return cf == LV_COLOR_FORMAT_L8 ? 1u : 3u;
}

// Cuts the folder and the last ".png" and what follows it: "golden/bar_front.png" gives
// "bar_front". A name without ".png" comes back whole.
std::string base_name(const std::string & path)
{
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind(".png");
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Unset, empty and exactly "0" mean off; other values, even "no", mean on.
bool env_set(const char * name)
{
    const char * v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

}  // namespace

LvTestFrame lv_test_frame_from_data(const uint8_t * data, int32_t w, int32_t h, uint32_t stride, lv_color_format_t cf)
{
    // ASSERT_TRUE cannot be used in a function that returns a value, so a wrong format is recorded
    // as a test failure while the copy goes on.
    EXPECT_TRUE(cf == LV_COLOR_FORMAT_RGB888 || cf == LV_COLOR_FORMAT_L8) << "frames are RGB888 or L8";
    LvTestFrame f;
    f.w = w;
    f.h = h;
    f.cf = cf;
    uint32_t bpp = frame_bpp(cf);
    f.px.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * bpp);
    for(int32_t y = 0; y < h; y++) {
        // The stride is in bytes and may be larger than w * bpp. The source steps by it, the frame
        // by w * bpp, which is what removes the padding.
        const uint8_t * src = data + static_cast<size_t>(stride) * static_cast<size_t>(y);
        uint8_t * dst = f.px.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * bpp;
        if(bpp == 1) {
            std::memcpy(dst, src, static_cast<size_t>(w));
            continue;
        }
        for(int32_t x = 0; x < w; x++) {
            // Bytes 0 and 2 trade places: 0x56, 0x34, 0x12 in the buffer becomes 0x12, 0x34, 0x56
            // in the frame.
            dst[3 * x + 0] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x + 0];
        }
    }
    return f;
}

LvTestFrame lv_test_frame_from_buf(const lv_draw_buf_t * buf)
{
    return lv_test_frame_from_data(buf->data, static_cast<int32_t>(buf->header.w), static_cast<int32_t>(buf->header.h),
                                   buf->header.stride, static_cast<lv_color_format_t>(buf->header.cf));
}

LvTestFrame lv_test_display_render(lv_display_t * disp)
{
    // The refresh has to come first, or the copy would show the display before the latest changes.
    lv_refr_now(disp);
    const lv_draw_buf_t * buf = lv_display_get_buf_active(disp);
    return lv_test_frame_from_data(buf->data, lv_display_get_horizontal_resolution(disp),
                                   lv_display_get_vertical_resolution(disp), buf->header.stride,
                                   lv_display_get_color_format(disp));
}

uint32_t lv_test_frame_px(const LvTestFrame & frame, int32_t x, int32_t y)
{
    // There is no range check: x and y must lie inside the frame. In a frame 4 wide, (1, 2) is
    // pixel 9, in RGB888 bytes 27 to 29.
    size_t i = static_cast<size_t>(y) * static_cast<size_t>(frame.w) + static_cast<size_t>(x);
    if(frame.cf == LV_COLOR_FORMAT_L8) return frame.px[i];
    const uint8_t * p = &frame.px[3 * i];
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

bool lv_test_png_write(const LvTestFrame & frame, const std::string & path, int scale)
{
    FILE * f = std::fopen(path.c_str(), "wb");
    if(f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here with a non-zero result, so the structures and
    // the file are released in this one place.
    if(setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    uint32_t bpp = frame_bpp(frame.cf);
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(frame.w * scale), static_cast<png_uint_32>(frame.h * scale), 8,
                 bpp == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(frame.w * scale) * bpp);
    for(int32_t y = 0; y < frame.h * scale; y++) {
        // Integer division repeats pixels: at scale 4, output rows 0 to 3 all read source row 0,
        // and columns work the same way.
        const uint8_t * src = frame.px.data() + static_cast<size_t>(y / scale) * static_cast<size_t>(frame.w) * bpp;
        for(int32_t x = 0; x < frame.w * scale; x++) {
            std::memcpy(&row[static_cast<size_t>(x) * bpp], src + static_cast<size_t>(x / scale) * bpp, bpp);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at the close, so a full disk can first show here.
    return std::fclose(f) == 0;
}

bool lv_test_png_read(const std::string & path, LvTestFrame * out)
{
    png_image img;
    std::memset(&img, 0, sizeof(img));
    // The simplified libpng reader wants a zeroed structure with its version set before the first
    // call.
    img.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&img, path.c_str())) return false;
    bool grey = (img.format & PNG_FORMAT_FLAG_COLOR) == 0;
    // Setting the format asks libpng to convert to 8-bit grey or RGB. It must precede
    // PNG_IMAGE_SIZE, which computes the byte count from it.
    img.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    out->w = static_cast<int32_t>(img.width);
    out->h = static_cast<int32_t>(img.height);
    out->cf = grey ? LV_COLOR_FORMAT_L8 : LV_COLOR_FORMAT_RGB888;
    out->px.assign(PNG_IMAGE_SIZE(img), 0);
    if(!png_image_finish_read(&img, nullptr, out->px.data(), 0, nullptr)) {
        png_image_free(&img);
        return false;
    }
    return true;
}

::testing::AssertionResult lv_test_golden_match(const LvTestFrame & frame, const std::string & golden_path)
{
    std::string name = base_name(golden_path);
    // Runs before the update and the comparison, so passing frames are written too. A failed write
    // here does not affect the result.
    if(const char * view = std::getenv("LV_TEST_PNG_DIR"); view != nullptr && view[0] != '\0') {
        lv_test_png_write(frame, std::string(view) + "/" + name + ".png", frame.w <= 80 ? 8 : 4);
    }
    if(env_set("K47_GOLDEN_UPDATE")) {
        if(!lv_test_png_write(frame, golden_path)) return ::testing::AssertionFailure() << "cannot write " << golden_path;
        std::printf("golden frame rewritten: %s\n", golden_path.c_str());
        return ::testing::AssertionSuccess();
    }
    LvTestFrame golden;
    if(!lv_test_png_read(golden_path, &golden)) {
        return ::testing::AssertionFailure() << "no golden frame " << golden_path
                                             << " (run with K47_GOLDEN_UPDATE=1 to write it, then look at it)";
    }
    std::string diff;
    // Must be checked before the pixel loop, which uses the frame's coordinates to index both
    // images.
    if(golden.w != frame.w || golden.h != frame.h || golden.cf != frame.cf) {
        diff = "size or format differs: golden " + std::to_string(golden.w) + "x" + std::to_string(golden.h) +
               (golden.cf == LV_COLOR_FORMAT_L8 ? " L8" : " RGB888") + ", frame " + std::to_string(frame.w) + "x" +
               std::to_string(frame.h) + (frame.cf == LV_COLOR_FORMAT_L8 ? " L8" : " RGB888");
    }
    else {
        uint32_t count = 0;
        for(int32_t y = 0; y < frame.h; y++) {
            for(int32_t x = 0; x < frame.w; x++) {
                uint32_t a = lv_test_frame_px(frame, x, y);
                uint32_t b = lv_test_frame_px(golden, x, y);
                if(a == b) continue;
                // Only the first difference in row order is described; the later ones are just
                // counted.
                if(count == 0) {
                    char first[96];
                    std::snprintf(first, sizeof(first), "first at (%d, %d): 0x%06x, golden 0x%06x", static_cast<int>(x),
                                  static_cast<int>(y), static_cast<unsigned>(a), static_cast<unsigned>(b));
                    diff = first;
                }
                count++;
            }
        }
        if(count == 0) return ::testing::AssertionSuccess();
        diff = std::to_string(count) + " pixels differ, " + diff;
    }
    const char * out_dir = std::getenv("K47_GOLDEN_OUT");
    std::string actual = (out_dir != nullptr && out_dir[0] != '\0' ? std::string(out_dir) + "/" : std::string()) + name +
                         ".actual.png";
    lv_test_png_write(frame, actual);
    return ::testing::AssertionFailure() << golden_path << ": " << diff << " (frame written to " << actual
                                         << "; K47_GOLDEN_UPDATE=1 rewrites the golden file)";
}
