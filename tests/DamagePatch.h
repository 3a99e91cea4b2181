// Byte patches of a good file, the damage fixtures' format: one patch a line,
//   "name: OFFSET=VALUE[/8] ... [truncate=N]"
// (decimal or 0x offsets and values; a value is a little-endian 32-bit word
// unless "/8" makes it 64-bit; a word that would reach past the end is left
// out). Lines that are empty or start with '#' are comments.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/lxMemory.h"

// Bytes with the patch of one fixture line applied.
inline std::string ApplyDamagePatch(std::string Bytes, const std::string &Line) {
  std::istringstream in(Line.substr(Line.find(':') + 1));
  std::string item;
  while (in >> item) {
    auto eq = item.find('=');
    std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "truncate") {
      Bytes.resize(std::stoul(value));
      continue;
    }
    size_t offset = std::stoul(key, nullptr, 0);
    bool wide = value.size() > 2 && value.substr(value.size() - 2) == "/8";
    int64_t v = std::stoll(wide ? value.substr(0, value.size() - 2) : value, nullptr, 0);
    TLxMemory m(static_cast<void *>(Bytes.data()), Bytes.size());
    if (wide && offset + 8 <= Bytes.size())
      m.WriteInt64(offset, v);
    else if (!wide && offset + 4 <= Bytes.size())
      m.WriteInt32(offset, static_cast<int32_t>(v));
  }
  return Bytes;
}

// The patch lines of a fixture file (comments left out).
inline std::vector<std::string> DamagePatchLines(const std::string &Path) {
  std::ifstream in(Path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#')
      lines.push_back(line);
  return lines;
}

// The name of a patch line (the text before the colon).
inline std::string DamagePatchName(const std::string &Line) { return Line.substr(0, Line.find(':')); }
