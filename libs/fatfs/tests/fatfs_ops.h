// Operation scripts for the differential tests: one text line per library
// call, run against this library, against upstream FatFs (js-fatfs under
// Node.js) and against an in-memory model, each printing one result line
// per operation in the same format.
//
// Script lines (paths are hex-encoded UTF-8, relative to the volume root):
//   open SLOT MODE PATH | write SLOT LEN SEED | read SLOT LEN | seek SLOT OFS
//   trunc SLOT | sync SLOT | close SLOT | mkdir PATH | unlink PATH | stat PATH
//   opendir PATH | ls PATH | label TEXT | remount | free | tree
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ff.h"

namespace fattest {

using Script = std::vector<std::string>;
using Results = std::vector<std::string>;

std::string hex(const std::string& s);
std::string op_path(const char* op, const std::string& path);

// Bytes written by "write SLOT LEN SEED".
void ops_pattern(uint8_t* out, uint32_t len, uint32_t seed);
uint32_t ops_fnv(const uint8_t* p, size_t n);

// Mount `fs` as volume "0:" of the attached drive and run the script on it.
Results ops_run_library(FATFS* fs, const Script& script);

// Run with upstream FatFs on a copy of the image; nullopt when Node.js or
// js-fatfs is missing (the caller skips).
std::optional<Results> ops_run_oracle(const std::string& image, const Script& script);
// Raw oracle invocation (arguments after the module folder).
std::optional<std::string> oracle_call(const std::string& args);
bool oracle_available();

// A random script of `count` operations with a tree dump after every
// `batch`, and the results the model predicts ("*" matches any token).
struct Generated {
    Script script;
    Results expected;
};
Generated ops_generate(uint32_t seed, size_t count, size_t batch);

// Compare library results with the model's prediction; directory listings
// and trees are compared without regard to order. "" when they agree.
std::string ops_compare_model(const Results& got, const Results& expected);
// Exact comparison; "" when equal, else the first difference in context.
// With the model's prediction, contents it does not know may differ.
std::string ops_compare_exact(const Results& got, const Results& want, const Script& script,
                              const Results* model = nullptr);

} // namespace fattest
