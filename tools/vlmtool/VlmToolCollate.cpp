// vlmtool collate: sorts and filters lines under a collation.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "VlmToolCommands.h"
#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmCommon.h"
#include "platform/IcuText.h"

namespace {

int Usage() {
  std::fprintf(stderr, "Usage: vlmtool collate NAME [--like PATTERN] [--escape C]\n");
  return 2;
}

// "--like" and "--escape" take the next argument. When either comes last, or an unknown option
// appears, the result is a usage error. The first plain argument is NAME, and a second one is also
// a usage error.
int RunCollate(const std::vector<std::string> &Args) {
  std::string name, pattern;
  bool hasPattern = false, hasName = false;
  std::u16string escape;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string &a = Args[i];
    if (a == "--like" && i + 1 < Args.size()) {
      pattern = Args[++i];
      hasPattern = true;
    } else if (a == "--escape" && i + 1 < Args.size()) {
      escape = IcuUtf8ToUtf16(Args[++i]);
      // The escape must be exactly one UTF-16 code unit, so a character needing two units is
      // refused.
      if (escape.size() != 1)
        return Usage();
    } else if (!hasName && (a.empty() || a[0] != '-')) {
      name = a;
      hasName = true;
    } else {
      return Usage();
    }
  }
  if (!hasName)
    return Usage();
  uint32_t locale = 0;
  TStrCmpOptions options = 0;
  // ResolveCollation fills locale and comparison options from NAME; an unknown name exits with
  // status 2.
  if (!ResolveCollation(name, locale, options)) {
    std::fprintf(stderr, "%s\n", VlmEngineMessage(vecCollationUnknown, {name}).c_str());
    return 2;
  }
  const std::u16string pat = IcuUtf8ToUtf16(pattern);
  // Without --escape, kVlmNoEscape is passed to MatchStrW; the wildcards are always % and _.
  const int esc = escape.empty() ? kVlmNoEscape : escape[0];
  std::vector<std::u16string> lines;
  std::string line;
  while (std::getline(std::cin, line)) {
    // A trailing carriage return is dropped, so CRLF input filters and sorts like LF input.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    std::u16string w = IcuUtf8ToUtf16(line);
    if (hasPattern &&
        !MatchStrW(w.data(), w.size(), pat.data(), pat.size(), esc, u'%', u'_', options, locale))
      continue;
    lines.push_back(std::move(w));
  }
  // stable_sort keeps lines that compare equal under the collation in their input order.
  std::stable_sort(lines.begin(), lines.end(), [&](const std::u16string &A, const std::u16string &B) {
    return CompareStrW(A.data(), A.size(), B.data(), B.size(), options, locale) < 0;
  });
  for (const auto &l : lines)
    std::cout << IcuUtf16ToUtf8(l) << '\n';
  return 0;
}

const TVlmToolRegistration kCollate({"collate", "collate NAME [--like PATTERN] [--escape C]",
                                     "sort (and filter) UTF-8 lines of standard input under collation NAME",
                                     RunCollate});

} // namespace
