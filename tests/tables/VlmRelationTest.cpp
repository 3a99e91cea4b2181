// Tests of TVlmRelation through an in-memory relation: lifecycle and names,
// column facts, field access through the data types, text forms, memo and
// blob references, record ids, and the defaults of the abstract slots.
#include <gtest/gtest.h>

#include <limits>

#include "MemoryRelation.h"
#include "engine/foundation/VlmCommon.h"

namespace {

// Field numbers are 1-based and follow the order in which AddColumns adds the columns; Defs is
// 0-based, hence Defs[fN - 1].
enum : int { fID = 1, fNEV, fN, fF, fG, fB, fD, fT, fDT, fM, fP, fW, fE, fU, fL, fWM, fI64, fS16 };

// One column of each data type the tests touch. ID and S16 are created NOT NULL, and the others
// may be null.
void AddColumns(TVlmColumnDefs &Defs) {
  const char *coll = "Hungarian_ci_as";
  Defs.Add("ID", TVlmDataType::GetDataType(ctRecordId, false, 6), 0);
  Defs.Add("NEV", TVlmDataType::GetStringType(ctString, true, 50, coll, 6), 0);
  Defs.Add("N", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
  Defs.Add("F", TVlmDataType::GetFloatType(ctFloat, true, 2, 6), 0);
  Defs.Add("G", TVlmDataType::GetFloatType(ctFloat, true, -1, 6), 0);
  Defs.Add("B", TVlmDataType::GetDataType(ctBoolean, true, 6), 0);
  Defs.Add("D", TVlmDataType::GetDateTimeType(ctDate, true, 4, 6, true), 0);
  Defs.Add("T", TVlmDataType::GetDateTimeType(ctTime, true, 4, 6), 0);
  Defs.Add("DT", TVlmDataType::GetDateTimeType(ctDateTime, true, 4, 6, true), 0);
  Defs.Add("M", TVlmDataType::GetStringType(ctMemo, true, 0, coll, 6), 0);
  Defs.Add("P", TVlmDataType::GetBinaryType(ctBlob, true, 0, 6), 0);
  Defs.Add("W", TVlmDataType::GetStringType(ctWideString, true, 20, coll, 6), 0);
  Defs.Add("E", TVlmDataType::GetEnumType(true, false, {{"Red", 1}, {"Green", 2}}, 6), 0);
  Defs.Add("U", TVlmDataType::GetDataType(ctGuid, true, 6), 0);
  // Add returns the 0-based position of the new column, which is used to reach its link
  // definition. The target path yields the standard name "Other".
  int link = Defs.Add("L", TVlmDataType::GetDataType(ctLink, true, 6), 0);
  dynamic_cast<TVlmAdlColumnDef &>(Defs[link]).LinkedTable = "/data/Other.vlmt";
  Defs.Add("WM", TVlmDataType::GetStringType(ctWideMemo, true, 0, coll, 6), 0);
  Defs.Add("I64", TVlmDataType::GetDataType(ctInt64, true, 6), 0);
  Defs.Add("S16", TVlmDataType::GetDataType(ctInt16, false, 6), 0);
  // N is calculated when appending and F when updating; Open ORs these purposes together into
  // CalculationPurposes.
  Defs[fN - 1].FCalculation = std::make_unique<TVlmCalculation>("ID * 2");
  Defs[fN - 1].FCalculation->FPurposes = VlmPurposeBit(clpAppending);
  Defs[fF - 1].FCalculation = std::make_unique<TVlmCalculation>("N / 3");
  Defs[fF - 1].FCalculation->FPurposes = VlmPurposeBit(clpUpdating);
}

class RelationTest : public ::testing::Test {
protected:
  // Opening analyses the definitions and fixes RecordSize. Row is a zero-filled record buffer of
  // exactly that size.
  void SetUp() override {
    AddColumns(Rel.Defs);
    ASSERT_EQ(Rel.Open(false), 0);
    Row.assign(static_cast<size_t>(Rel.RecordSize()), 0);
  }
  uint8_t *Buf() { return Row.data(); }
  // The text starts as "unset" so that a test can see the getter overwrite it, even with an empty
  // string. The result code is passed out only when a pointer is given.
  std::string TextA(int FieldNo, TVlmResult *Result = nullptr) {
    std::string s = "unset";
    TVlmResult r = Rel.GetAsStringA(Buf(), FieldNo, s);
    if (Result)
      *Result = r;
    return s;
  }

  TVlmServices Services;
  TMemoryRelation Rel{Services, "/data/dir/People.vlmt"};
  std::vector<uint8_t> Row;
};

} // namespace

TEST_F(RelationTest, OpenComputesTheStandardNameAndLinkTargets) {
  EXPECT_TRUE(Rel.Active());
  // The standard name drops the directory and the extension of the path given to the constructor.
  EXPECT_EQ(Rel.StdName(), "People");
  EXPECT_EQ(Rel.GetLinkedTableName(fL), "Other");
  EXPECT_EQ(Rel.GetLinkedTableName(fNEV), "");
  ASSERT_NE(Rel.RecBuffer(), nullptr);

  struct {
    const char *Name;
    bool Same;
  } const cases[] = {{"/x/y/People.vlmt", true},    {"people", true},      {"PEOPLE.dat", true},
                     {"C:\\db\\People.VLMT", true}, {"People.bak", false}, {"Peoples", false}};
  // Names compare by their standard form: the directory is ignored (slash or backslash), case is
  // ignored, and .vlmt or .dat is dropped. An extension such as .bak stays part of the name.
  for (const auto &c : cases)
    EXPECT_EQ(Rel.IsSameTableName(c.Name), c.Same) << c.Name;
}

TEST_F(RelationTest, CloseForgetsDefinitionsAndTheRelationCanOpenAgain) {
  // Close discards the analysed columns and the record buffer, but Defs is kept, so a new Open
  // rebuilds all 18 columns.
  ASSERT_EQ(Rel.Close(), 0);
  EXPECT_FALSE(Rel.Active());
  EXPECT_EQ(Rel.ColumnCount(), 0);
  EXPECT_EQ(Rel.RecBuffer(), nullptr);
  EXPECT_FALSE(Rel.HasMemo());
  EXPECT_EQ(Rel.RecordIdFieldNo(), 0);
  ASSERT_EQ(Rel.Open(false), 0);
  EXPECT_EQ(Rel.ColumnCount(), fS16);
}

TEST(Relation, AFailedOpenClosesAgainAndReportsTheOpenError) {
  TVlmServices services;
  TMemoryRelation rel(services, "Broken.vlmt");
  AddColumns(rel.Defs);
  // A non-zero OpenResult makes the open step fail. Open then closes once and records error code
  // 1.
  rel.OpenResult = -1;
  EXPECT_EQ(rel.Open(false), -1);
  EXPECT_EQ(services.LastErrorCode(), 1);
  EXPECT_EQ(rel.DoCloseCalls, 1);
  EXPECT_FALSE(rel.Active());
  EXPECT_EQ(rel.RecBuffer(), nullptr);
}

TEST_F(RelationTest, AnalyzeColumnsFindsRecordIdMemoBlobAndCalculationPurposes) {
  EXPECT_EQ(Rel.RecordIdFieldNo(), fID);
  EXPECT_TRUE(Rel.HasRecordId());
  EXPECT_TRUE(Rel.HasMemo());
  EXPECT_TRUE(Rel.HasBlob());
  // The set holds only the purposes of the two calculated columns, N and F.
  EXPECT_EQ(Rel.CalculationPurposes(), VlmPurposeBit(clpAppending) | VlmPurposeBit(clpUpdating));
  EXPECT_TRUE(Rel.GetCalculated(fN));
  EXPECT_FALSE(Rel.GetCalculated(fNEV));
  // A null byte exists only for columns created as nullable; ID was created NOT NULL.
  EXPECT_TRUE(Rel.GetHasNullByte(fNEV));
  EXPECT_FALSE(Rel.GetHasNullByte(fID));

  // A WideMemo alone counts as a blob, not as a memo.
  TVlmServices services;
  // With a WideMemo as its only column, the relation has no memo and no record id, yet it reports
  // a blob.
  TMemoryRelation wide(services, "W.vlmt");
  wide.Defs.Add("WM", TVlmDataType::GetStringType(ctWideMemo, true, 0, "", 6), 0);
  ASSERT_EQ(wide.Open(false), 0);
  EXPECT_FALSE(wide.HasMemo());
  EXPECT_TRUE(wide.HasBlob());
  EXPECT_FALSE(wide.HasRecordId());
}

TEST_F(RelationTest, FindColumnComparesNamesExactlyOrBySameName) {
  // With false, the lookup ignores case. With true, the name must match exactly.
  EXPECT_EQ(Rel.FindColumn("nev", false), fNEV);
  EXPECT_EQ(Rel.FindColumn("nev", true), 0);
  EXPECT_EQ(Rel.FindColumn("NEV", true), fNEV);
  EXPECT_EQ(Rel.FindColumn("missing", false), 0);
  EXPECT_EQ(Rel.GetPhysicalColumnName(fW), "W");
  // Asking for a field number past ColumnCount throws with code 14.
  try {
    (void)Rel.GetColumnDef(fS16 + 1);
    ADD_FAILURE() << "a column beyond the count was handed out";
  } catch (const EVlmEngine &e) {
    EXPECT_EQ(e.Code(), 14);
  }
  // Memo, blob and relation columns cannot be indexed; a plain string column can.
  EXPECT_FALSE(TVlmRelation::CanIndexColumnType(ctMemo));
  EXPECT_FALSE(TVlmRelation::CanIndexColumnType(ctBlob));
  EXPECT_FALSE(TVlmRelation::CanIndexColumnType(ctRelation));
  EXPECT_TRUE(TVlmRelation::CanIndexColumnType(ctString));
}

TEST_F(RelationTest, TypedSettersAndGettersRoundTripThroughFieldImages) {
  const std::string name = "Kov\xE1"
                           "cs"; // code page 1250
  Rel.SetRecordId(Buf(), fID, 41);
  Rel.SetAnsiString(Buf(), fNEV, name);
  Rel.SetInt32(Buf(), fN, -7);
  Rel.SetDouble(Buf(), fF, 2.5);
  Rel.SetBoolean(Buf(), fB, true);
  // Ticks are milliseconds times 10000: 49530250 ms is 13:45:30.250.
  Rel.SetTicks(Buf(), fT, int64_t{49530250} * 10000);
  // Dates pack as year * 512 + month * 32 + day, so this is 5 March 2021; the second member is
  // milliseconds since midnight.
  Rel.SetTimeStamp(Buf(), fDT, TVlmTimeStamp{2021 * 512 + 3 * 32 + 5, 1000});
  Rel.SetWideString(Buf(), fW, u"Gr\u00FCn");
  TVlmGuid guid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  Rel.SetGuid(Buf(), fU, guid);
  Rel.SetLink(Buf(), fL, 12);
  Rel.SetInt64(Buf(), fI64, int64_t{1} << 40);
  Rel.SetInt16(Buf(), fS16, -300);
  // The enum column stores the number of its item, and 2 is "Green".
  Rel.SetUInt8(Buf(), fE, 2);

  int32_t i32 = 0;
  std::string s;
  std::u16string w;
  double d = 0;
  bool b = false;
  int64_t i64 = 0;
  int16_t i16 = 0;
  uint8_t u8 = 0;
  TVlmTimeStamp ts{};
  TVlmGuid g{};
  EXPECT_TRUE(Rel.GetRecordId(Buf(), fID, i32));
  EXPECT_EQ(i32, 41);
  EXPECT_TRUE(Rel.GetAnsiString(Buf(), fNEV, s));
  EXPECT_EQ(s, name);
  EXPECT_TRUE(Rel.GetInt32(Buf(), fN, i32));
  EXPECT_EQ(i32, -7);
  EXPECT_TRUE(Rel.GetDouble(Buf(), fF, d));
  EXPECT_EQ(d, 2.5);
  EXPECT_TRUE(Rel.GetBoolean(Buf(), fB, b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(Rel.GetTicks(Buf(), fT, i64));
  EXPECT_EQ(i64, int64_t{49530250} * 10000);
  EXPECT_TRUE(Rel.GetTimeStamp(Buf(), fDT, ts));
  EXPECT_EQ(ts, (TVlmTimeStamp{2021 * 512 + 3 * 32 + 5, 1000}));
  EXPECT_TRUE(Rel.GetWideString(Buf(), fW, w));
  EXPECT_EQ(w, u"Gr\u00FCn");
  EXPECT_TRUE(Rel.GetGuid(Buf(), fU, g));
  EXPECT_EQ(g, guid);
  EXPECT_TRUE(Rel.GetLink(Buf(), fL, i32));
  EXPECT_EQ(i32, 12);
  EXPECT_TRUE(Rel.GetInt64(Buf(), fI64, i64));
  EXPECT_EQ(i64, int64_t{1} << 40);
  EXPECT_TRUE(Rel.GetInt16(Buf(), fS16, i16));
  EXPECT_EQ(i16, -300);
  EXPECT_TRUE(Rel.GetUInt8(Buf(), fE, u8));
  EXPECT_EQ(u8, 2);

  // Null: getters answer false and leave the variable alone.
  Rel.SetInt32(Buf(), fN, 0, true);
  // The true argument writes null; the value passed is then ignored.
  Rel.SetAnsiString(Buf(), fNEV, "", true);
  // Preset to 99 to show that a getter reading null leaves the variable as it was.
  i32 = 99;
  EXPECT_FALSE(Rel.GetInt32(Buf(), fN, i32));
  EXPECT_EQ(i32, 99);
  EXPECT_FALSE(Rel.GetAnsiString(Buf(), fNEV, s));
  // S16 is NOT NULL, so writing null there throws code 47.
  try {
    Rel.SetInt16(Buf(), fS16, 0, true);
    ADD_FAILURE() << "a NOT NULL column took a null";
  } catch (const EVlmEngine &e) {
    EXPECT_EQ(e.Code(), 47);
  }
}

TEST_F(RelationTest, NarrowGettersRefuseValuesThatDoNotFit) {
  // 2^40 does not fit 32 bits, and 70000 does not fit 16 bits.
  Rel.SetInt64(Buf(), fI64, int64_t{1} << 40);
  Rel.SetInt32(Buf(), fN, 70000);
  int32_t i32 = 0;
  int16_t i16 = 0;
  try {
    Rel.GetInt32(Buf(), fI64, i32);
    ADD_FAILURE() << "an Int64 beyond 32 bits was cut";
  } catch (const EVlmEngine &e) {
    EXPECT_EQ(e.Code(), vecRangeExceeded);
  }
  EXPECT_THROW(Rel.GetInt16(Buf(), fN, i16), EVlmEngine);
  // Block references are not field values.
  EXPECT_THROW(Rel.GetInt32(Buf(), fM, i32), EVlmEngine);
}

TEST_F(RelationTest, GetValueReadsByReferenceAndConvertsToTheWantedType) {
  Rel.SetInt32(Buf(), fN, 42);
  Rel.SetAnsiString(Buf(), fNEV, "Szab\xF3");
  const TVlmDataType *floatType = TVlmDataType::GetFloatType(ctFloat, true, 2, 6);
  TVlmValueHolder v;
  // The stored long is converted to the requested float type, so the value reads back as 42.0.
  ASSERT_EQ(Rel.GetValue(Buf(), fN, *v, floatType), 0);
  EXPECT_EQ(floatType->GetDouble(*v), 42.0);
  ASSERT_EQ(Rel.GetValue(Buf(), fNEV, *v), 0);
  EXPECT_EQ(Rel.GetColumnDef(fNEV).DataType->GetAnsiString(*v), "Szab\xF3");
  // The holder keeps its own copy, so overwriting the field afterwards does not change what it
  // holds.
  Rel.SetAnsiString(Buf(), fNEV, "X");
  EXPECT_EQ(Rel.GetColumnDef(fNEV).DataType->GetAnsiString(*v), "Szab\xF3") << "the value is a copy";

  // A text into a number column is converted; a bad one is recorded.
  const TVlmDataType *text = TVlmDataType::GetStringType(ctString, true, 20, "", 6);
  // A text holder written into a number column is parsed: "123" becomes 123, while "12x" fails
  // with a negative result and a recorded error.
  TVlmValueHolder t;
  text->SetAnsiString(*t, "123");
  ASSERT_EQ(Rel.SetValue(Buf(), fN, *t, text), 0);
  int32_t n = 0;
  EXPECT_TRUE(Rel.GetInt32(Buf(), fN, n));
  EXPECT_EQ(n, 123);
  text->SetAnsiString(*t, "12x");
  EXPECT_LT(Rel.SetValue(Buf(), fN, *t, text), 0);
  EXPECT_NE(Services.LastErrorCode(), 0);
}

TEST_F(RelationTest, SetValueFromAReferenceIntoTheSameFieldKeepsTheText) {
  Rel.SetAnsiString(Buf(), fNEV,
                    "Kov\xE1"
                    "cs");
  const TVlmDataType *type = Rel.GetColumnDef(fNEV).DataType;
  TVlmValueHolder ref;
  // The holder refers to the very bytes that SetValue overwrites, and the text still comes back
  // intact.
  type->SetReference(*ref, Buf() + Rel.GetFieldPos(fNEV));
  ASSERT_EQ(Rel.SetValue(Buf(), fNEV, *ref, type), 0);
  std::string s;
  EXPECT_TRUE(Rel.GetAnsiString(Buf(), fNEV, s));
  EXPECT_EQ(s, "Kov\xE1"
               "cs");
}

TEST_F(RelationTest, MemoAndBlobValuesGoThroughTheirReferences) {
  const TVlmDataType *memo = Rel.GetColumnDef(fM).DataType;
  TVlmValueHolder v;
  // The text is 19 bytes in code page 1250, which GetMemoLength reports. ReadMemoString with a
  // length of 3 returns only its first three bytes, "Egy".
  memo->SetAnsiString(*v, "Egy hossz\xFA \xE9letrajz");
  ASSERT_EQ(Rel.SetValue(Buf(), fM, *v), 0);
  int32_t ref = 0;
  ASSERT_TRUE(Rel.GetBlockIdx(Buf(), fM, ref));
  EXPECT_EQ(Rel.GetMemoLength(Buf(), fM), 19);
  std::string text;
  ASSERT_EQ(Rel.ReadMemoString(Buf(), fM, text, 3, false), 0);
  EXPECT_EQ(text, "Egy");
  TVlmValueHolder back;
  ASSERT_EQ(Rel.GetValue(Buf(), fM, *back), 0);
  EXPECT_EQ(memo->GetAnsiString(*back), "Egy hossz\xFA \xE9letrajz");

  // Blob: the first two bytes are its type.
  ASSERT_EQ(Rel.SetAsStringA(Buf(), fP, std::string("\x02\x00JPEGDATA", 10)), 0);
  EXPECT_EQ(Rel.GetBlobType(Buf(), fP), 2);
  EXPECT_EQ(Rel.GetBlobLength(Buf(), fP), 10);
  std::string bytes;
  ASSERT_EQ(Rel.ReadBlobData(Buf(), fP, bytes), 0);
  EXPECT_EQ(bytes.substr(2), "JPEGDATA");

  ASSERT_EQ(Rel.SetAsStringW(Buf(), fWM, u"\u0151r\u00FClt"), 0);
  std::u16string wide;
  ASSERT_EQ(Rel.ReadBlobDataWide(Buf(), fWM, wide), 0);
  EXPECT_EQ(wide, u"\u0151r\u00FClt");

  // Reference 0: empty without asking the slots (the map would throw).
  Rel.SetBlockIdx(Buf(), fP, 0);
  // A reference of 0 means no block: length 0, type 0, empty data, and GetValue gives null.
  EXPECT_EQ(Rel.GetBlobLength(Buf(), fP), 0);
  EXPECT_EQ(Rel.GetBlobType(Buf(), fP), 0);
  ASSERT_EQ(Rel.ReadBlobData(Buf(), fP, bytes), 0);
  EXPECT_EQ(bytes, "");
  TVlmValueHolder none;
  ASSERT_EQ(Rel.GetValue(Buf(), fP, *none), 0);
  EXPECT_TRUE(Rel.GetColumnDef(fP).DataType->IsNull(*none));
  // NEV holds its text in the record, not a block reference, so asking for its block index throws.
  EXPECT_THROW(Rel.GetBlockIdx(Buf(), fNEV, ref), EVlmEngine);
}

TEST_F(RelationTest, EightBitTextFormsFollowTheColumnType) {
  Rel.SetDouble(Buf(), fF, 3.14159);
  Rel.SetDouble(Buf(), fG, 3.14159);
  Rel.SetBoolean(Buf(), fB, false);
  Rel.SetInt32(Buf(), fN, -42);
  Rel.SetTimeStamp(Buf(), fDT, TVlmTimeStamp{2021 * 512 + 3 * 32 + 5, 49530250});
  Rel.SetTicks(Buf(), fT, int64_t{49530250} * 10000);
  Rel.SetUInt8(Buf(), fE, 2);
  Rel.SetWideString(Buf(), fW, u"\u0150z");
  // The memo reference is set directly, and the text form reports only that a memo exists.
  Rel.SetBlockIdx(Buf(), fM, 9);
  TVlmValueHolder date;
  const TVlmDataType *dateType = Rel.GetColumnDef(fD).DataType;
  dateType->SetDate(*date, 2021 * 512 + 3 * 32 + 5);
  ASSERT_EQ(Rel.SetValue(Buf(), fD, *date), 0);

  struct {
    int FieldNo;
    const char *Text;
  } const cases[] = {
      {fF, "3.14"},
      {fG, "3.14159"},
      {fB, "False"},
      {fN, "-42"},
      {fD, "05.03.2021"},
      {fT, "13:45:30.250"},
      {fDT, "05.03.2021_13:45:30.250"},
      {fE, "Green"},
      {fW, "\xD5z"}, // code page 1250
      {fM, "Memo"},
      {fP, ""},
      {fNEV, ""},
      {fI64, ""},
  };
  // F has two decimals and G has no fixed precision. Dates read day.month.year, and date-times
  // join date and time with "_". Non-empty text answers 1, while null fields (NEV, I64, and P with
  // reference 0) answer empty text and 0.
  for (const auto &c : cases) {
    TVlmResult r = -1;
    EXPECT_EQ(TextA(c.FieldNo, &r), c.Text) << Rel.GetFieldName(c.FieldNo);
    EXPECT_EQ(r, *c.Text ? 1 : 0) << Rel.GetFieldName(c.FieldNo);
  }
  // Any non-zero blob reference prints as "Blob".
  Rel.SetBlockIdx(Buf(), fP, 3);
  EXPECT_EQ(TextA(fP), "Blob");

  std::u16string w = u"unset";
  EXPECT_EQ(Rel.GetAsStringW(Buf(), fI64, w), 0);
  EXPECT_EQ(w, u"");
  // The wide form follows the same rule: 0 with empty text for null, 1 otherwise.
  EXPECT_EQ(Rel.GetAsStringW(Buf(), fN, w), 1);
  EXPECT_EQ(w, u"-42");
}

TEST_F(RelationTest, TextFormsParseBackIntoFields) {
  struct {
    int FieldNo;
    const char *Text;
  } const cases[] = {
      {fF, "2.75"},
      {fB, "True"},
      {fN, "-8"},
      {fD, "05.03.2021"},
      {fDT, "05.03.2021_13:45:30.250"},
      {fT, "13:45:30.250"},
      {fE, "Red"},
      {fNEV, "N\xE9v"},
      {fW, "\xD5z"},
      {fI64, "1099511627776"},
  };
  // Each text form parses back into its field and prints again unchanged.
  for (const auto &c : cases) {
    ASSERT_EQ(Rel.SetAsStringA(Buf(), c.FieldNo, c.Text), 0) << Rel.GetFieldName(c.FieldNo);
    EXPECT_EQ(TextA(c.FieldNo), c.Text) << Rel.GetFieldName(c.FieldNo);
  }
  // An empty text stores null.
  ASSERT_EQ(Rel.SetAsStringA(Buf(), fN, ""), 0); // empty text: null
  int32_t n = 0;
  EXPECT_FALSE(Rel.GetInt32(Buf(), fN, n));
  // April has only 30 days, so this date is refused with a negative result.
  EXPECT_LT(Rel.SetAsStringA(Buf(), fD, "31.04.2021"), 0);
  ASSERT_EQ(Rel.SetAsStringW(Buf(), fW, u"\u0170j"), 0);
  std::u16string w;
  EXPECT_TRUE(Rel.GetWideString(Buf(), fW, w));
  EXPECT_EQ(w, u"\u0170j");
}

TEST_F(RelationTest, RecordIdsByBufferAndByRecordNumber) {
  Rel.SetRecordId(Buf(), fID, 17);
  int32_t id = 0;
  // Without a field number, the record-id column found by Open is read; success answers 0.
  EXPECT_EQ(Rel.GetRecordId(Buf(), id), 0);
  EXPECT_EQ(id, 17);
  ASSERT_EQ(Rel.AppendRecord(Buf(), nullptr), 1);
  EXPECT_EQ(Rel.ReadRecordId(1), 17);
  EXPECT_EQ(Rel.ReadRecordId(5), -vecRecordNotFound);
  // The two ReadRecordId calls each took a read lock and each ended their read, the failing call
  // included.
  EXPECT_EQ(Rel.ReadLocks, 2);
  EXPECT_EQ(Rel.EndReads, 2) << "every read lock is given back, also after a failed read";
  EXPECT_EQ(Rel.IdIndexExpression(), "") << "no identification index";
  EXPECT_FALSE(Rel.IdUnique());
  // With no record-id index, FindRecordId answers 0 whatever the id.
  EXPECT_EQ(Rel.FindRecordId(0), 0);
  EXPECT_EQ(Rel.FindRecordId(17), 0) << "no record-id index";

  TVlmServices services;
  TMemoryRelation plain(services, "Plain.vlmt");
  plain.Defs.Add("A", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
  ASSERT_EQ(plain.Open(false), 0);
  std::vector<uint8_t> row(static_cast<size_t>(plain.RecordSize()), 0);
  // Without a record-id column, GetRecordId answers -1 and sets the id to the lowest int32.
  // ReadRecordId answers -64 and records the message naming the table.
  EXPECT_EQ(plain.GetRecordId(row.data(), id), -1);
  EXPECT_EQ(id, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(plain.ReadRecordId(1), -64);
  EXPECT_EQ(services.LastErrorMsg(), "Table \"Plain\" has no record id column");

  uint8_t info[8];
  // The second argument is stored in the first four bytes and the id in the next four.
  TVlmRelation::CalcRecordIdIndexInfo(17, 3, info);
  EXPECT_EQ(VlmLoad<int32_t>(info), 3);
  EXPECT_EQ(VlmLoad<int32_t>(info + 4), 17);
}

TEST_F(RelationTest, RecordNumbersWalkFromOneAndAnswerMinus19PastEitherEnd) {
  // On an empty table, and past either end, the walk answers -19; record numbers run from 1.
  EXPECT_EQ(Rel.GetFirstRecordNo(), -19);
  EXPECT_EQ(Rel.GetLastRecordNo(), -19);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(Rel.AppendRecord(Buf(), nullptr), i + 1);
  std::vector<int32_t> forward, backward;
  for (int32_t r = Rel.GetFirstRecordNo(); r > 0; r = Rel.GetNextRecordNo(r))
    forward.push_back(r);
  for (int32_t r = Rel.GetLastRecordNo(); r > 0; r = Rel.GetPrevRecordNo(r))
    backward.push_back(r);
  EXPECT_EQ(forward, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(backward, (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(Rel.GetNextRecordNo(3), -19);
  EXPECT_EQ(Rel.GetPrevRecordNo(1), -19);
}

TEST_F(RelationTest, IndexFileNamesFollowTheTableLevel) {
  // At the default level, the name is the table's standard name, "!", and the index base name with
  // .vlmi.
  EXPECT_EQ(Rel.CalcIndexFileName("ByName.IND"), "People!ByName.vlmi");

  TVlmServices services;
  struct {
    int16_t Level;
    const char *Table;
    const char *Index;
    const char *Expected;
  } const cases[] = {
      {5, "People.vlmt", "ByName.vlmi", "People!ByName.ind"},
      {3, "People.dat", "ByName", "ByName.ind"},
      {3, "~tmp.dat", "ByName", "ByName.$$i"},
      {3, "People.dat", "ByName.idx", "ByName.idx"},
  };
  // At level 5 the index gets .ind after the table prefix. At level 3 the table name is left out:
  // a bare name gets .ind, or .$$i when the table name starts with "~", and a given extension such
  // as .idx is kept.
  for (const auto &c : cases) {
    TMemoryRelation rel(services, c.Table, c.Level);
    EXPECT_EQ(rel.CalcIndexFileName(c.Index), c.Expected) << c.Level << " " << c.Table;
  }
}

TEST_F(RelationTest, UnimplementedSlotsRaiseAndUnbuiltKeyServicesAreRecorded) {
  // These abstract slots raise EAbstractError on this relation.
  EXPECT_THROW((void)Rel.NetUsers(), EAbstractError);
  EXPECT_THROW((void)Rel.CheckUpdate(), EAbstractError);
  uint8_t info[16] = {};
  // There is no index 0, so the search answers -95. The sort search answers -vecNotSupported and
  // records the feature name.
  EXPECT_EQ(Rel.FindFirstIndexInfo(0, info), -95); // no index 0
  EXPECT_EQ(Rel.FindSortInfo(0, info, info), -vecNotSupported);
  EXPECT_EQ(Services.LastErrorMsg(), "This feature is not supported: Sort search");
  // The native sort info writes the number it is given into the first four bytes.
  EXPECT_EQ(Rel.GetNativeSortInfo(12, info), 0);
  EXPECT_EQ(VlmLoad<int32_t>(info), 12);
  // The work area is the same pointer each time for one index and item, a different one for
  // another item, and kVlmMaxIndexItemSize bytes long.
  uint8_t *work = Rel.GetIndexWorkInfo(1, 0);
  EXPECT_EQ(work, Rel.GetIndexWorkInfo(1, 0));
  EXPECT_NE(work, Rel.GetIndexWorkInfo(1, 1));
  work[kVlmMaxIndexItemSize - 1] = 1; // the whole item fits
}
