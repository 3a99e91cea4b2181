// The function table: every row prepares and computes a call whose value
// its prepared result type can hold, NULL arguments give NULL, and the
// parser's names and ids all lead to a row.
#include "engine/sql/VlmSqlFunctions.h"
#include "tests/sql/ExpressionFixture.h"

using namespace sqltest;

namespace {

class SqlFunctionsTest : public TExpressionFixture {
protected:
  // A literal of the kind a parameter takes.
  static std::string ArgumentText(int16_t Parameter) {
    switch (Parameter) {
    case ctWideString:
    case ctString:
      return "'ab'";
    case ctDate:
      return "DATE '2024-02-29'";
    case ctTime:
      return "TIME '13:45:30'";
    case ctDateTime:
      return "TIMESTAMP '2024-02-29 13:45:30.250'";
    default:
      return "2";
    }
  }

  static std::unique_ptr<TVlmExpression> Parse(const std::string &Text) {
    TSqlParser parser;
    parser.SetStatementText(std::string_view(Text));
    parser.InitParsing(nullptr);
    std::unique_ptr<TVlmExpression> e = parser.ParseExpression();
    parser.ParseEnd();
    return e;
  }

  // A prepared call of Row with its least number of arguments, each of
  // its parameter's kind (the first one NULL when NullFirst), fed to its
  // aggregation once.
  std::unique_ptr<TVlmExpression> Call(const TVlmFunctionRow &Row, bool NullFirst) {
    std::unique_ptr<TVlmFunction> f;
    if (Row.IsLibrary())
      f = std::make_unique<TVelscriptFunction>(TVlmDataFunc::FindDataFunc(Row.Name));
    else
      f = std::make_unique<TSqlStdFunction>(Row.Id);
    for (int i = 0; i < Row.MinArgs; ++i)
      f->FArgumentList.Add(
          Parse(i == 0 && NullFirst ? "NULL" : ArgumentText(Row.Parameters[static_cast<size_t>(i)]))
              .release());
    auto factor = std::make_unique<TVlmSimpleFactor>();
    factor->FType = sftFunction;
    factor->FSqlFunction = std::move(f);
    auto e = std::make_unique<TVlmExpression>();
    e->FTerm = std::make_unique<TVlmTerm>();
    e->FTerm->FFactor = std::move(factor);
    e->Prepare(Context, 0);
    e->ResetAggregations();
    e->CalcAggregations();
    return e;
  }
};

TEST_F(SqlFunctionsTest, EveryRowComputesAValueOfItsPreparedType) {
  for (const TVlmFunctionRow &row : VlmFunctionTable()) {
    SCOPED_TRACE(row.Name);
    ASSERT_NE(row.Compute, nullptr);
    ASSERT_EQ(row.Accumulate != nullptr, row.Class == fcAccumulator);
    ASSERT_LE(row.MinArgs, row.MaxArgs());
    try {
      auto e = Call(row, false);
      const TVlmDataType *type = e->FDataType;
      ASSERT_NE(type, nullptr);
      if (row.Result == rrFixed) {
        EXPECT_EQ(type->ColumnType(), row.ResultColumnType);
        EXPECT_EQ(type->Nullable(), row.ResultNullable);
      }
      const TVlmDataValue &v = e->Compute();
      ASSERT_FALSE(type->IsNull(v));
      // The value reads back through the type it was prepared with.
      std::string text = type->IsStringType()
                             ? IcuUtf16ToUtf8(static_cast<const TVlmStringType *>(type)->GetText16(v))
                             : type->ConvertToString(v);
      EXPECT_FALSE(text.empty());
    } catch (const std::exception &e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_F(SqlFunctionsTest, ANullArgumentGivesNullExceptToCount) {
  for (const TVlmFunctionRow &row : VlmFunctionTable()) {
    if (row.MinArgs == 0)
      continue;
    SCOPED_TRACE(row.Name);
    try {
      auto e = Call(row, true);
      const TVlmDataValue &v = e->Compute();
      if (row.Id == sftCount)
        EXPECT_EQ(e->FDataType->GetInteger(v), 0);
      else
        EXPECT_TRUE(e->FDataType->IsNull(v));
    } catch (const std::exception &e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_F(SqlFunctionsTest, ParserNamesAndIdsAllLeadToARow) {
  // The parser's names call within the counts of their function's row.
  for (const TSqlFunctionRow &name : SqlFunctionTable()) {
    if (name.MinArgs < 0)
      continue;
    SCOPED_TRACE(name.Name);
    const TVlmFunctionRow *row = VlmFindFunctionRow(name.Id);
    ASSERT_NE(row, nullptr);
    EXPECT_GE(name.MinArgs, row->MinArgs);
    EXPECT_LE(name.MaxArgs, row->MaxArgs());
  }
  // Every id has a row but the node classes of their own, the grammar's
  // umbrella ids and the unsupported full-text rank.
  for (int id = sftNone + 1; id <= sftCurrentRecordId; ++id) {
    const auto f = static_cast<TFunctionId>(id);
    const bool rowless =
        f == sftExtract || f == sftTrim || f == sftCast || f == sftCurrentRecordId || f == sftFullTextRank;
    EXPECT_EQ(VlmFindFunctionRow(f) == nullptr, rowless) << id;
  }
  for (const TVlmDataFunc &f : TVlmDataFunc::All())
    EXPECT_STREQ(VlmFindLibraryRow(f.FId).Name, f.FName);
}

TEST_F(SqlFunctionsTest, FullTextRankIsNotSupported) {
  auto f = std::make_unique<TSqlStdFunction>(sftFullTextRank);
  f->FArgumentList.Add(Parse("1").release());
  EXPECT_EQ(ErrorOf([&] { f->Prepare(TVlmPrepareArgs{&Context}); }).substr(0, 4), "187:");
}

} // namespace
