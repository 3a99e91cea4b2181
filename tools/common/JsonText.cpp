/*
 * Quotes a byte string as a JSON string literal one byte at a time, so UTF-8 sequences pass
 * through unchanged while quote, backslash and control bytes are escaped.
 */
#include "JsonText.h"

std::string JsonString(std::string_view Utf8) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string s = "\"";
  s.reserve(Utf8.size() + 2);
  for (const char ch : Utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"':
      s += "\\\"";
      break;
    case '\\':
      s += "\\\\";
      break;
    case '\n':
      s += "\\n";
      break;
    case '\r':
      s += "\\r";
      break;
    case '\t':
      s += "\\t";
      break;
    case '\b':
      s += "\\b";
      break;
    case '\f':
      s += "\\f";
      break;
    default:
      if (c < 0x20 || c == 0x7F) {
        s += "\\u00";
        s += hex[c >> 4];
        s += hex[c & 15];
      } else {
        s += ch;
      }
    }
  }
  return s + "\"";
}
