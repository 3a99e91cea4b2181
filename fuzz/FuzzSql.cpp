// The SQL harnesses: the parser over any text, and conditions and
// expressions prepared and evaluated over a small table in memory with the
// lexicon's columns and a few typed ones.
#include <cstring>
#include <optional>

#include "engine/foundation/VlmServices.h"
#include "engine/sql/VlmSqlParser.h"
#include "engine/sql/VscContext.h"
#include "engine/tables/VlmIndexKeys.h"
#include "fuzz/FuzzTargets.h"
#include "tests/tables/MemoryRelation.h"

namespace {

constexpr int kMaxStatements = 200;
constexpr const char *kCollation = "Hungarian_ci_as";

// A view over Data, not a copy.
std::string_view TextOf(const uint8_t *Data, size_t Size) {
  return {reinterpret_cast<const char *>(Data), Size};
}

// The table of the evaluation: T(NEV, SZULETETT, ELHUNYT, ELETRAJZ, X, Y,
// S, F, D, TS) with three rows, one of them all NULL.
class TFuzzTable {
public:
  TFuzzTable() {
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
    if (Rel.Open(false) != 0)
      std::abort();
    Rel.SetRltnIdx(3);
    Context.AddTable(Rel, "T");
    Context.FVariables = &Variables;
    // The second row holds empty strings, one NULL cell, the 32-bit and 16-bit integer extremes
    // and a leap day.
    AddRow({u"Kővári Béla", u"Pest, 1850. 03. 02.", u"Budapest", u"Vegyész, tanár.", u"12", u"-3", u"7",
            u"2.5", u"1850-03-02", u"1850-03-02 10:20:30"});
    AddRow({u"Ábel Ödön", u"", std::nullopt, u"", u"0", u"2147483647", u"-32768", u"-1e300", u"2000-02-29",
            u"1999-12-31 23:59:59"});
    AddRow({std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt});
  }

  void AddRow(const std::vector<std::optional<std::u16string>> &Cells) {
    uint8_t *buf = Rel.RecBuffer();
    // Each row starts from a zeroed buffer. A nullopt cell is skipped and keeps those zero bytes.
    std::memset(buf, 0, static_cast<size_t>(Rel.RecordSize()));
    for (size_t i = 0; i < Cells.size(); ++i) {
      const int no = static_cast<int>(i) + 1;
      if (!Cells[i])
        continue;
      // Columns whose variable type is a string type get the text as a value of the wide-string
      // type. All other columns parse the text through SetAsStringW.
      if (TVlmDataType::GetVariableType(Rel.GetColumnDef(no).DataType)->IsStringType()) {
        const TVlmDataType *wide = TVlmDataType::GetStringType(ctWideString, true, kVlmMaxWideLength, "", 6);
        TVlmValueHolder v;
        wide->SetWideString(*v, *Cells[i]);
        (void)Rel.SetValue(buf, no, *v, wide);
      } else {
        (void)Rel.SetAsStringW(buf, no, *Cells[i]);
      }
    }
    // The evaluation depends on all three rows, so a failed append aborts.
    if (Rel.AppendRecord(buf, nullptr) <= 0)
      std::abort();
  }

  bool Goto(int32_t RecNo) { return Rel.ReadRecord(RecNo, Rel.RecBuffer()) == 0; }

  TVlmServices Services;
  TMemoryRelation Rel{Services, "Tobrask.vlmt"};
  TVscContext Context;
  TVlmVariables Variables;
};

} // namespace

int VlmFuzzSqlParse(const uint8_t *Data, size_t Size) {
  TSqlParser parser;
  parser.SetStatementText(TextOf(Data, Size));
  // The first byte's low bit picks ODBC compatibility, and that byte stays part of the statement
  // text.
  parser.SetIsOdbcCompatible(Size > 0 && (Data[0] & 1) != 0);
  try {
    auto command = parser.ParseFirstStatement(nullptr);
    // The loop ends when the parser returns no further statement, or after 200 more.
    for (int i = 0; command && i < kMaxStatements; ++i)
      command = parser.ParseNextStatement(nullptr);
  } catch (const Exception &) {
  }
  return 0;
}

int VlmFuzzSqlEval(const uint8_t *Data, size_t Size) {
  // Data[0] is read below, so an empty input does nothing.
  if (Size == 0)
    return 0;
  // The table is built once and never freed. Every later input reuses it.
  static TFuzzTable *table = new TFuzzTable; // built once; evaluation only reads it
  // An even first byte makes the rest a condition, an odd one makes it an expression: "0X>1"
  // evaluates "X>1", "1X+1" computes "X+1".
  const bool condition = (Data[0] & 1) == 0;
  TSqlParser parser;
  parser.SetStatementText(TextOf(Data + 1, Size - 1));
  try {
    if (condition) {
      std::unique_ptr<TVlmSearchCondition> c = parser.ParseCondition(nullptr);
      parser.ParseEnd();
      c->Optimize();
      c->Prepare(table->Context, 0);
      // The loop evaluates each row from 1 to the record count, skipping any row that cannot be
      // read.
      for (int32_t r = 1; r <= table->Rel.RecordCount(); ++r)
        if (table->Goto(r))
          (void)c->Evaluate();
    } else {
      // Only the expression path calls InitParsing before it parses.
      parser.InitParsing(nullptr);
      std::unique_ptr<TVlmExpression> e = parser.ParseExpression();
      parser.ParseEnd();
      e->Prepare(table->Context, 0);
      for (int32_t r = 1; r <= table->Rel.RecordCount(); ++r)
        if (table->Goto(r)) {
          const TVlmDataValue &v = e->Compute();
          // FDataType may be null. Only a non-NULL result is turned into a string.
          if (e->FDataType && !e->FDataType->IsNull(v))
            (void)e->FDataType->ConvertToString(v);
        }
    }
  } catch (const Exception &) {
  }
  return 0;
}

int VlmFuzzSortOrder(const uint8_t *Data, size_t Size) {
  // This is a separate table from the one in VlmFuzzSqlEval, since each function keeps its own
  // static.
  static TFuzzTable *table = new TFuzzTable;
  const std::string spec(TextOf(Data, Size));
  try {
    (void)VlmSplitSortSpec(spec);
    TVlmSortDef def("");
    // The parity of Size picks the second argument.
    if (table->Rel.CalcIndexDefinition(spec, (Size & 1) != 0, def) == 0) {
      (void)table->Rel.CheckIndexDefinition(def);
      // The four forms pass the flags (false,false,0,false), (true,false,1,false),
      // (false,true,2,false) and (true,true,0,true).
      for (int form = 0; form < 4; ++form)
        (void)table->Rel.CalcIndexSpecification(def, (form & 1) != 0, (form & 2) != 0, form % 3, form == 3);
    }
    bool reverse = false;
    (void)table->Rel.FindIndex(spec, 0, reverse);
  } catch (const Exception &) {
  }
  return 0;
}

const std::vector<TVlmFuzzHarness> &VlmFuzzHarnesses() {
  // Eight name/harness pairs, built on the first call.
  static const std::vector<TVlmFuzzHarness> harnesses = {
      {"container", VlmFuzzContainer},  {"table", VlmFuzzTable},        {"index", VlmFuzzIndex},
      {"locks", VlmFuzzLocks},          {"sql_parse", VlmFuzzSqlParse}, {"sql_eval", VlmFuzzSqlEval},
      {"sort_order", VlmFuzzSortOrder}, {"link_text", VlmFuzzLinkText},
  };
  return harnesses;
}
