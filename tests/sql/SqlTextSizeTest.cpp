// What a large SQL text costs: the parser refuses a statement of more
// operands than it takes (engine error 187) instead of building a tree of
// hundreds of bytes per operand, so the memory of a 4 MB text stays near
// that of its text; deep nesting of every kind fails with an error, never
// with a stack overflow.
#include <gtest/gtest.h>

#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/foundation/VlmServices.h"
#include "engine/sql/VlmSqlParser.h"

namespace {

std::string Repeat(const std::string &Piece, size_t Count) {
  std::string s;
  s.reserve(Piece.size() * Count);
  for (size_t i = 0; i < Count; ++i)
    s += Piece;
  return s;
}

// The code and message of parsing Text, {0, ""} when it parses.
std::pair<int, std::string> ParseOutcome(const std::string &Text) {
  TSqlParser parser;
  parser.SetStatementText(Text);
  try {
    for (auto c = parser.ParseFirstStatement(nullptr); c; c = parser.ParseNextStatement(nullptr)) {
    }
  } catch (const EVlmEngine &e) {
    return {e.Code(), e.Message()};
  }
  return {0, ""};
}

long MaxRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(SqlTextSizeTest, LargeAndDeepTextsFailWithAnError) {
  const std::string tooMany = "More than 100000 operands in one statement";
  struct TCase {
    std::string Text;
    int Code;
    std::string Part; // of the message
  };
  const TCase cases[] = {
      {"SELECT 1" + Repeat("+1", 99990) + " FROM t", 0, ""},
      // the count is per statement
      {"SELECT 1" + Repeat("+1", 60000) + " FROM t; SELECT 1" + Repeat("+1", 60000) + " FROM t", 0, ""},
      {"SELECT 1" + Repeat("+1", 100000) + " FROM t", vecNotSupported, tooMany},
      {"SELECT * FROM t WHERE a IN (1" + Repeat(",1", 100000) + ")", vecNotSupported, tooMany},
      {"SELECT * FROM t WHERE " + Repeat("a = 1 OR ", 60000) + "a = 1", vecNotSupported, tooMany},
      {"SELECT " + Repeat("(", 100000) + "1" + Repeat(")", 100000) + " FROM t", vecNotSupported,
       "Nesting deeper"},
      {"SELECT * FROM t WHERE " + Repeat("(", 100000) + "a = 1" + Repeat(")", 100000), vecNotSupported,
       "Nesting deeper"},
      {"SELECT " + Repeat("ABS(", 100000) + "1" + Repeat(")", 100000) + " FROM t", vecNotSupported,
       "Nesting deeper"},
      {"SELECT " + Repeat("- ", 100000) + "1 FROM t", 56, ""},
      {"SELECT * FROM t WHERE " + Repeat("NOT ", 100000) + "a = 1", 56, ""},
  };
  for (const TCase &c : cases) {
    const auto [code, message] = ParseOutcome(c.Text);
    EXPECT_EQ(code, c.Code) << c.Text.substr(0, 60) << ": " << message;
    EXPECT_NE(message.find(c.Part), std::string::npos) << message;
  }
}

// Peak memory of parsing a 4 MB sum of 2,000,000 terms, measured in a child
// process (its own high-water mark): it took 1.8 GB when every term was
// parsed; refused at the operand limit it stays below 200 MB even under
// the address sanitizer.
TEST(SqlTextSizeTest, MemoryOfAHugeStatementIsBounded) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's shadow memory grows with every allocation: no bound to measure";
#endif
  const std::string text = "SELECT 1" + Repeat("+1", 2000000) + " FROM t";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const long before = MaxRssKb();
    const int code = ParseOutcome(text).first;
    const long grownMb = (MaxRssKb() - before) / 1024;
    _exit(code == vecNotSupported ? static_cast<int>(std::min(grownMb, 250L)) : 255);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died (signal " << WTERMSIG(status) << ")";
  ASSERT_NE(WEXITSTATUS(status), 255) << "the statement was not refused";
  EXPECT_LT(WEXITSTATUS(status), 200) << "MB grown while parsing";
}

} // namespace
