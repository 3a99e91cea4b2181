// The dataset layer's translation of failed results into exceptions.
#include <gtest/gtest.h>

#include "components/VlmDataSet.h"
#include "engine/session/VlmFlatInterface.h"

namespace {

// Each test gets a fresh session created with an empty name. services refers to that session's
// services, which the tests use to plant a last error before raising.
class DataSetErrors : public ::testing::Test {
protected:
  DataSetErrors() : kSess(VlmCreateSession(u"")), services(*VlmFindSession(kSess)) {}
  // Deleting the session must succeed. The statement error position provider is reset so that one
  // test's provider cannot reach another test.
  void TearDown() override {
    EXPECT_EQ(VlmSessDelete(kSess), 0);
    VlmSetStmtErrorPosProvider(nullptr);
  }
  const int16_t kSess;
  TVlmServices &services;
};

// Runs f and returns the caught exception of type E. If nothing is thrown it records a failure and
// throws logic_error, so the caller never continues with an empty value.
template <class E, class F> E Catch(F &&f) {
  try {
    f();
  } catch (const E &e) {
    return e;
  }
  ADD_FAILURE() << "no exception";
  throw std::logic_error("no exception");
}

} // namespace

TEST_F(DataSetErrors, EngineErrorTranslation) {
  // With last error 88 set, the message is the prefix, ": ", and the engine's text. Reason is the
  // negated code, -88, and VlmError keeps the result, -100.
  services.SetLastError(88, "Tobrask");
  auto e = Catch<EVelmoraError>([&] { RaiseVlmError(kSess, "Opening Velmora table Tobrask", -100); });
  EXPECT_EQ(e.Message(), "Opening Velmora table Tobrask: Table \"Tobrask\" not found");
  EXPECT_EQ(e.Reason(), -88);
  EXPECT_EQ(e.VlmError(), -100);

  // The prefix is formatted with its arguments. Result -1 adds its own text ("Cannot open table.")
  // in front of the last error's text.
  e = Catch<EVelmoraError>([&] { CheckVlmResult(-1, kSess, "Opening Velmora table %s", {"Tobrask"}); });
  EXPECT_EQ(e.Message(), "Opening Velmora table Tobrask: Cannot open table. Table \"Tobrask\" not found");

  // Without a last error the generic engine text is used and Reason is 0.
  services.ClearLastError();
  e = Catch<EVelmoraError>([&] { RaiseVlmError(kSess, "Fetching record", -100); });
  EXPECT_EQ(e.Message(), "Fetching record: Error in Velmora Engine");
  EXPECT_EQ(e.Reason(), 0);

  // A result of 0 is success and raises nothing.
  EXPECT_NO_THROW(CheckVlmResult(0, kSess, "x"));
}

TEST_F(DataSetErrors, HandleFailuresIgnoreTheLastError) {
  services.SetLastError(88, "T");
  // These results raise a plain EDatabaseError whose text comes only from VlmResultText(r). The
  // planted error 88 appears nowhere.
  for (int16_t r : std::initializer_list<int16_t>{-101, -102, -104, -105, -106, -107, -108, -203}) {
    try {
      RaiseVlmError(kSess, "Reading Data", r);
      FAIL();
    } catch (const EVelmoraError &) {
      FAIL() << "plain database error expected for " << r;
    } catch (const EDatabaseError &e) {
      EXPECT_EQ(e.Message(), "Reading Data: " + VlmResultText(r));
    }
  }
  // An unknown session yields no detail, never a crash.
  auto e = Catch<EVelmoraError>([&] { RaiseVlmError(77, "Reading memo", -1); });
  // Session 77 does not exist, so only the text for -1 follows the prefix.
  EXPECT_EQ(e.Message(), "Reading memo: Cannot open table");
}

TEST_F(DataSetErrors, ExpressionErrorCutsTheLineAtThePosition) {
  // Position 8 on the line "NEV LIKE\tOR X": the expected ErrorLine keeps the first eight
  // characters and the tab after them, which shows as a space. The message joins the heading, the
  // expression, the hint line, the cut line and the syntax error with CRLF.
  services.SetLastErrorPos(25, "NEV LIKE", 8, "NEV LIKE\tOR X");
  auto e = Catch<EVelmoraExpressionError>([&] { RaiseVlmExpressionError(kSess, "NEV LIKE OR X", -7); });
  EXPECT_EQ(e.ErrorLine(), "NEV LIKE ");
  EXPECT_EQ(e.Message(), "Invalid expression\r\nNEV LIKE OR X\r\nHinter\r\nNEV LIKE \r\n"
                         "Syntax error in expression \"NEV LIKE\"");
  EXPECT_EQ(e.Reason(), -25);
  // A position beyond the line is clamped to the line.
  services.SetLastErrorPos(25, "x", 60000, "short");
  e = Catch<EVelmoraExpressionError>([&] { RaiseVlmExpressionError(kSess, "short", -7); });
  EXPECT_EQ(e.ErrorLine(), "short");
}

TEST_F(DataSetErrors, SqlErrorLocatesRowAndColumn) {
  // The text mixes CRLF and LF line ends. The provider reports row 3, column 8, and the excerpt is
  // the first 8 characters of row 3, "ORDER Bx". VlmError is -59 and Reason is the negated code,
  // -56.
  const std::string sql = "Select *\r\nFROM Tobrask\nORDER Bx NEV";
  services.SetLastError(56, TVlmArgs{"BY", "Bx"});
  VlmSetStmtErrorPosProvider([](int16_t, int32_t &row, int32_t &col) -> int16_t {
    row = 3;
    col = 8;
    return 0;
  });
  auto e = Catch<EVelsqlError>([&] { RaiseVlmSqlError(kSess, 1, sql); });
  EXPECT_EQ(e.Message(), "The SQL command has an error at row 3, column 8: \r\nORDER Bx\r\n"
                         "\"BY\" expected but \"Bx\" found.");
  EXPECT_EQ(e.ErrorRow(), 3);
  EXPECT_EQ(e.ErrorCol(), 8);
  EXPECT_EQ(e.VlmError(), -59);
  EXPECT_EQ(e.Reason(), -56);
}

TEST(VlmSqlErrorExcerpt, ClampsToTheText) {
  struct Case {
    const char *sql;
    int row, col;
    const char *out;
  } cases[] = {
      {"a\r\nbc\rdef", 3, 2, "de"},
      {"a\r\nbc\rdef", 2, 99, "bc"},
      {"abc", 9, 2, "ab"},
      {"abc", 0, 0, ""},
      {"", 5, 5, ""},
      {"űrő\nx", 1, 2, "űr"},
  };
  // Lines split at CRLF, CR or LF. Row 3 of "a\r\nbc\rdef" is "def", cut to 2 gives "de". A row
  // past the end falls back to the last row ("abc", row 9 gives "ab"). Row or column 0 gives "".
  // Columns count characters, not bytes: "űr" is 2 letters and 4 UTF-8 bytes.
  for (const auto &c : cases)
    EXPECT_EQ(VlmSqlErrorExcerpt(c.sql, c.row, c.col), c.out) << c.sql << " " << c.row << "," << c.col;
}

TEST(VlmFlatGuard, ConvertsExceptionsToResults) {
  const int16_t h = VlmCreateSession(u"");
  ASSERT_GT(h, 0);
  TVlmServices &s = *VlmFindSession(h);
  // An engine exception becomes -100 and leaves its code, 88, as the last error. Any other
  // std::exception becomes -102 with "Exception: " before its text. A normal return value passes
  // through unchanged.
  EXPECT_EQ(VlmFlatGuard(h, [](TVlmServices &) -> int16_t { throw EVlmEngine(88, "T"); }), -100);
  EXPECT_EQ(s.LastErrorCode(), 88);
  EXPECT_EQ(VlmFlatGuard(h, [](TVlmServices &) -> int16_t { throw std::runtime_error("boom"); }), -102);
  EXPECT_EQ(s.LastErrorMsg(), "Exception: boom");
  EXPECT_EQ(VlmFlatGuard(h, [](TVlmServices &) -> int16_t { return 3; }), 3);
  int16_t reason;
  std::string msg;
  // A handle that names no session gives -105, both here and for the guard after the session has
  // been deleted.
  EXPECT_EQ(VlmSessGetLastError(101, reason, msg), -105);
  ASSERT_EQ(VlmSessDelete(h), 0);
  EXPECT_EQ(VlmFlatGuard(h, [](TVlmServices &) -> int16_t { return 0; }), -105) << "an ended session";
}
