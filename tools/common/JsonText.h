#pragma once
// JSON text for the tools' output.

#include <string>
#include <string_view>

// Utf8 as a JSON string, quotes included: '"' and '\' escaped, newline,
// carriage return, tab, backspace and form feed as their short escapes, every
// other control character (below 0x20, and DEL) as \u00XX; all other bytes,
// UTF-8 sequences included, pass through unchanged.
std::string JsonString(std::string_view Utf8);
