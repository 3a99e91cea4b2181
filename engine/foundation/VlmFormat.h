// VlmFormat: the engine's message formatter.
//
// Message texts carry the placeholders %s (a string), %d (an integer) and
// %.Nd (an integer padded with zeros to N digits); "%%" is a literal percent
// sign. Arguments are typed values, so a text whose placeholders do not match
// its arguments is detected and reported instead of reading garbage. Numbers
// are written without regard to the process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One argument of a message: an integer or a UTF-8 string.
class TVlmFormatArg {
public:
  TVlmFormatArg(int v) : FValue(int64_t{v}) {}
  TVlmFormatArg(long v) : FValue(int64_t{v}) {}
  TVlmFormatArg(long long v) : FValue(int64_t{v}) {}
  TVlmFormatArg(unsigned v) : FValue(int64_t{v}) {}
  TVlmFormatArg(unsigned long v) : FValue(static_cast<int64_t>(v)) {}
  TVlmFormatArg(unsigned long long v) : FValue(static_cast<int64_t>(v)) {}
  TVlmFormatArg(short v) : FValue(int64_t{v}) {}
  TVlmFormatArg(const char *v) : FValue(std::string(v ? v : "")) {}
  TVlmFormatArg(std::string v) : FValue(std::move(v)) {}
  TVlmFormatArg(std::string_view v) : FValue(std::string(v)) {}

  bool IsInteger() const { return std::holds_alternative<int64_t>(FValue); }
  int64_t AsInteger() const { return std::get<int64_t>(FValue); }
  const std::string &AsString() const { return std::get<std::string>(FValue); }

private:
  std::variant<int64_t, std::string> FValue;
};

using TVlmArgs = std::vector<TVlmFormatArg>;

// Formats Fmt with Args into Out. Returns false (Out unspecified) when a
// placeholder has no argument, an argument has the wrong kind, or the text
// holds an unknown conversion. Surplus arguments are ignored.
[[nodiscard]] bool VlmTryFormat(std::string_view Fmt, const TVlmArgs &Args, std::string &Out);

// Formats Fmt with Args; raises EConvertError when VlmTryFormat fails.
std::string VlmFormat(std::string_view Fmt, const TVlmArgs &Args);

// Locale-independent decimal text of an integer.
std::string VlmIntToStr(int64_t Value);
