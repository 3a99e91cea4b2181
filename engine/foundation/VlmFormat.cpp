/*
 * Formats engine message texts from typed arguments. VlmTryFormat walks the format once, copying
 * plain characters and taking arguments in order for %s, %d and %.Nd. It reports a mismatch by
 * returning false, and VlmFormat turns that into EConvertError. Integers are written by
 * std::to_chars, independent of the locale.
 */
#include "engine/foundation/VlmFormat.h"

#include <charconv>

#include "engine/foundation/VlmCommon.h"

std::string VlmIntToStr(int64_t Value) {
  char buf[24];
  // 24 characters hold any int64, including the sign of the minimum value.
  auto res = std::to_chars(buf, buf + sizeof buf, Value);
  return std::string(buf, res.ptr);
}

namespace {

// Appends Value with at least Digits digits (sign not counted), zero padded.
void AppendPadded(std::string &Out, int64_t Value, int Digits) {
  std::string digits = VlmIntToStr(Value);
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) {
    digits.erase(0, 1);
    Out += '-';
  }
  // Zeros go after the sign, so -5 with %.3d gives "-005".
  if (static_cast<int>(digits.size()) < Digits)
    Out.append(static_cast<size_t>(Digits) - digits.size(), '0');
  Out += digits;
}

} // namespace

bool VlmTryFormat(std::string_view Fmt, const TVlmArgs &Args, std::string &Out) {
  Out.clear();
  size_t next = 0;
  for (size_t i = 0; i < Fmt.size(); ++i) {
    char c = Fmt[i];
    if (c != '%') {
      Out += c;
      continue;
    }
    if (++i >= Fmt.size())
      return false;
    if (Fmt[i] == '%') {
      Out += '%';
      continue;
    }
    int digits = 0;
    if (Fmt[i] == '.') {
      size_t start = ++i;
      // The width takes at most three digits; in "%.1234d" the fourth digit is not 'd', so the
      // format fails.
      while (i < Fmt.size() && Fmt[i] >= '0' && Fmt[i] <= '9' && i - start < 3)
        digits = digits * 10 + (Fmt[i++] - '0');
      if (i == start || i >= Fmt.size() || Fmt[i] != 'd')
        return false;
    }
    if (next >= Args.size())
      return false;
    const TVlmFormatArg &arg = Args[next++];
    switch (Fmt[i]) {
    case 's':
      if (arg.IsInteger())
        return false;
      Out += arg.AsString();
      break;
    case 'd':
      if (!arg.IsInteger())
        return false;
      AppendPadded(Out, arg.AsInteger(), digits);
      break;
    default:
      return false;
    }
  }
  return true;
}

std::string VlmFormat(std::string_view Fmt, const TVlmArgs &Args) {
  std::string out;
  if (!VlmTryFormat(Fmt, Args, out))
    throw EConvertError("Format '" + std::string(Fmt) + "' invalid or incompatible with argument");
  return out;
}
