#include "anim_gen.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <sstream>

namespace anim_gen {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

float clamp01(float v) {
    return std::min(1.0f, std::max(0.0f, v));
}

float ease(float t) {
    t = clamp01(t);
    return t * t * (3 - 2 * t);
}

Rgb scale(Rgb c, float k) {
    return {c.r * k, c.g * k, c.b * k};
}

Rgb mix(Rgb a, Rgb b, float k) {
    return {a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k};
}

constexpr Rgb kWhite{1, 1, 1};

// A description's settings, read with their checks.
class Settings {
public:
    // Keeps a reference to the description and the caller's error pointer, so both must outlive
    // this object.
    Settings(const Spec& spec, std::string* error) : spec_(spec), error_(error) {}
    bool ok() const { return ok_; }

    // List fields are split at white space, so a text's spaces are written as underscores: "A_B"
    // is drawn as "A B".
    std::string text(const char* key) {
        std::string v = raw(key);
        std::replace(v.begin(), v.end(), '_', ' ');
        return v;
    }
    // Six hex digits, red first: FF8000 gives 1, 128 / 255 and 0. A bad value reads as black.
    Rgb color(const char* key) {
        const std::string v = raw(key);
        char* end = nullptr;
        const unsigned long hex = std::strtoul(v.c_str(), &end, 16);
        if(v.size() != 6 || *end) return fail(key), Rgb{};
        return {((hex >> 16) & 0xFF) / 255.0f, ((hex >> 8) & 0xFF) / 255.0f, (hex & 0xFF) / 255.0f};
    }
    float number(const char* key) {
        const std::string v = raw(key);
        char* end = nullptr;
        const float f = std::strtof(v.c_str(), &end);
        // Written as !(f > 0) so that NaN, for which comparisons are false, is refused too. The
        // fallback of 1 keeps the value usable as a divisor in draw_text.
        if(v.empty() || *end || !(f > 0) || f > 64) return fail(key), 1.0f;
        return f;
    }
    uint32_t count(const char* key) {
        const std::string v = raw(key);
        char* end = nullptr;
        const unsigned long n = std::strtoul(v.c_str(), &end, 10);
        // Zero is refused because counts serve as divisors; the upper limit also keeps sums of two
        // counts, doubled in menu, within 32 bits.
        if(v.empty() || *end || n == 0 || n > 100000) return fail(key), 1u;
        return static_cast<uint32_t>(n);
    }
    // For rules that join several settings. It returns this condition alone, not ok(), so a caller
    // that also depends on earlier reads must ask ok() itself.
    bool require(bool condition, const char* what) {
        if(!condition) fail(what);
        return condition;
    }

private:
    std::string raw(const char* key) {
        const auto it = spec_.settings.find(key);
        if(it == spec_.settings.end()) return fail(key), std::string();
        return it->second;
    }
    // Keeps the first failure only: later ones leave the message alone. A missing key therefore
    // fails once in raw and again in the reader without harm.
    void fail(const char* key) {
        if(ok_) *error_ = "line " + std::to_string(spec_.line) + ": missing or bad " + key;
        ok_ = false;
    }
    const Spec& spec_;
    std::string* error_;
    bool ok_ = true;
};

// The dark column after the last glyph is not counted, which keeps centred text centred: three
// characters at sx = 2 take (18 - 1) * 2 = 34 pixels.
float text_width(const std::string& text, float sx) {
    return text.empty() ? 0 : (float(text.size()) * Font::kAdvance - 1) * sx;
}

// Draws `text` with its top left at (x0, y0), each font pixel sx by sy, in `color` times
// `level(x, y)`; a pixel is lit when the font pixel under its centre is.
void draw_text(Frame& f, const Font& font, const std::string& text, float x0, float y0, float sx, float sy, Rgb color,
               const std::function<float(int, int)>& level = nullptr) {
    const int x_end = int(std::ceil(x0 + text_width(text, sx)));
    const int y_end = int(std::ceil(y0 + Font::kHeight * sy));
    for(int y = int(std::floor(y0)); y < y_end; y++) {
        for(int x = int(std::floor(x0)); x < x_end; x++) {
            // Text may lie partly or wholly outside the frame; menu relies on this to slide its
            // items in and out.
            if(!f.inside(x, y)) continue;
            const float u = (x + 0.5f - x0) / sx, v = (y + 0.5f - y0) / sy;
            // Rounding x0 and y0 down can start at a pixel whose centre lies before the text: x0 =
            // 1.7 starts at x = 1, where u is negative. That must be dropped before the conversion
            // to size_t below.
            if(u < 0 || v < 0 || v >= Font::kHeight) continue;
            const size_t index = size_t(u) / Font::kAdvance;
            // Column 5 is the gap between glyphs. With x0 = 1 and sx = 2, pixel 14 has u = 6.75:
            // character 1, column 0.
            const int col = int(u) % Font::kAdvance;
            if(index >= text.size() || col >= Font::kWidth) continue;
            const auto* glyph = font.glyph(text[index]);
            if(!glyph || !(((*glyph)[size_t(v)] >> (Font::kWidth - 1 - col)) & 1)) continue;
            // Lit pixels replace what was there and unlit ones leave it, so text can be laid over
            // a background.
            f.at(x, y) = scale(color, level ? level(x, y) : 1.0f);
        }
    }
}

// Every pixel from `shade(x, y)`.
void fill(Frame& f, const std::function<Rgb(int, int)>& shade) {
    for(uint32_t y = 0; y < f.height(); y++)
        for(uint32_t x = 0; x < f.width(); x++) f.at(int(x), int(y)) = shade(int(x), int(y));
}

// Distance from the centre with the frame's corners at about 1.41.
float oval_distance(const Frame& f, int x, int y) {
    // Dividing by the half sizes makes the distance 1 at the middle of each side, so equal
    // distances form an ellipse that fits the frame.
    const float hw = f.width() / 2.0f, hh = f.height() / 2.0f;
    return std::hypot((x + 0.5f - hw) / hw, (y + 0.5f - hh) / hh);
}

// What a kind's function works with. render sizes `out` to spec.frames before the call, so indices
// below that count are valid.
struct Job {
    const Spec& spec;
    const Font& font;
    Settings& s;
    std::vector<Frame>& out;
    // Progress from exactly 0 on the first frame to 1 on the last: five frames give 0, 0.25, 0.5,
    // 0.75, 1. A single frame counts as the end, which also avoids dividing by zero.
    float t(uint32_t i) const { return spec.frames > 1 ? float(i) / float(spec.frames - 1) : 1.0f; }
};

using Kind = void (*)(Job&);

// A white oval closes and opens again: over five frames the radius is 1.5, 0.75, 0, 0.75, 1.5.
// Starting at 1.5 rather than 1.41 keeps the corners white despite the soft edge, which is 1/8
// wide.
void iris(Job& j) {
    for(uint32_t i = 0; i < j.spec.frames; i++) {
        const float radius = std::fabs(1 - 2 * j.t(i)) * 1.5f;
        fill(j.out[i], [&](int x, int y) {
            return scale(kWhite, clamp01((radius - oval_distance(j.out[i], x, y)) * 8 + 0.5f));
        });
    }
}

// A band with an arrow-shaped front crosses to the right. At 64 x 32 the band is 76 wide and s
// runs from 0.375 to 74.625: lead starts at -1 with nothing lit, reaches 75 half-way with
// everything lit, and ends at 151, when the band's tail at 75 has passed the last pixel.
void wipe(Job& j) {
    const Rgb color = j.s.color("color");
    const float w = float(j.spec.width), h = float(j.spec.height);
    const float band = w + 12;
    for(uint32_t i = 0; i < j.spec.frames; i++) {
        const float lead = -1 + 2 * band * j.t(i);  // covers everything half-way
        fill(j.out[i], [&](int x, int y) {
            const float s = x + std::fabs(y + 0.5f - h / 2) * 0.75f;
            return s <= lead && s >= lead - band ? color : Rgb{};
        });
    }
}

void flash(Job& j) {
    const Rgb color = j.s.color("color");
    const uint32_t rise = j.s.count("rise");
    // The fall divides by frames - rise, so at least one frame must follow the rise.
    if(!j.s.require(rise < j.spec.frames, "rise")) return;
    const float hw = j.spec.width / 2.0f;
    for(uint32_t i = 0; i < j.spec.frames; i++) {
        // With rise = 2 and five frames b is 0.5, 1, 0.44, 0.11, 0: the peak falls on the last
        // rising frame and the last frame is black.
        const float b = i < rise ? float(i + 1) / float(rise)
                                 : std::pow(1 - float(i - rise + 1) / float(j.spec.frames - rise), 2.0f);
        // The sides dim faster than the middle: no difference at b = 1, about 0.7 of the middle at
        // b = 0.5.
        fill(j.out[i], [&](int x, int) { return scale(color, b * (1 - (1 - b) * 0.6f * std::fabs(x + 0.5f - hw) / hw)); });
    }
}

void burst(Job& j) {
    const Rgb color = j.s.color("color");
    const uint32_t rise = j.s.count("rise");
    if(!j.s.require(rise < j.spec.frames, "rise")) return;
    for(uint32_t i = 0; i < j.spec.frames; i++) {
        Frame& f = j.out[i];
        if(i < rise) {
            // The disc reaches radius 1.5 on the last rising frame, past the corners, so the fade
            // below starts from a fully lit frame.
            const float r = float(i + 1) / float(rise) * 1.5f;
            fill(f, [&](int x, int y) { return scale(color, clamp01((r - oval_distance(f, x, y)) * 6 + 0.5f)); });
            continue;
        }
        // k starts at 0 but stays below 1, so the last frame keeps a little light: with four
        // fading frames k ends at 0.75 and body at 0.0625.
        const float k = float(i - rise) / float(j.spec.frames - rise);
        const float body = std::pow(1 - k, 2.0f), ring_r = k * 1.5f;
        fill(f, [&](int x, int y) {
            // A soft ring around ring_r, moving outwards while it weakens. Its sum with body can
            // pass 1, hence the clamp.
            const float ring = std::exp(-std::pow((oval_distance(f, x, y) - ring_r) * 6, 2.0f)) * 0.5f * (1 - k);
            return scale(color, clamp01(body + ring));
        });
    }
}

void scan(Job& j) {
    const Rgb color = j.s.color("color");
    for(uint32_t i = 0; i < j.spec.frames; i++) {
        // The line's centre runs from two rows above the frame to two rows below, so it enters and
        // leaves instead of appearing at full strength.
        const float yc = j.t(i) * (j.spec.height + 4.0f) - 2;
        const float fade = 1 - j.t(i) * 0.5f;
        fill(j.out[i], [&](int, int y) { return scale(color, std::exp(-std::pow((y + 0.5f - yc) / 1.5f, 2.0f)) * fade); });
    }
}

void reveal(Job& j) {
    const Rgb color = j.s.color("color");
    const std::string text = j.s.text("text");
    const float sx = j.s.number("sx"), sy = j.s.number("sy");
    // Whole-pixel origins keep glyph columns evenly wide when sx is whole. Text wider than the
    // frame gets a negative origin and is cut on both sides.
    const float x0 = std::round((j.spec.width - text_width(text, sx)) / 2);
    const float y0 = std::round((j.spec.height - Font::kHeight * sy) / 2);
    for(uint32_t i = 0; i < j.spec.frames; i++) {
        // The edge crosses in the first 70% of the frames; then the logo stands.
        const float edge = std::min(1.0f, (i + 1) / (j.spec.frames * 0.7f)) * (j.spec.width + 3.0f);
        draw_text(j.out[i], j.font, text, x0, y0, sx, sy, color, [&](int x, int) {
            return x >= edge ? 0.0f : 1.0f;
        });
        // Whitens the text in the three columns behind the edge; black pixels are left alone. The
        // edge stops at width + 3, where this range begins at width and is empty, so the finished
        // logo has no highlight.
        for(uint32_t y = 0; y < j.spec.height; y++)
            for(int x = std::max(0, int(edge) - 3); x < int(edge) && x < int(j.spec.width); x++) {
                Rgb& p = j.out[i].at(x, int(y));
                if(p.r + p.g + p.b > 0) p = mix(p, kWhite, 0.6f);
            }
    }
}

// The dot that pulses at the right of a small label.
void pulse_dot(Frame& f, float cx, float cy, Rgb color, float level) {
    // fill visits the whole frame, so pixels outside the dot must return their present colour.
    // Inside, the brighter value of each channel wins, and a dim dot does not darken text beneath
    // it.
    fill(f, [&](int x, int y) {
        const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
        const Rgb here = f.at(x, y);
        if(d >= 2.6f) return here;
        const Rgb dot = scale(color, level);
        return Rgb{std::max(here.r, dot.r), std::max(here.g, dot.g), std::max(here.b, dot.b)};
    });
}

void pulse(Job& j) {
    const Rgb color = j.s.color("color");
    const std::string text = j.s.text("text");
    const float sx = j.s.number("sx"), sy = j.s.number("sy");
    for(uint32_t i = 0; i < j.spec.frames; i++) {
        draw_text(j.out[i], j.font, text, 1, 0, sx, sy, color);
        // Divides by the frame count, not by one less, so the last frame leads into the first
        // without repeating it: four frames give 1, 0.675, 0.35, 0.675.
        const float level = 0.35f + 0.65f * (0.5f + 0.5f * std::cos(2 * kPi * float(i) / float(j.spec.frames)));
        pulse_dot(j.out[i], j.spec.width - 6.0f, j.spec.height / 2.0f, color, level);
    }
}

// Three 2 x 2 dots after a big label, lit one more every quarter of the loop.
void label_dots(Frame& f, float x0, Rgb color, const float level[3]) {
    for(int k = 0; k < 3; k++)
        for(int dy = 0; dy < 2; dy++)
            for(int dx = 0; dx < 2; dx++) {
                // Dots start six pixels apart and fill the second and third rows from the bottom,
                // leaving the last row free.
                const int x = int(x0) + k * 6 + dx, y = int(f.height()) - 3 + dy;
                if(f.inside(x, y)) f.at(x, y) = scale(color, level[k]);
            }
}

void dots(Job& j) {
    const Rgb color = j.s.color("color");
    const std::string text = j.s.text("text");
    const float sx = j.s.number("sx"), sy = j.s.number("sy");
    // Left margin of 1, the text, then a gap of 4. morph computes the same value so that its dots
    // start where these are.
    const float after = 1 + text_width(text, sx) + 4;
    for(uint32_t i = 0; i < j.spec.frames; i++) {
        draw_text(j.out[i], j.font, text, 1, 0, sx, sy, color);
        // Eight frames give 0, 0, 1, 1, 2, 2, 3, 3: the loop opens with all three dots dim.
        const uint32_t lit = i * 4 / j.spec.frames;
        const float level[3] = {lit > 0 ? 1.0f : 0.25f, lit > 1 ? 1.0f : 0.25f, lit > 2 ? 1.0f : 0.25f};
        label_dots(j.out[i], after, color, level);
    }
}

// From the big label's first frame to the small label's first frame, whose dot sits where the
// small label (40 pixels wide, the width the indicator shrinks to) has it.
constexpr float kSmallLabelWidth = 40;

// The ends must match the neighbouring animations: at t = 0 the dots have the 0.25 that dots gives
// unlit ones, and at t = 1 the round dot has the full level with which pulse starts. Changing a
// level or position there means changing it here.
void morph(Job& j) {
    const Rgb color = j.s.color("color");
    const std::string text = j.s.text("text");
    const float sx = j.s.number("sx"), sx2 = j.s.number("sx2"), sy = j.s.number("sy");
    const float after = 1 + text_width(text, sx) + 4;
    for(uint32_t i = 0; i < j.spec.frames; i++) {
        const float t = ease(j.t(i));
        draw_text(j.out[i], j.font, text, 1, 0, sx + (sx2 - sx) * t, sy, color);
        const float dim = 0.25f * (1 - t);
        const float level[3] = {dim, dim, dim};
        label_dots(j.out[i], after, color, level);
        pulse_dot(j.out[i], kSmallLabelWidth - 6.0f, j.spec.height / 2.0f, color, t);
    }
}

void menu(Job& j) {
    const Rgb color = j.s.color("color");
    const std::string items[2] = {j.s.text("text"), j.s.text("text2")};
    const uint32_t idle = j.s.count("idle"), trans = j.s.count("trans");
    // The frame indices below run up to 2 * (idle + trans) - 1, so this equality keeps them inside
    // `out`. For idle = 40 and trans = 5 the list must ask for 90 frames.
    if(!j.s.ok() || !j.s.require(2 * (idle + trans) == j.spec.frames, "frame count (2 x (idle + trans))")) return;
    const float h = float(j.spec.height), y0 = 3;
    auto item_x = [&](int c) { return std::round((j.spec.width - text_width(items[c], 1)) / 2); };
    auto underline = [&](Frame& f, int c, float level) {
        for(int x = int(item_x(c)); x < int(item_x(c) + text_width(items[c], 1)); x++)
            if(f.inside(x, 13)) f.at(x, 13) = scale(color, level);
    };
    for(int c = 0; c < 2; c++) {
        // One half of the loop per item: it rests for idle frames, then gives way to the other for
        // trans frames.
        const uint32_t first = uint32_t(c) * (idle + trans);
        for(uint32_t k = 0; k < idle; k++) {
            Frame& f = j.out[first + k];
            draw_text(f, j.font, items[c], item_x(c), y0, 1, 1, color);
            underline(f, c, 0.3f + 0.7f * (0.5f + 0.5f * std::cos(2 * kPi * float(k) / float(idle))));
        }
        // Item 0 leaves upwards for item 1, item 1 downwards for item 0.
        const float dir = c == 0 ? -1.0f : 1.0f;
        for(uint32_t k = 0; k < trans; k++) {
            Frame& f = j.out[first + idle + k];
            // k + 1 makes the last moving frame land exactly on the resting position. At height 16
            // item 0 goes from row 3 to -13 while item 1 comes from 19 to 3.
            const float t = ease(float(k + 1) / float(trans));
            draw_text(f, j.font, items[c], item_x(c), y0 + dir * h * t, 1, 1, color);
            draw_text(f, j.font, items[1 - c], item_x(1 - c), y0 - dir * h * (1 - t), 1, 1, color);
        }
    }
}

void overview_frame(Job& j) {
    const Rgb color = j.s.color("color");
    const int w = int(j.spec.width), h = int(j.spec.height);
    for(uint32_t i = 0; i < j.spec.frames; i++) {
        Frame& f = j.out[i];
        const float t = ease(j.t(i));
        // The two middle columns grow from the centre both ways: at height 16 and t = 0.5, half is
        // 4 and rows 4 to 11 are lit.
        const float half = t * h / 2;
        for(int y = 0; y < h; y++)
            if(std::fabs(y + 0.5f - h / 2.0f) < half) f.at(w / 2 - 1, y) = f.at(w / 2, y) = color;
        const Rgb corner = scale(color, t);
        // Each corner gets two arms of three pixels that share the corner pixel, brightening as
        // the middle line grows.
        for(int k = 0; k < 3; k++) {
            f.at(k, 0) = f.at(0, k) = f.at(w - 1 - k, 0) = f.at(w - 1, k) = corner;
            f.at(k, h - 1) = f.at(0, h - 1 - k) = f.at(w - 1 - k, h - 1) = f.at(w - 1, h - 1 - k) = corner;
        }
    }
}

void bar(Job& j) {
    const Rgb color = j.s.color("color");
    const float w = float(j.spec.width);
    for(uint32_t i = 0; i < j.spec.frames; i++) {
        // The highlight starts and ends eight pixels outside the bar, where its glow on the bar is
        // almost nothing, so a repeat shows no jump.
        const float glint = -8 + (w + 16) * j.t(i);
        fill(j.out[i], [&](int x, int) {
            const float shine = std::exp(-std::pow((x - glint) / 3, 2.0f)) * 0.7f;
            // The rightmost column stays at least half white, marking the bar's end.
            return mix(scale(color, 0.8f), kWhite, x == int(w) - 1 ? std::max(shine, 0.5f) : shine);
        });
    }
}

void prompt(Job& j) {
    const Rgb color = j.s.color("color");
    const std::string title = j.s.text("text"), hint = j.s.text("text2");
    const uint32_t loop = j.s.count("loop"), press = j.s.count("press");
    // The hint's pulse takes 60 frames, so a loop of whole pulses can repeat without a jump. The
    // sum makes the press frames follow directly after the loop.
    if(!j.s.ok() || !j.s.require(loop + press == j.spec.frames && loop % 60 == 0, "loop and press")) return;
    auto centre = [&](const std::string& s) { return std::round((j.spec.width - text_width(s, 1)) / 2); };
    for(uint32_t i = 0; i < j.spec.frames; i++) {
        float hint_level, title_white, shift;
        if(i < loop) {
            hint_level = 0.35f + 0.65f * (0.5f + 0.5f * std::cos(2 * kPi * float(i % 60) / 60));
            title_white = 0;
            shift = 0;
        } else {
            // Runs from 1 / press to 1. With press = 6 it reaches 0.5 on the third frame, when
            // both lines drop by one pixel.
            const float p = float(i - loop + 1) / float(press);
            hint_level = 1;
            title_white = 0.3f * p;
            shift = p >= 0.5f ? 1 : 0;
        }
        draw_text(j.out[i], j.font, title, centre(title), shift, 1, 1, mix(color, kWhite, title_white));
        draw_text(j.out[i], j.font, hint, centre(hint), 8 + shift, 1, 1, scale(kWhite, hint_level));
    }
}

void hazard(Job& j) {
    const Rgb color = j.s.color("color");
    const std::string text = j.s.text("text");
    const int w = int(j.spec.width), h = int(j.spec.height);
    for(uint32_t i = 0; i < j.spec.frames; i++) {
        Frame& f = j.out[i];
        // Stripes four pixels on and four off in the two top and two bottom rows. Adding i moves
        // them left one pixel a frame; the picture repeats after eight frames.
        for(int y : {0, 1, h - 2, h - 1})
            for(int x = 0; x < w; x++)
                if((x + y + int(i)) % 8 < 4) f.at(x, y) = color;
        draw_text(f, j.font, text, std::round((w - text_width(text, 1)) / 2), std::floor((h - Font::kHeight) / 2.0f), 1, 1,
                  kWhite);
    }
}

void pattern(Job& j) {
    const Rgb bars[8] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0.25f, 0.25f, 0.25f}};
    const int w = int(j.spec.width), h = int(j.spec.height);
    for(uint32_t i = 0; i < j.spec.frames; i++) {
        Frame& f = j.out[i];
        // Eight equal bars moving left one pixel a frame. The remainder stays below w, so the
        // index stays at most 7: at w = 64, x = 63 in frame 0 gives 504 / 64 = 7.
        fill(f, [&](int x, int) { return bars[((x + int(i)) % w) * 8 / w]; });
        // Pads the frame number with zeros: frame 7 becomes "1007", then "007". From frame 1000
        // the thousands digit is lost, so 1234 shows as "234".
        const std::string n = std::to_string(1000 + i).substr(1);
        const float x0 = float(w) - text_width(n, 1) - 1;
        // Clears a black box behind the number, which must happen after the bars and before the
        // text.
        for(int y = 3; y < h - 3; y++)
            for(int x = int(x0) - 1; x < w; x++) f.at(x, y) = Rgb{};
        draw_text(f, j.font, n, x0, 4, 1, 1, kWhite);
    }
}

// The words a list may use as a kind; a new kind needs its function and an entry here. The word
// can differ from the function's name, as "frame" does.
const std::map<std::string, Kind>& kinds() {
    static const std::map<std::string, Kind> table = {
        {"iris", iris},     {"wipe", wipe},   {"flash", flash},   {"burst", burst},   {"scan", scan},
        {"reveal", reveal}, {"pulse", pulse}, {"dots", dots},     {"morph", morph},   {"menu", menu},
        {"frame", overview_frame}, {"bar", bar}, {"prompt", prompt}, {"hazard", hazard}, {"pattern", pattern},
    };
    return table;
}

// Lowest byte first, whatever the machine's own order: 25 is written as 19 00 00 00 in hex.
void put32(std::string& out, uint32_t v) {
    for(int i = 0; i < 4; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Clamping comes first because a value above 1 would wrap in the byte. Rounding is to nearest, so
// 0.5 gives 127.5 and then 128.
uint8_t byte_of(float v) {
    return static_cast<uint8_t>(std::lround(clamp01(v) * 255));
}

}  // namespace

// Adds to the glyphs already held; a later line for the same character replaces the earlier one.
// On failure the lines before the bad one stay loaded.
bool Font::load(const std::string& text, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while(std::getline(in, line)) {
        number++;
        if(line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, row;
        fields >> name;
        std::array<uint8_t, kHeight> rows{};
        int count = 0;
        // The space is named SP because white space separates the fields.
        bool ok = name.size() == 1 || name == "SP";
        while(ok && fields >> row) {
            // The count is tested before a row is stored, so an eighth row is refused instead of
            // written past the array.
            ok = count < kHeight && row.size() == kWidth && row.find_first_not_of("#.") == std::string::npos;
            if(!ok) break;
            for(int c = 0; c < kWidth; c++)
                if(row[size_t(c)] == '#') rows[size_t(count)] |= uint8_t(1u << (kWidth - 1 - c));
            count++;
        }
        if(!ok || count != kHeight) {
            *error = "font line " + std::to_string(number) + ": a name and seven rows of five '#' or '.'";
            return false;
        }
        glyphs_[name == "SP" ? ' ' : name[0]] = rows;
    }
    return true;
}

// The pointer leads into this font's own map, so it must not outlive the font. For a missing
// character draw_text leaves a blank of normal width.
const std::array<uint8_t, Font::kHeight>* Font::glyph(char c) const {
    const auto it = glyphs_.find(c);
    return it == glyphs_.end() ? nullptr : &it->second;
}

bool parse_list(const std::string& text, std::vector<Spec>* specs, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while(std::getline(in, line)) {
        number++;
        if(line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
        std::istringstream fields(line);
        Spec spec;
        // Blank and comment lines are counted too, so messages give the line's place in the whole
        // list.
        spec.line = number;
        fields >> spec.path >> spec.kind >> spec.width >> spec.height >> spec.fps >> spec.frames;
        // The path is joined to the output directory later, where an absolute path would replace
        // that directory and ".." could climb out of it. The test is for the two dots anywhere, so
        // "a..b" is refused as well.
        const bool sane = !fields.fail() && spec.path.find("..") == std::string::npos && spec.path[0] != '/' &&
                          spec.width > 0 && spec.height > 0 && spec.frames > 0 && spec.fps <= 100;
        std::string setting;
        bool settings_ok = true;
        while(fields >> setting) {
            const size_t eq = setting.find('=');
            settings_ok = settings_ok && eq != std::string::npos && eq > 0;
            // Splits at the first '=', so a value may contain more of them or be empty. A repeated
            // key keeps its last value.
            if(settings_ok) spec.settings[setting.substr(0, eq)] = setting.substr(eq + 1);
        }
        if(!sane || !settings_ok) {
            *error = "line " + std::to_string(number) +
                     ": path kind width height fps (0..100) frames, then key=value settings";
            return false;
        }
        specs->push_back(std::move(spec));
    }
    return true;
}

bool render(const Spec& spec, const Font& font, std::vector<Frame>* frames, std::string* error) {
    // Looked up before the frames are touched: an unknown kind leaves the caller's vector as it
    // was.
    const auto it = kinds().find(spec.kind);
    if(it == kinds().end()) {
        *error = "line " + std::to_string(spec.line) + ": unknown kind " + spec.kind;
        return false;
    }
    // Starts from black frames, which kinds such as hazard and dots need because they draw only
    // some pixels.
    frames->assign(spec.frames, Frame(spec.width, spec.height));
    Settings settings(spec, error);
    Job job{spec, font, settings, *frames};
    it->second(job);
    // On false the frames may hold a partial drawing.
    return settings.ok();
}

// Expects frames of the description's size, as render makes them: the header takes width and
// height from spec, the pixels from the frames. Two frames of 3 x 2 give 28 + 36 = 64 bytes.
std::string encode(const Spec& spec, const std::vector<Frame>& frames) {
    std::string out;
    out.reserve(kHeaderBytes + frames.size() * spec.width * spec.height * 3);
    // Seven words of four bytes make up kHeaderBytes; a word added here must be counted there.
    for(uint32_t v : {kMagic, kFormatVersion, spec.fps, 3u, spec.width, spec.height, uint32_t(frames.size())}) put32(out, v);
    for(const Frame& f : frames)
        for(uint32_t y = 0; y < f.height(); y++)
            for(uint32_t x = 0; x < f.width(); x++) {
                const Rgb& p = f.at(int(x), int(y));
                out.push_back(static_cast<char>(byte_of(p.b)));
                out.push_back(static_cast<char>(byte_of(p.g)));
                out.push_back(static_cast<char>(byte_of(p.r)));
            }
    return out;
}

}  // namespace anim_gen
