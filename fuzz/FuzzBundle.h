// FuzzBundle: several named files in one fuzzing input, and the checks
// every harness makes after a run.
//
// A part starts at a line "#VLMFILE:name" (name: letters, digits and
// "!._-", at most 64 characters) and runs to the next such line; the bytes
// before the first header belong to the harness's default name. Mutations
// that damage a header only merge two parts, which is a valid input too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TVlmPageManager;

using TVlmFuzzFiles = std::vector<std::pair<std::string, std::string>>;

// The parts of Data; at most 16 files, an empty default part is left out.
TVlmFuzzFiles VlmFuzzSplitBundle(const uint8_t *Data, size_t Size, const std::string &DefaultName);
// The inverse: a bundle of Files (the first one under its header too).
std::string VlmFuzzJoinBundle(const TVlmFuzzFiles &Files);
// Aborts with a message naming What when PageManager still holds a pinned
// page or an open storage after a harness released everything.
void VlmFuzzRequireReleased(TVlmPageManager &PageManager, const char *What);
