/*
 * Renders a sound text line by line into 16-bit samples. `render` turns each sounding or silent
 * line into a `Piece`, checks its ranges, and has `render_piece` append the samples at the current
 * rate; `encode` later lays them out as bytes. The checks come first because `render_piece` relies
 * on them to stay within the sample range. The first fault ends the run with its line number.
 */
#include "sound_gen.h"

#include <cmath>
#include <sstream>

namespace sound_gen {

namespace {

// At 44642 Hz this is about 223 samples.
constexpr double kFadeMs = 5.0;

// `from` and `to` have the same length. Both stay empty for silence, which also keeps level 0.
struct Piece {
    double ms = 0;
    double level = 0;
    std::vector<double> from, to;  // frequencies at the start and end, one per sine
};

bool fail(std::string* error, size_t line, const std::string& what) {
    *error = "line " + std::to_string(line) + ": " + what;
    return false;
}

// Appends to `out`, with the length rounded to the nearest sample: 500 ms at 44642 Hz gives 22321.
void render_piece(const Piece& p, uint32_t rate, std::vector<int16_t>* out) {
    const size_t count = static_cast<size_t>(std::llround(p.ms * rate / 1000.0));
    // The quarter limit keeps rise and fall apart in short pieces: 10 ms has 446 samples, so each
    // fade takes 111.5.
    const double fade = std::min(kFadeMs * rate / 1000.0, count / 4.0);
    std::vector<double> phase(p.from.size(), 0.0);
    for(size_t i = 0; i < count; i++) {
        double value = 0;
        // Runs from 0 at the first sample to 1 at the last. A single sample would divide by zero.
        const double t = count > 1 ? static_cast<double>(i) / (count - 1) : 0.0;
        for(size_t k = 0; k < p.from.size(); k++) {
            const double f = p.from[k] + (p.to[k] - p.from[k]) * t;
            // The phase is summed step by step, so a changing frequency bends the wave without a
            // jump. It advances after use, which makes the first sample sin(0).
            value += std::sin(phase[k]);
            phase[k] += 2 * M_PI * f / rate;
        }
        // The mean of the sines stays within -1 to 1, so a chord is no louder than its level.
        // Silence has none to divide by.
        if(!p.from.empty()) value /= static_cast<double>(p.from.size());
        double gain = 1.0;
        // Half a cosine wave: gain 0 at i = 0, 0.5 halfway and 1 at the end of the fade. The next
        // line mirrors it from the last sample.
        if(fade > 0 && i < fade) gain = 0.5 - 0.5 * std::cos(M_PI * i / fade);
        if(fade > 0 && count - 1 - i < fade) gain = std::min(gain, 0.5 - 0.5 * std::cos(M_PI * (count - 1 - i) / fade));
        out->push_back(static_cast<int16_t>(std::lround(value * gain * p.level * 32767.0)));
    }
}

bool level_ok(double level) {
    return level >= 0.0 && level <= 1.0;
}

}  // namespace

// Clears `samples` first. After a fault they may still hold the pieces of earlier lines.
bool render(const std::string& source, std::vector<int16_t>* samples, std::string* error) {
    samples->clear();
    uint32_t rate = kDefaultRate;
    std::istringstream lines(source);
    std::string text;
    size_t number = 0;
    while(std::getline(lines, text)) {
        // Counted before blank and comment lines are skipped, so messages match the line numbers
        // of the source.
        number++;
        if(const size_t hash = text.find('#'); hash != std::string::npos) text.resize(hash);
        std::istringstream words(text);
        std::string word;
        if(!(words >> word)) continue;
        Piece piece;
        if(word == "rate") {
            double value = 0;
            if(!(words >> value) || value < 8000 || value > 192000) return fail(error, number, "rate 8000 to 192000");
            // All samples share one rate, so it cannot change once something is rendered.
            if(!samples->empty()) return fail(error, number, "rate comes before any sound");
            rate = static_cast<uint32_t>(value);
        } else if(word == "tone") {
            double f = 0;
            if(!(words >> f >> piece.ms >> piece.level)) return fail(error, number, "tone <Hz> <ms> <level>");
            // Equal ends make the glide in `render_piece` a constant frequency.
            piece.from = piece.to = {f};
        } else if(word == "sweep") {
            double a = 0, b = 0;
            if(!(words >> a >> b >> piece.ms >> piece.level))
                return fail(error, number, "sweep <from Hz> <to Hz> <ms> <level>");
            piece.from = {a};
            piece.to = {b};
        } else if(word == "chord") {
            if(!(words >> piece.ms >> piece.level)) return fail(error, number, "chord <ms> <level> <Hz>...");
            double f = 0;
            while(words >> f) piece.from.push_back(f);
            if(piece.from.empty()) return fail(error, number, "chord needs a frequency");
            piece.to = piece.from;
        } else if(word == "silence") {
            if(!(words >> piece.ms)) return fail(error, number, "silence <ms>");
        } else {
            return fail(error, number, "unknown word \"" + word + "\"");
        }
        // A rate line makes no piece, and its zero duration would fail the checks below.
        if(word == "rate") continue;
        std::string rest;
        if(words >> rest) return fail(error, number, "unexpected \"" + rest + "\"");
        if(piece.ms <= 0 || piece.ms > 60000) return fail(error, number, "duration 0 to 60000 ms");
        if(!level_ok(piece.level)) return fail(error, number, "level 0 to 1");
        // Half the rate is the highest frequency that samples can carry: at 44642 Hz, 30000 is
        // refused because it is above 22321. Checking both ends covers the frequencies between
        // them, as the glide is linear.
        for(double f : piece.from)
            if(f <= 0 || f >= rate / 2.0) return fail(error, number, "frequency above 0 and below half the rate");
        for(double f : piece.to)
            if(f <= 0 || f >= rate / 2.0) return fail(error, number, "frequency above 0 and below half the rate");
        render_piece(piece, rate, samples);
    }
    // Reached with comments or rate lines alone; the number is then that of the last line read.
    if(samples->empty()) return fail(error, number, "no sound");
    return true;
}

// Low byte first on any host: -2 is 0xFFFE and becomes FE, FF.
std::string encode(const std::vector<int16_t>& samples) {
    std::string bytes;
    bytes.reserve(samples.size() * 2);
    for(int16_t s : samples) {
        const auto u = static_cast<uint16_t>(s);
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

}  // namespace sound_gen
