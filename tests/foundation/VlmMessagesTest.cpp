// The error vocabulary: every named code has its text and every text its name.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/foundation/VlmMessages.h"

TEST(VlmMessages, EveryEngineCodeHasItsTextAndEveryTextItsName) {
  std::set<int> named;
  for (const TVlmMessageRow &row : VlmEngineCodeRows()) {
    SCOPED_TRACE(row.Name);
    EXPECT_TRUE(named.insert(row.Code).second) << "code named twice";
    EXPECT_EQ(std::string(row.Name).rfind("vec", 0), 0u);
    EXPECT_GE(row.Code, 1);
    EXPECT_LE(row.Code, kVlmMaxEngineCode);
    EXPECT_NE(std::string(row.Text), "");
    EXPECT_EQ(VlmMessageText(row.Code), row.Text);
  }
  for (int code = 1; code <= kVlmMaxEngineCode; ++code)
    EXPECT_EQ(!VlmMessageText(code).empty(), named.count(code) == 1) << code;
}

TEST(VlmMessages, EveryFlatResultHasItsTextAndEveryTextItsName) {
  std::set<int> named;
  for (const TVlmMessageRow &row : VlmFlatResultRows()) {
    SCOPED_TRACE(row.Name);
    EXPECT_TRUE(named.insert(row.Code).second) << "result named twice";
    EXPECT_EQ(std::string(row.Name).rfind("vrc", 0), 0u);
    EXPECT_NE(std::string(row.Text), "");
    EXPECT_EQ(VlmResultText(row.Code), row.Text);
  }
  // A result without a row reads as the first row, "Unknown error".
  for (int result = -300; result <= 1; ++result)
    if (named.count(result) == 0) {
      EXPECT_EQ(VlmResultText(static_cast<int16_t>(result)), "Unknown error") << result;
    }
}
