/*
 * Splits one fuzzing input into named files and joins named files back into one input. The split
 * scans line starts for headers and cuts the text there. It also drops the line break that comes
 * before each header, which the join writes back. A separate check aborts the process when a
 * harness leaves a page manager with pinned pages or open storages.
 */
#include "fuzz/FuzzBundle.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/storage/VlmPageMan.h"

namespace {

constexpr std::string_view kHeader = "#VLMFILE:";
constexpr size_t kMaxName = 64;
constexpr size_t kMaxFiles = 16;

bool IsNameChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '!' || C == '.' ||
         C == '_' || C == '-';
}

// The name of a header at Pos (at a line start), or "" when there is none.
std::string HeaderAt(std::string_view Text, size_t Pos, size_t &End) {
  if (Text.substr(Pos, kHeader.size()) != kHeader)
    return {};
  size_t i = Pos + kHeader.size();
  size_t start = i;
  // Scanning stops one character past the 64-character limit, so the check below can see a name
  // that is too long.
  while (i < Text.size() && i - start <= kMaxName && IsNameChar(Text[i]))
    ++i;
  // The name must be non-empty, at most 64 characters and ended by a line break. A header on the
  // text's last line with no break is not a header.
  if (i == start || i - start > kMaxName || i >= Text.size() || Text[i] != '\n')
    return {};
  End = i + 1;
  return std::string(Text.substr(start, i - start));
}

} // namespace

TVlmFuzzFiles VlmFuzzSplitBundle(const uint8_t *Data, size_t Size, const std::string &DefaultName) {
  std::string_view text(reinterpret_cast<const char *>(Data), Size);
  TVlmFuzzFiles files;
  std::string name = DefaultName;
  bool isDefault = true;
  size_t partStart = 0;
  // Only an empty default part is skipped. An empty named part, like a header followed at once by
  // another header, is kept.
  auto add = [&](size_t End) {
    if (!(isDefault && End == partStart))
      files.emplace_back(name, std::string(text.substr(partStart, End - partStart)));
  };
  // The loop keeps one place free for the final add. Once 15 parts exist, the rest of the text
  // goes into the last part, headers included.
  for (size_t pos = 0; pos < text.size() && files.size() + 1 < kMaxFiles;) {
    size_t end = 0;
    std::string header = HeaderAt(text, pos, end);
    if (header.empty()) {
      size_t next = text.find('\n', pos);
      // Headers count only at line starts, so the scan skips to the byte after the next line
      // break.
      pos = next == std::string_view::npos ? text.size() : next + 1;
      continue;
    }
    // The line break before a header belongs to the header.
    add(pos > partStart ? pos - 1 : pos);
    name = header;
    isDefault = false;
    partStart = end;
    pos = end;
  }
  add(text.size());
  return files;
}

std::string VlmFuzzJoinBundle(const TVlmFuzzFiles &Files) {
  std::string out;
  for (size_t i = 0; i < Files.size(); ++i) {
    if (i > 0)
      out += '\n';
    // Every file gets a header, the first one too, so a split gives the names back.
    out += std::string(kHeader) + Files[i].first + '\n' + Files[i].second;
  }
  return out;
}

void VlmFuzzRequireReleased(TVlmPageManager &PageManager, const char *What) {
  int32_t pinned = PageManager.PinnedPageCount();
  int32_t open = PageManager.StorageCount();
  if (pinned != 0 || open != 0) {
    std::fprintf(stderr, "%s left %d pinned pages and %d open storages\n", What, pinned, open);
    std::abort();
  }
}
