#include "lv_draw_sw.h"

#include "../../misc/lv_log.h"
#include "../../stdlib/lv_mem.h"
#include "../lv_image_decoder.h"
#include "lv_draw_sw_px.h"

#include <string.h>

#include <type_traits>

#include "../../misc/lv_math.h"

namespace {

using namespace lv_sw;

struct SrcPx {
    Bgr c;
    lv_opa_t a;
};

/* The source formats as types: fetch turns one pixel into a plain colour and its opacity. */
struct SrcL8 {
    static constexpr uint32_t size = 1;
    static SrcPx fetch(const uint8_t * p, const Bgr &)
    {
        return {{p[0], p[0], p[0]}, LV_OPA_COVER};
    }
};

/* Alpha-only images take the recolour colour. */
struct SrcA8 {
    static constexpr uint32_t size = 1;
    static SrcPx fetch(const uint8_t * p, const Bgr & recolor)
    {
        return {recolor, p[0]};
    }
};

struct SrcRgb888 {
    static constexpr uint32_t size = 3;
    static SrcPx fetch(const uint8_t * p, const Bgr &)
    {
        return {{p[0], p[1], p[2]}, LV_OPA_COVER};
    }
};

/* The fourth byte is not looked at. */
struct SrcXrgb8888 : SrcRgb888 {
    static constexpr uint32_t size = 4;
};

struct SrcArgb8888 {
    static constexpr uint32_t size = 4;
    static SrcPx fetch(const uint8_t * p, const Bgr &)
    {
        return {{p[0], p[1], p[2]}, p[3]};
    }
};

/* Back to plain colour: the blenders mix by the alpha themselves. */
struct SrcArgb8888Premultiplied {
    static constexpr uint32_t size = 4;
    static SrcPx fetch(const uint8_t * p, const Bgr &)
    {
        uint8_t a = p[3];
        if(a == 0) return {{0, 0, 0}, 0};
        auto un = [a](uint8_t v) { return (uint8_t)LV_MIN(255u, ((uint32_t)v * 255u + a / 2) / a); };
        return {{un(p[0]), un(p[1]), un(p[2])}, a};
    }
};

/* Calls fn with the source format type of an image, false for a format that cannot be drawn. */
template <typename Fn>
bool with_src_format(const lv_image_header_t & h, Fn && fn)
{
    bool premultiplied = (h.flags & LV_IMAGE_FLAGS_PREMULTIPLIED) != 0;
    switch((lv_color_format_t)h.cf) {
        case LV_COLOR_FORMAT_L8: fn(SrcL8{}); return true;
        case LV_COLOR_FORMAT_A8: fn(SrcA8{}); return true;
        case LV_COLOR_FORMAT_RGB888: fn(SrcRgb888{}); return true;
        case LV_COLOR_FORMAT_XRGB8888: fn(SrcXrgb8888{}); return true;
        case LV_COLOR_FORMAT_ARGB8888:
            if(premultiplied) fn(SrcArgb8888Premultiplied{});
            else fn(SrcArgb8888{});
            return true;
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: fn(SrcArgb8888Premultiplied{}); return true;
        default: return false;
    }
}

/* One image blended into one target: the pixel path shared by the scaled and the turned walks. */
template <typename S, typename F>
struct ImageBlend {
    const lv_draw_image_dsc_t * dsc;
    const lv_draw_buf_t * img;
    lv_layer_t * target;
    Bgr recolor_c;
    Mix recolor_mix; /* lv_color_mix of the recolour, worked out once */
    bool recolor;
    bool normal; /* the normal blend mode */

    uint8_t * dst_row(int32_t x, int32_t y) const
    {
        return layer_px<F>(target, x, y);
    }

    const uint8_t * src_row(int32_t sy) const
    {
        return img->data + (size_t)img->header.stride * (size_t)sy;
    }

    void put(uint8_t * out, const uint8_t * src) const
    {
        put_px(out, S::fetch(src, recolor_c));
    }

    void put_px(uint8_t * out, SrcPx s) const
    {
        lv_opa_t opa = dsc->opa >= LV_OPA_MAX ? s.a : udiv255((uint32_t)s.a * dsc->opa);
        if(opa <= LV_OPA_MIN) return;
        if(recolor) {
            s.c.b = udiv255(recolor_mix.b + (uint32_t)s.c.b * recolor_mix.keep);
            s.c.g = udiv255(recolor_mix.g + (uint32_t)s.c.g * recolor_mix.keep);
            s.c.r = udiv255(recolor_mix.r + (uint32_t)s.c.r * recolor_mix.keep);
        }
        if(normal) F::blend_normal(out, F::conv(s.c), opa);
        else F::blend(out, F::conv(s.c), opa, dsc->blend_mode);
    }
};

/* Neither scaled nor turned: the source rows as they are. */
template <typename S, typename F>
void walk_plain(const ImageBlend<S, F> & blend, const lv_area_t & area)
{
    const ImageBlend<S, F> b = blend;
    const lv_area_t & ia = b.dsc->image_area;
    int32_t cols = lv_area_get_width(&area);
    /* Normal blending at full opacity without recolour: each pixel at its own alpha. */
    bool plain = b.normal && !b.recolor && b.dsc->opa >= LV_OPA_MAX;
    for(int32_t y = area.y1; y <= area.y2; y++) {
        const uint8_t * src = b.src_row(y - ia.y1) + (size_t)(area.x1 - ia.x1) * S::size;
        uint8_t * out = b.dst_row(area.x1, y);
        if(plain) {
            for(int32_t i = 0; i < cols; i++, out += F::size, src += S::size) {
                SrcPx p = S::fetch(src, b.recolor_c);
                if(p.a > LV_OPA_MIN) F::blend_normal(out, F::conv(p.c), p.a);
            }
            continue;
        }
        for(int32_t i = 0; i < cols; i++, out += F::size, src += S::size) b.put(out, src);
    }
}

/* Where a destination pixel (relative to the image's start) comes from, in 1/256 source pixel:
 * back through the rotation (sine and cosine in 1/1024), then the scaling, about the pivot. The
 * arithmetic is upstream's, so the same source pixels are picked. */
struct BackMap {
    int32_t angle, scale_x, scale_y, sn, cs;
    lv_point_t pivot;
    void map(int32_t x, int32_t y, int32_t * xo, int32_t * yo) const
    {
        x -= pivot.x;
        y -= pivot.y;
        if(angle == 0) {
            *xo = x * 256 * 256 / scale_x + pivot.x * 256;
            *yo = y * 256 * 256 / scale_y + pivot.y * 256;
        }
        else if(scale_x == LV_SCALE_NONE && scale_y == LV_SCALE_NONE) {
            *xo = ((cs * x - sn * y) >> 2) + pivot.x * 256;
            *yo = ((sn * x + cs * y) >> 2) + pivot.y * 256;
        }
        else {
            *xo = (((cs * x - sn * y) * 256 / scale_x) >> 2) + pivot.x * 256;
            *yo = (((sn * x + cs * y) * 256 / scale_y) >> 2) + pivot.y * 256;
        }
    }
};

/* Blue, red, green and alpha in four 16-bit lanes: a mix by a fraction fits each lane. (In that
 * order, a pixel of four bytes spreads into them with two masks.) */
constexpr uint64_t kLaneBytes = 0x00FF00FF00FF00FFull;
constexpr uint64_t kLaneColour = 0x0000FFFFFFFFFFFFull;

inline uint64_t lanes_of(const SrcPx & p)
{
    return (uint64_t)p.c.b | (uint64_t)p.c.r << 16 | (uint64_t)p.c.g << 32 | (uint64_t)p.a << 48;
}

inline SrcPx px_of(uint64_t l)
{
    return {{(uint8_t)l, (uint8_t)(l >> 32), (uint8_t)(l >> 16)}, (uint8_t)(l >> 48)};
}

/* Four bytes blue, green, red, alpha into their lanes. */
inline uint64_t lanes_spread(const uint8_t * p)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t v;
    memcpy(&v, p, 4);
    return (uint64_t)(v & 0x00FF00FFu) | (uint64_t)((v >> 8) & 0x00FF00FFu) << 32;
#else
    return (uint64_t)p[0] | (uint64_t)p[2] << 16 | (uint64_t)p[1] << 32 | (uint64_t)p[3] << 48;
#endif
}

template <typename S>
inline uint64_t lanes_load(const uint8_t * p, const Bgr & recolor)
{
    if constexpr(std::is_same<S, SrcArgb8888>::value) return lanes_spread(p);
    if constexpr(std::is_same<S, SrcXrgb8888>::value) return lanes_spread(p) | 0x00FF000000000000ull;
    return lanes_of(S::fetch(p, recolor));
}

/* Mixes n into p by frac (0..127, the distance from the source pixel's centre): (n * frac + p *
 * (255 - frac)) / 256 each, a fraction of at most LV_OPA_MIN leaving p's colour; a transparent n
 * only fades p, an opacity of 0 stays 0. */
__attribute__((always_inline)) inline void mix_toward(uint64_t & p, uint64_t n, uint32_t frac)
{
    uint64_t keep = 255u - frac;
    if((n >> 48) == 0) {
        p = (p & kLaneColour) | (((p >> 48) * keep) >> 8) << 48;
        return;
    }
    if(p == n) return;
    uint64_t m = ((n * frac + p * keep) >> 8) & kLaneBytes;
    if(__builtin_expect(frac > LV_OPA_MIN && (p >> 48) != 0, 1)) {
        p = m;
        return;
    }
    uint64_t a = (p >> 48) ? m & ~kLaneColour : 0;
    uint64_t c = frac > LV_OPA_MIN ? m : p;
    p = (c & kLaneColour) | a;
}

/* n pixels of a row from out whose neighbours all lie in the image: the points, in 1/65536 source
 * pixel, from (xa, ya) by (xstep, ystep). */
template <typename S, typename F, bool Aa, typename Put>
__attribute__((always_inline)) inline void core_run(uint8_t * out, int32_t n, int64_t xa, int64_t ya, int32_t xstep,
                                                    int32_t ystep, const uint8_t * data, ptrdiff_t stride,
                                                    const Bgr & recolor_c, Put put)
{
    const ptrdiff_t back2 = -2 * stride;
    for(uint8_t * end = out + (size_t)n * F::size; out != end; out += F::size, xa += xstep, ya += ystep) {
        const uint8_t * sp = data + (ptrdiff_t)(ya >> 16) * stride + (ptrdiff_t)(xa >> 16) * (ptrdiff_t)S::size;
        if(!Aa) {
            /* Nearest: the pixel's opacity times 255/256, as at the edges. */
            uint64_t l = lanes_load<S>(sp, recolor_c);
            put(out, (l & kLaneColour) | (((l >> 48) * 255u) >> 8) << 48);
            continue;
        }
        /* The distance from the centre towards the neighbour (0..127), its sign the side. */
        int32_t tx = (int32_t)((xa >> 8) & 0xFF) - 0x80, ty = (int32_t)((ya >> 8) & 0xFF) - 0x80;
        int32_t sx = tx >> 31, sy = ty >> 31; /* -1 towards the one before, else 0 */
        uint32_t xf = (uint32_t)(tx ^ sx), yf = (uint32_t)(ty ^ sy);
        const uint8_t * xnp = sp + S::size + ((ptrdiff_t)sx & -2 * (ptrdiff_t)S::size);
        const uint8_t * ynp = sp + stride + ((ptrdiff_t)sy & back2);
        uint64_t l = lanes_load<S>(sp, recolor_c);
        mix_toward(l, lanes_load<S>(ynp, recolor_c), yf);
        mix_toward(l, lanes_load<S>(xnp, recolor_c), xf);
        put(out, l);
    }
}

/* Scaled or turned. Each row maps its two end pixels back into the source and steps evenly between
 * them (a row of an image enlarged sideways over its number of pixels, any other over one less: so
 * upstream's frames show them); a pixel takes the source pixel that its point half a pixel on falls in. With
 * anti-aliasing it is mixed with the neighbours towards that point, the one above or below by the
 * vertical distance from the source pixel's centre (in 1/256, at most half a pixel), then the one
 * beside by the horizontal one. A pixel whose neighbour lies outside the image fades out towards
 * that edge instead, anti-aliased or not.
 * Of each row only the run whose points fall in the image is visited, and of that run the pixels
 * whose neighbours all lie in the image (the points at least half a pixel inside) go through a loop
 * without bounds tests; the few at the image's edges through the full one. */
template <typename S, typename F>
void walk_transformed(const ImageBlend<S, F> & blend, const lv_area_t & area)
{
    const ImageBlend<S, F> b = blend;
    const lv_draw_image_dsc_t * dsc = b.dsc;
    const lv_area_t & ia = dsc->image_area;
    const int32_t w = (int32_t)b.img->header.w;
    const int32_t h = (int32_t)b.img->header.h;
    const int32_t stride = (int32_t)b.img->header.stride;
    const uint8_t * const data = b.img->data;
    const Bgr recolor_c = b.recolor_c;
    const bool aa = dsc->antialias;
    /* Normal blending at full opacity without recolour: each pixel at its own alpha. */
    const bool plain = b.normal && !b.recolor && dsc->opa >= LV_OPA_MAX;
    BackMap m;
    m.angle = -dsc->rotation;
    m.scale_x = dsc->scale_x;
    m.scale_y = dsc->scale_y;
    m.pivot = dsc->pivot;
    lv_trigo_sincos_1024(m.angle, &m.sn, &m.cs);
    int32_t cols = lv_area_get_width(&area);
    int32_t steps = (m.angle == 0 && m.scale_x > LV_SCALE_NONE) ? cols : LV_MAX(cols - 1, 1);
    int32_t rx1 = area.x1 - ia.x1, rx2 = area.x2 - ia.x1;
    /* The points whose neighbours all lie in the image. */
    const int32_t core_x2 = w * 256 - 0x80, core_y2 = h * 256 - 0x80;
    for(int32_t y = area.y1; y <= area.y2; y++) {
        int32_t ry = y - ia.y1;
        int32_t xs1, ys1, xs2, ys2;
        m.map(rx1, ry, &xs1, &ys1);
        m.map(rx2, ry, &xs2, &ys2);
        const int32_t xstep = (256 * (xs2 - xs1)) / steps;
        const int32_t ystep = (256 * (ys2 - ys1)) / steps;
        xs1 += 0x80;
        ys1 += 0x80;
        /* The pixels whose point falls in the image: one run, as the points move along a line. */
        auto at = [&](int32_t i, int32_t * xs, int32_t * ys) {
            *xs = xs1 + (int32_t)(((int64_t)xstep * i) >> 8);
            *ys = ys1 + (int32_t)(((int64_t)ystep * i) >> 8);
        };
        auto inside = [&](int32_t i) {
            int32_t xs, ys;
            at(i, &xs, &ys);
            return xs >= 0 && (xs >> 8) < w && ys >= 0 && (ys >> 8) < h;
        };
        auto core = [&](int32_t i) {
            int32_t xs, ys;
            at(i, &xs, &ys);
            return xs >= 0x80 && xs < core_x2 && ys >= 0x80 && ys < core_y2;
        };
        double lo = 0, hi = cols - 1;
        auto limit = [&](int32_t v1, int32_t step, int32_t size) {
            if(step == 0) {
                if(v1 < 0 || (v1 >> 8) >= size) hi = -1;
                return;
            }
            double t0 = -(double)v1 * 256.0 / step, t1 = ((double)size * 256.0 - v1) * 256.0 / step;
            lo = LV_MAX(lo, LV_MIN(t0, t1) - 2);
            hi = LV_MIN(hi, LV_MAX(t0, t1) + 2);
        };
        limit(xs1, xstep, w);
        limit(ys1, ystep, h);
        if(hi < lo) continue;
        int32_t i_lo = (int32_t)lo, i_hi = (int32_t)hi;
        while(i_lo <= i_hi && !inside(i_lo)) i_lo++;
        while(i_hi >= i_lo && !inside(i_hi)) i_hi--;
        /* The core run within it, likewise one run. */
        int32_t j_lo = i_lo, j_hi = i_hi;
        while(j_lo <= j_hi && !core(j_lo)) j_lo++;
        while(j_hi >= j_lo && !core(j_hi)) j_hi--;
        uint8_t * const row = b.dst_row(area.x1, y);

        /* A pixel near the image's edge: its neighbours tested one by one. */
        auto edge_px = [&](int32_t i) {
            int32_t xs, ys;
            at(i, &xs, &ys);
            int32_t xi = xs >> 8, yi = ys >> 8;
            const uint8_t * sp = data + (size_t)stride * (size_t)yi + (size_t)xi * S::size;
            /* The neighbour's side and the distance towards it. */
            int32_t xf = xs & 0xFF, yf = ys & 0xFF;
            int32_t xn = xf < 0x80 ? -1 : 1, yn = yf < 0x80 ? -1 : 1;
            xf = xf < 0x80 ? 0x7F - xf : xf - 0x80;
            yf = yf < 0x80 ? 0x7F - yf : yf - 0x80;
            SrcPx p;
            if(aa && xi + xn >= 0 && xi + xn < w && yi + yn >= 0 && yi + yn < h) {
                uint64_t l = lanes_load<S>(sp, recolor_c);
                mix_toward(l, lanes_load<S>(sp + yn * stride, recolor_c), (uint32_t)yf);
                mix_toward(l, lanes_load<S>(sp + xn * (int32_t)S::size, recolor_c), (uint32_t)xf);
                p = px_of(l);
            }
            else {
                p = S::fetch(sp, recolor_c);
                int32_t a = 255;
                if((xi == 0 && xn < 0) || (xi == w - 1 && xn > 0)) a = (a * (255 - xf)) >> 8;
                if((yi == 0 && yn < 0) || (yi == h - 1 && yn > 0)) a = (a * (255 - yf)) >> 8;
                p.a = (lv_opa_t)((p.a * a) >> 8);
            }
            b.put_px(row + (size_t)i * F::size, p);
        };
        for(int32_t i = i_lo; i < j_lo; i++) edge_px(i);

        /* The core: every neighbour in the image, nothing faded. */
        if(j_lo <= j_hi) {
            uint8_t * out = row + (size_t)j_lo * F::size;
            int32_t n = j_hi - j_lo + 1;
            int64_t xa = ((int64_t)xs1 << 8) + (int64_t)xstep * j_lo, ya = ((int64_t)ys1 << 8) + (int64_t)ystep * j_lo;
            auto run = [&](auto put) {
                if(aa) core_run<S, F, true>(out, n, xa, ya, xstep, ystep, data, stride, recolor_c, put);
                else core_run<S, F, false>(out, n, xa, ya, xstep, ystep, data, stride, recolor_c, put);
            };
            if(plain) {
                run([](uint8_t * o, uint64_t l) {
                    lv_opa_t a = (lv_opa_t)(l >> 48);
                    if(a > LV_OPA_MIN) F::blend_normal(o, F::conv(px_of(l).c), a);
                });
            }
            else {
                run([&b](uint8_t * o, uint64_t l) { b.put_px(o, px_of(l)); });
            }
        }
        for(int32_t i = LV_MAX(j_hi + 1, j_lo); i <= i_hi; i++) edge_px(i);
    }
}

template <typename S, typename F>
void blend_image_as(lv_draw_task_t * t, const lv_draw_image_dsc_t * dsc, const lv_draw_buf_t * img, const lv_area_t & area)
{
    ImageBlend<S, F> b;
    b.dsc = dsc;
    b.img = img;
    b.target = t->target_layer;
    b.recolor_c = to_bgr(dsc->recolor);
    b.recolor_mix = make_mix(dsc->recolor.red, dsc->recolor.green, dsc->recolor.blue, dsc->recolor_opa);
    b.recolor = dsc->recolor_opa > LV_OPA_MIN && (lv_color_format_t)img->header.cf != LV_COLOR_FORMAT_A8;
    b.normal = dsc->blend_mode == LV_BLEND_MODE_NORMAL;
    if(dsc->rotation == 0 && dsc->scale_x == LV_SCALE_NONE && dsc->scale_y == LV_SCALE_NONE) walk_plain(b, area);
    else walk_transformed(b, area);
}

void blend_image(lv_draw_task_t * t, const lv_draw_image_dsc_t * dsc, const lv_draw_buf_t * img, const lv_area_t & area)
{
    lv_layer_t * target = t->target_layer;
    bool drawable = with_src_format(img->header, [&](auto s) {
        lv_area_t rel = area;
        lv_area_move(&rel, -target->buf_area.x1, -target->buf_area.y1);
        lv_draw_buf_invalidate_cache(target->draw_buf, &rel);
        with_format(target->color_format, [&](auto f) { blend_image_as<decltype(s), decltype(f)>(t, dsc, img, area); });
    });
    if(!drawable) LV_LOG_WARN("image format %d cannot be drawn", (int)img->header.cf);
}

}  // namespace

void lv_draw_sw_image(lv_draw_task_t * t)
{
    const lv_draw_image_dsc_t * dsc = (const lv_draw_image_dsc_t *)t->draw_dsc;
    lv_area_t area;
    if(!lv_draw_sw_task_draw_area(t, &area)) return;
    lv_image_decoder_dsc_t dec;
    if(lv_image_decoder_open(&dec, dsc->src, NULL) != LV_RESULT_OK) {
        LV_LOG_WARN("image not drawn: it cannot be decoded");
        return;
    }
    blend_image(t, dsc, dec.decoded, area);
    lv_image_decoder_close(&dec);
}
