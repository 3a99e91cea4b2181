// The tools' JSON string writer: what must be escaped, and how, and that
// everything else (UTF-8 included) passes through byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "tools/common/JsonText.h"

namespace {

TEST(JsonTextTest, EscapesExactlyWhatJsonRequires) {
  using namespace std::string_literals;
  const struct {
    std::string In, Out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"("C:\\dir\\")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"\b\f", R"("\b\f")"},
      // Other control characters, the first and the last of them and DEL.
      {"\x01\x1f\x7f"s, R"("\u0001\u001f\u007f")"},
      {"nul\0end"s, R"("nul\u0000end")"},
      {"\x1b[0m", R"("\u001b[0m")"},
      // UTF-8 (two, three and four byte sequences) is left alone.
      {"Kőrösi ŽČ €𝄞", "\"Kőrösi ŽČ €𝄞\""},
      {"/ ' <>", R"("/ ' <>")"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(JsonString(c.In), c.Out) << "input: " << c.In;
}

} // namespace
