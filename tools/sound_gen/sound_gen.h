// Synthesised sounds for the firmware's ".snd" files: a short text of tones, sweeps and
// pauses becomes signed 16-bit little-endian mono samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sound_gen {

// What the audio interface plays per second: the firmware's clock tree gives 44,642 Hz.
constexpr uint32_t kDefaultRate = 44642;

// Parses a source and renders it. Lines (blank lines and text after '#' ignored):
//   rate <Hz>                                 the sample rate (before any sound)
//   tone <Hz> <ms> <level 0..1>               a sine tone
//   sweep <from Hz> <to Hz> <ms> <level 0..1> a sine gliding linearly in frequency
//   chord <ms> <level 0..1> <Hz> <Hz> ...     several sines at once, sharing the level
//   silence <ms>
// Every sounding piece rises and falls over 5 ms (or a quarter of it, if shorter), so no
// piece starts or ends with a click. False with a message naming the line on a fault.
bool render(const std::string& source, std::vector<int16_t>* samples, std::string* error);

// The samples as the bytes of a ".snd" file.
std::string encode(const std::vector<int16_t>& samples);

}  // namespace sound_gen
