// A table in memory and helpers that parse, simplify, prepare and compute
// SQL conditions and expressions against it, row by row.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/VlmSqlParser.h"
#include "engine/sql/VscContext.h"
#include "platform/IcuText.h"
#include "tests/tables/MemoryRelation.h"

namespace sqltest {

// One cell of a new row: column name and text (nullopt: NULL). Texts of
// string and memo columns are stored as they are (an empty text is an empty
// string, not NULL); other columns parse their text form.
struct TCell {
  std::string Column;
  std::optional<std::u16string> Text;
};

inline const char *TruthName(TVlmTruthValue V) {
  return V == tvTrue ? "TRUE" : V == tvFalse ? "FALSE" : "UNKNOWN";
}

class TExpressionFixture : public ::testing::Test {
protected:
  static constexpr const char *kCollation = "Hungarian_ci_as";

  TVlmServices Services;
  TMemoryRelation Rel{Services, "Tobrask.vlmt"};
  TVscContext Context;
  TVlmVariables Variables;

  // The lexicon's columns and a few typed ones.
  void SetUp() override {
    auto text = [](uint32_t Len) { return TVlmDataType::GetStringType(ctString, true, Len, kCollation, 6); };
    Rel.Defs.Add("NEV", text(50), 0);
    Rel.Defs.Add("SZULETETT", text(50), 0);
    Rel.Defs.Add("ELHUNYT", text(50), 0);
    Rel.Defs.Add("ELETRAJZ", TVlmDataType::GetStringType(ctMemo, true, 0, kCollation, 6), 0);
    Rel.Defs.Add("X", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
    Rel.Defs.Add("Y", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
    Rel.Defs.Add("S", TVlmDataType::GetDataType(ctInt16, true, 6), 0);
    Rel.Defs.Add("F", TVlmDataType::GetFloatType(ctFloat, true, -1, 6), 0);
    Rel.Defs.Add("D", TVlmDataType::GetDateTimeType(ctDate, true, 0, 6, true), 0);
    Rel.Defs.Add("TS", TVlmDataType::GetDateTimeType(ctDateTime, true, 4, 6, true), 0);
    ASSERT_EQ(Rel.Open(false), 0);
    Rel.SetRltnIdx(3);
    Context.AddTable(Rel, "T");
    Context.FVariables = &Variables;
  }

  void AddRow(const std::vector<TCell> &Cells) {
    uint8_t *buf = Rel.RecBuffer();
    std::memset(buf, 0, static_cast<size_t>(Rel.RecordSize()));
    for (const TCell &c : Cells) {
      int no = Rel.FindColumn(c.Column, false);
      ASSERT_GT(no, 0) << c.Column;
      if (!c.Text)
        continue;
      if (TVlmDataType::GetVariableType(Rel.GetColumnDef(no).DataType)->IsStringType()) {
        const TVlmDataType *wide = TVlmDataType::GetStringType(ctWideString, true, kVlmMaxWideLength, "", 6);
        TVlmValueHolder v;
        wide->SetWideString(*v, *c.Text);
        ASSERT_EQ(Rel.SetValue(buf, no, *v, wide), 0) << c.Column;
      } else {
        ASSERT_EQ(Rel.SetAsStringW(buf, no, *c.Text), 0) << c.Column;
      }
    }
    ASSERT_GT(Rel.AppendRecord(buf, nullptr), 0);
  }

  // Makes row RecNo (1-based) the current row.
  void Goto(int32_t RecNo) { ASSERT_EQ(Rel.ReadRecord(RecNo, Rel.RecBuffer()), 0); }

  std::unique_ptr<TVlmSearchCondition> Condition(const std::string &Text, TVlmPrepareOptions Options = 0) {
    TSqlParser parser;
    parser.SetStatementText(std::string_view(Text));
    std::unique_ptr<TVlmSearchCondition> c = parser.ParseCondition(nullptr);
    parser.ParseEnd();
    c->Optimize();
    c->Prepare(Context, Options);
    return c;
  }

  std::unique_ptr<TVlmExpression> Expression(const std::string &Text) {
    TSqlParser parser;
    parser.SetStatementText(std::string_view(Text));
    parser.InitParsing(nullptr);
    std::unique_ptr<TVlmExpression> e = parser.ParseExpression();
    parser.ParseEnd();
    e->Prepare(Context, 0);
    return e;
  }

  // The truth value of Text for row RecNo.
  std::string Truth(const std::string &Text, int32_t RecNo = 1) {
    auto c = Condition(Text);
    Goto(RecNo);
    return TruthName(c->Evaluate());
  }

  // The record numbers for which Text is TRUE, e.g. "1,3".
  std::string Selected(TVlmSearchCondition &C) {
    std::string rows;
    for (int32_t r = 1; r <= Rel.RecordCount(); ++r) {
      Goto(r);
      if (C.Evaluate() == tvTrue)
        rows += (rows.empty() ? "" : ",") + std::to_string(r);
    }
    return rows;
  }
  std::string Selected(const std::string &Text) { return Selected(*Condition(Text)); }

  // The value of Text for row RecNo as "text:column-type", or "NULL:type".
  std::string Value(const std::string &Text, int32_t RecNo = 1) {
    auto e = Expression(Text);
    Goto(RecNo);
    const TVlmDataValue &v = e->Compute();
    std::string type = std::to_string(e->FDataType->ColumnType());
    if (e->FDataType->IsNull(v))
      return "NULL:" + type;
    if (e->FDataType->IsStringType())
      return IcuUtf16ToUtf8(static_cast<const TVlmStringType *>(e->FDataType)->GetText16(v)) + ":" + type;
    return e->FDataType->ConvertToString(v) + ":" + type;
  }
};

// The engine error of Body as "code: message", or "no error".
template <class F> std::string ErrorOf(F Body) {
  try {
    Body();
  } catch (const EVlmEngine &e) {
    return std::to_string(e.Code()) + ": " + e.Message();
  }
  return "no error";
}

} // namespace sqltest
