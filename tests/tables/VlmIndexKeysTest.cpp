// Index keys through an in-memory relation: sort texts and
// their errors, key bytes per type, the item order (Hungarian names
// included), definition comparisons, text keys and ranges, partial keys,
// values and texts out of keys, bookmark lists, definition checks, and
// searches through real index files ordered by the relation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "MemoryRelation.h"
#include "engine/tables/VlmBookmarks.h"
#include "engine/tables/VlmIndexKeys.h"
#include "engine/tables/VlmRelationList.h"
#include "tables/TableFilesFixture.h"

namespace {

// Column numbers start at 1 and follow the order in which AddColumns adds the columns, so fID is 1
// and fS300 is 16.
enum : int { fID = 1, fNEV, fSZUL, fELH, fN, fF, fD, fI16, fI64, fW, fU, fB, fM, fDT, fT, fS300 };

// ID, I16 and S300 are the only columns that are not nullable; the key-byte tests show that these
// carry no leading null byte.
void AddColumns(TVlmColumnDefs &Defs) {
  const char *coll = "Hungarian_ci_as";
  Defs.Add("ID", TVlmDataType::GetDataType(ctRecordId, false, 6), 0);
  for (const char *name : {"NEV", "SZULETETT", "ELHUNYT"})
    Defs.Add(name, TVlmDataType::GetStringType(ctString, true, 50, coll, 6), 0);
  Defs.Add("N", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
  Defs.Add("F", TVlmDataType::GetFloatType(ctFloat, true, 2, 6), 0);
  Defs.Add("D", TVlmDataType::GetDateTimeType(ctDate, true, 4, 6, true), 0);
  Defs.Add("I16", TVlmDataType::GetDataType(ctInt16, false, 6), 0);
  Defs.Add("I64", TVlmDataType::GetDataType(ctInt64, true, 6), 0);
  Defs.Add("W", TVlmDataType::GetStringType(ctWideString, true, 20, coll, 6), 0);
  Defs.Add("U", TVlmDataType::GetDataType(ctGuid, true, 6), 0);
  Defs.Add("B", TVlmDataType::GetDataType(ctBoolean, true, 6), 0);
  Defs.Add("M", TVlmDataType::GetStringType(ctMemo, true, 0, coll, 6), 0);
  Defs.Add("DT", TVlmDataType::GetDateTimeType(ctDateTime, true, 4, 6, true), 0);
  Defs.Add("T", TVlmDataType::GetDateTimeType(ctTime, true, 2, 6), 0);
  Defs.Add("S300", TVlmDataType::GetStringType(ctString, false, 300, coll, 6), 0);
}

std::string Hex(const uint8_t *P, size_t N) {
  return HexOf(std::string(reinterpret_cast<const char *>(P), N));
}

// Each test gets a fresh relation with these columns, opened in SetUp; Services and Storage come
// from the base fixture.
class IndexKeysTest : public TableFilesTest {
protected:
  void SetUp() override {
    AddColumns(Rel.Defs);
    ASSERT_EQ(Rel.Open(false), 0);
  }
  // A record of the relation's record size with every byte set to zero.
  std::vector<uint8_t> NewRow() const {
    return std::vector<uint8_t>(static_cast<size_t>(Rel.RecordSize()), 0);
  }
  // A row with a name (null when Name is null), a death place and a number.
  std::vector<uint8_t> Person(const char16_t *Name, const char16_t *Died = u"", int32_t N = 0) {
    std::vector<uint8_t> row = NewRow();
    Rel.SetWideString(row.data(), fNEV, Name ? Name : u"", Name == nullptr);
    Rel.SetWideString(row.data(), fELH, Died);
    Rel.SetInt32(row.data(), fN, N);
    // The record id is the record count plus 100, so appended rows get 100, 101, 102 and so on in
    // order.
    Rel.SetRecordId(row.data(), fID, static_cast<int32_t>(Rel.RecordCount()) + 100);
    return row;
  }
  int32_t Append(std::vector<uint8_t> Row) { return Rel.AppendRecord(Row.data(), nullptr); }
  // EXPECT rather than ASSERT, so a bad spec reports its message and the helper still returns a
  // definition.
  TVlmSortDef Def(const std::string &Spec, bool Unique = false) {
    TVlmSortDef def;
    EXPECT_EQ(Rel.CalcIndexDefinition(Spec, Unique, def), 0) << Spec << ": " << Services.LastErrorMsg();
    return def;
  }
  // The item is filled with 0xCC first, then cut to the size CalcIndexInfo reports; LastItemSize
  // keeps that unpadded size for later checks and for Add_Index.
  std::vector<uint8_t> Item(const std::vector<uint8_t> &Row, const TVlmSortDef &D, int32_t RecNo = 1) {
    std::vector<uint8_t> item(D.FSize, 0xCC);
    int32_t size = Rel.CalcIndexInfo(Row.data(), D, item.data(), RecNo);
    item.resize(static_cast<size_t>(size));
    item.resize(D.FSize, 0); // padded as the trees hand items over
    LastItemSize = size;
    return item;
  }
  // Starts with unique set to true and discards the flag, so only the ordering result is returned.
  bool Less(const std::vector<uint8_t> &X, const std::vector<uint8_t> &Y, const TVlmSortDef &D) {
    bool unique = true;
    return Rel.IndexLess(X.data(), Y.data(), unique, 0, D);
  }
  // An index object with D; with a file (a B+ or B-tree ordered by the
  // relation) when WithFile.
  int AddIndex(const std::string &Name, const TVlmSortDef &D, bool WithFile) {
    // Index files are stored as People!<name>.vlmi; without a file the index holds only its
    // definition and compare function.
    auto index = std::make_unique<TVlmIndexFile>(Services, 6, Storage("People!" + Name + ".vlmi"));
    index->SetName(Name);
    index->SetKind(tikUser);
    index->SetCompareFunction(Rel.IndexCompareFunction());
    EXPECT_EQ(index->SetIndexDefinition(D), 0);
    if (WithFile) {
      EXPECT_EQ(index->NewStorage(6, 4096), 0) << Services.LastErrorMsg();
    }
    return Rel.AddIndex(std::move(index));
  }
  // Fills index IndexNo with the items of every row.
  void Fill(int IndexNo) {
    TVlmIndexFile &index = *Rel.GetIndexFile(IndexNo);
    // Record numbers start at 1 while Rows is indexed from 0, and each item is added with its
    // unpadded size.
    for (int32_t r = 1; r <= Rel.RecordCount(); ++r) {
      std::vector<uint8_t> item = Item(Rel.Rows[static_cast<size_t>(r - 1)], index.IndexDef(), r);
      ASSERT_EQ(index.Add_Index(item.data(), LastItemSize), 0);
    }
  }
  // Reads each record's NEV as text and writes <null> for a null name, so sort results can be
  // compared as plain lists.
  std::vector<std::u16string> Names(const std::vector<int32_t> &RecNos) {
    std::vector<std::u16string> names;
    for (int32_t r : RecNos) {
      std::u16string s;
      if (!Rel.GetWideString(Rel.Rows[static_cast<size_t>(r - 1)].data(), fNEV, s))
        s = u"<null>";
      names.push_back(s);
    }
    return names;
  }

  TMemoryRelation Rel{Services, "/data/People.vlmt"};
  int32_t LastItemSize = 0;
};

} // namespace

// Sizes start with 4 bytes of record number. A nullable string of 50 takes 52 and the LongInt N
// takes 5, so "2,1" is 4 + 52 + 4. Numbers select columns, braces and $ wrap names, names ignore
// case and surrounding spaces, and a ":n" size gives way to the field size. Only "-${N}, I16" has
// no string level, so only it has a fixed size.
TEST_F(IndexKeysTest, SpecificationTextsBecomeLevels) {
  struct {
    const char *Spec;
    std::vector<int32_t> Columns;
    std::vector<bool> Descending;
    bool VarSize;
    uint32_t Size;
  } const cases[] = {
      {"-NEV", {fNEV}, {true}, true, 4 + 52},
      {"2,1", {fNEV, fID}, {false, false}, true, 4 + 52 + 4},
      {"{ELHUNYT}", {fELH}, {false}, true, 4 + 52},
      {"NEV:10", {fNEV}, {false}, true, 4 + 52},
      {" $nev , -N:4 ", {fNEV, fN}, {false, true}, true, 4 + 52 + 5},
      {"-${N}, I16", {fN, fI16}, {true, false}, false, 4 + 5 + 2},
      {"W", {fW}, {false}, true, 4 + 1 + 2 + 40},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Spec);
    TVlmSortDef def = Def(c.Spec);
    ASSERT_EQ(def.LevelCount(), static_cast<int>(c.Columns.size()));
    for (size_t i = 0; i < c.Columns.size(); ++i) {
      EXPECT_EQ(def.Items[i].ColumnNo, c.Columns[i]);
      EXPECT_EQ(def.Items[i].Size, Rel.GetFieldSize(c.Columns[i])); // the size given is not used
      EXPECT_EQ(def.Items[i].ColumnType, Rel.GetDataType(c.Columns[i]));
      EXPECT_EQ((def.Items[i].Flags & kVlmSortItemDescending) != 0, c.Descending[i]);
    }
    EXPECT_EQ(def.IsVarSize, c.VarSize);
    EXPECT_EQ(def.FSize, c.Size);
    EXPECT_FALSE(def.IsCalculated);
    EXPECT_EQ(Rel.CheckIndexDefinition(def), 0) << Services.LastErrorMsg();
  }
  // Parentheses make a calculated definition with one level, whose source is the text inside them.
  TVlmSortDef calc = Def("(NEV + ELHUNYT)");
  EXPECT_TRUE(calc.IsCalculated);
  ASSERT_NE(calc.FCalculation, nullptr);
  EXPECT_EQ(calc.FCalculation->FSource, "NEV + ELHUNYT");
  EXPECT_EQ(calc.LevelCount(), 1);
}

// Each bad spec is refused with -98 and the positive code is left as the last error. 257 levels
// hit a separate limit, -61, whose message is not checked.
TEST_F(IndexKeysTest, InvalidSpecificationsAreRecorded) {
  std::string many;
  for (int i = 0; i < 257; ++i)
    many += i == 0 ? "NEV" : ",NEV";
  struct {
    std::string Spec;
    TVlmResult Result;
  } const cases[] = {{"NEV,,ELHUNYT", -98}, {"KOR", -98}, {"(NEV", -98},  {"NEV,", -98}, {"0", -98},
                     {"17", -98},           {"-", -98},   {"NEV:x", -98}, {"{NEV", -98}, {many, -61}};
  for (const auto &c : cases) {
    TVlmSortDef def;
    Services.ClearLastError();
    EXPECT_EQ(Rel.CalcIndexDefinition(c.Spec, false, def), c.Result) << c.Spec;
    EXPECT_EQ(Services.LastErrorCode(), -c.Result) << c.Spec;
    if (c.Result == -98) {
      EXPECT_EQ(Services.LastErrorMsg(), "Invalid index specification \"" + c.Spec + "\"");
    }
  }
  // With case-sensitive services the lower-case name no longer matches NEV.
  Services.CaseSensitive = true;
  TVlmSortDef def;
  EXPECT_EQ(Rel.CalcIndexDefinition("nev", false, def), -98);
  EXPECT_EQ(Rel.CalcIndexDefinition("NEV", false, def), 0);
}

// Splitting respects (), [], {}, single and double quotes and trims spaces around the pieces; an
// empty text yields one empty piece.
TEST_F(IndexKeysTest, CommasInsideBracketsAndQuotesDoNotSeparate) {
  EXPECT_EQ(VlmSplitSortSpec("a(b,c), 'x,y' ,{p,q},[r,s],\"u,v\",-z"),
            (std::vector<std::string>{"a(b,c)", "'x,y'", "{p,q}", "[r,s]", "\"u,v\"", "-z"}));
  EXPECT_EQ(VlmSplitSortSpec(""), (std::vector<std::string>{""}));
}

// Readable forms write bare names or numbers, other forms ${name} or $number, and Reverse flips
// each level. A written size is the level size minus one: NEV's 52 gives :51, and a level of 11
// gives :10. WithSize 1 writes a size only where it differs from the field's.
TEST_F(IndexKeysTest, SpecificationsAreWrittenBackInEveryForm) {
  TVlmSortDef def = Def("-NEV, ELHUNYT");
  struct {
    bool Readable, Reverse;
    int WithSize;
    bool FieldNumbers;
    const char *Expected;
  } const cases[] = {
      {true, false, 0, false, "-NEV, ELHUNYT"},
      {true, true, 0, false, "NEV, -ELHUNYT"},
      {false, false, 0, false, "-${NEV}, ${ELHUNYT}"},
      {false, false, 0, true, "-$2, $4"},
      {true, false, 0, true, "-2, 4"},
      {true, false, 2, false, "-NEV:51, ELHUNYT:51"},
      {true, false, 1, false, "-NEV, ELHUNYT"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Rel.CalcIndexSpecification(def, c.Readable, c.Reverse, c.WithSize, c.FieldNumbers), c.Expected);

  def.Items[1].Size = 11; // a prefix key of 10 characters
  EXPECT_EQ(Rel.CalcIndexSpecification(def, true, false, 1, false), "-NEV, ELHUNYT:10");
  // An unknown column number is written as ?, and a calculated definition is written as its source
  // whatever the size option.
  def.Items[0].ColumnNo = 40;
  EXPECT_EQ(Rel.CalcIndexSpecification(def, true, false, 0, false), "-?, ELHUNYT");
  EXPECT_EQ(Rel.CalcIndexSpecification(Def("(N * 2)"), true, false, 2, false), "(N * 2)");

  // Every readable form parses back to an equal definition.
  for (const char *spec : {"-NEV, ELHUNYT", "I16, -N, U", "W, -S300"}) {
    TVlmSortDef a = Def(spec);
    // The text is written with sizes (WithSize 2), so parsing it back also shows that written
    // sizes are accepted.
    TVlmSortDef b = Def(Rel.CalcIndexSpecification(a, false, false, 2, false));
    EXPECT_TRUE(VlmSortDefsEqual(a, b)) << spec;
  }
}

// N is -2 and I16 is 258 so that the byte order shows: values are stored little-endian, nullable
// columns lead with 01 for a present value, and I16, ID and S300 have no such byte. F 1.5 appears
// as the bytes of that double, and W as a two-byte length followed by one UTF-16 unit.
TEST_F(IndexKeysTest, KeyBytesOfEachType) {
  std::vector<uint8_t> row = NewRow();
  Rel.SetWideString(row.data(), fNEV, u"Kovács");
  Rel.SetInt32(row.data(), fN, -2);
  Rel.SetDouble(row.data(), fF, 1.5);
  Rel.SetInt16(row.data(), fI16, 258);
  Rel.SetInt64(row.data(), fI64, 1);
  Rel.SetWideString(row.data(), fW, u"ő");
  Rel.SetBoolean(row.data(), fB, true);
  Rel.SetRecordId(row.data(), fID, 7);
  Rel.SetAnsiString(row.data(), fS300, "ab");
  struct {
    const char *Spec;
    const char *Key; // without the record number
  } const cases[] = {
      {"NEV", "01064b6f76e16373"}, // null byte, length, cp1250 characters only
      {"N", "01feffffff"},
      {"F", "01000000000000f83f"},
      {"I16", "0201"},
      {"I64", "010100000000000000"},
      {"W", "0101005101"},
      {"B", "0101"},
      {"ID", "07000000"},
      {"S300", "0200"
               "6162"}, // two-byte prefix above 256 bytes, not nullable
      {"N, NEV", "01feffffff"
                 "01064b6f76e16373"},
  };
  for (const auto &c : cases) {
    TVlmSortDef def = Def(c.Spec);
    std::vector<uint8_t> item = Item(row, def, 9);
    // The first four bytes of every item hold the record number passed in, here 9.
    EXPECT_EQ(VlmLoad<int32_t>(item.data()), 9);
    EXPECT_EQ(Hex(item.data() + 4, static_cast<size_t>(LastItemSize) - 4), c.Key) << c.Spec;
    // IndexInfoSize must recover the used size from the item bytes alone.
    EXPECT_EQ(Rel.IndexInfoSize(item.data(), def), LastItemSize) << c.Spec;
  }
  // A null name takes one byte in a variable-size key; a fixed-size level
  // keeps its size.
  Rel.SetWideString(row.data(), fNEV, u"", true);
  TVlmSortDef def = Def("NEV, N");
  std::vector<uint8_t> item = Item(row, def);
  // 4 record-number bytes, 1 byte for the null name and 5 for N make 10.
  EXPECT_EQ(LastItemSize, 4 + 1 + 5);
  EXPECT_EQ(Hex(item.data() + 4, 6), "00"
                                     "01feffffff");
  // With IsVarSize cleared every level keeps its full size, so the item fills FSize.
  def.IsVarSize = false;
  Item(row, def);
  EXPECT_EQ(LastItemSize, static_cast<int32_t>(def.FSize));
}

// Cutting NEV to 8 bytes keeps 6 characters: the item holds the same bytes as a full 6-character
// name, and the value read back is that prefix.
TEST_F(IndexKeysTest, ShortenedStringLevelsCutTheirPrefix) {
  std::vector<uint8_t> row = NewRow();
  Rel.SetWideString(row.data(), fNEV, u"Kovács János");
  TVlmSortDef def = Def("NEV");
  def.Items[0].Size = 1 + 1 + 6; // null byte, prefix, 6 characters
  def.FSize = 4 + 8;
  EXPECT_EQ(Rel.CheckIndexDefinition(def), 0);
  std::vector<uint8_t> item = Item(row, def);
  EXPECT_EQ(Hex(item.data() + 4, 8), "01064b6f76e16373");
  TVlmDataValue v;
  InitValue(v);
  ASSERT_TRUE(Rel.GetValueFromIndex(AddIndex("Short", def, false), item.data(), fNEV, v));
  EXPECT_EQ(Rel.GetColumnDef(fNEV).DataType->GetWideString(v), u"Kovács");
  DoneValue(v);
}

// Each case sets a low and a high value of one column. The orders checked include a null before an
// empty string, alma before Körte regardless of case, and kovács equal to KOVÁCS so that N
// decides. The stored bytes are little-endian, so -5 before 3 shows that the order comes from the
// column type and not from comparing bytes.
TEST_F(IndexKeysTest, ItemsOrderByTypeDirectionAndRecordNumber) {
  auto rowWith = [&](auto Set) {
    std::vector<uint8_t> row = NewRow();
    Set(row.data());
    return row;
  };
  struct TCase {
    const char *Spec;
    std::function<void(uint8_t *)> Low, High;
  };
  // The two GUIDs differ only in their last byte.
  TVlmGuid g1{1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 1}}, g2{1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 2}};
  const TCase cases[] = {
      {"N", [&](uint8_t *r) { Rel.SetInt32(r, fN, -5); }, [&](uint8_t *r) { Rel.SetInt32(r, fN, 3); }},
      {"N", [&](uint8_t *r) { Rel.SetInt32(r, fN, 0, true); }, [&](uint8_t *r) { Rel.SetInt32(r, fN, -9); }},
      {"I16", [&](uint8_t *r) { Rel.SetInt16(r, fI16, -300); },
       [&](uint8_t *r) { Rel.SetInt16(r, fI16, 2); }},
      {"I64", [&](uint8_t *r) { Rel.SetInt64(r, fI64, -(int64_t{1} << 40)); },
       [&](uint8_t *r) { Rel.SetInt64(r, fI64, int64_t{1} << 40); }},
      {"F", [&](uint8_t *r) { Rel.SetDouble(r, fF, -1.5); }, [&](uint8_t *r) { Rel.SetDouble(r, fF, 0.25); }},
      {"B", [&](uint8_t *r) { Rel.SetBoolean(r, fB, false); },
       [&](uint8_t *r) { Rel.SetBoolean(r, fB, true); }},
      {"D", [&](uint8_t *r) { ASSERT_EQ(Rel.SetAsStringA(r, fD, "31.12.1899"), 0); },
       [&](uint8_t *r) { ASSERT_EQ(Rel.SetAsStringA(r, fD, "01.01.1900"), 0); }},
      {"DT", [&](uint8_t *r) { ASSERT_EQ(Rel.SetAsStringA(r, fDT, "01.01.1900_10:00:00.000"), 0); },
       [&](uint8_t *r) { ASSERT_EQ(Rel.SetAsStringA(r, fDT, "01.01.1900_11:00:00.000"), 0); }},
      {"T", [&](uint8_t *r) { ASSERT_EQ(Rel.SetAsStringA(r, fT, "09:59:00.000"), 0); },
       [&](uint8_t *r) { ASSERT_EQ(Rel.SetAsStringA(r, fT, "10:00:00.000"), 0); }},
      {"U", [&](uint8_t *r) { Rel.SetGuid(r, fU, g1); }, [&](uint8_t *r) { Rel.SetGuid(r, fU, g2); }},
      {"W", [&](uint8_t *r) { Rel.SetWideString(r, fW, u"alma"); },
       [&](uint8_t *r) { Rel.SetWideString(r, fW, u"Körte"); }},
      {"S300", [&](uint8_t *r) { Rel.SetAnsiString(r, fS300, "abc"); },
       [&](uint8_t *r) { Rel.SetAnsiString(r, fS300, "abd"); }},
      {"NEV", [&](uint8_t *r) { Rel.SetWideString(r, fNEV, u"", true); },
       [&](uint8_t *r) { Rel.SetWideString(r, fNEV, u""); }},
      {"NEV, N",
       [&](uint8_t *r) {
         Rel.SetWideString(r, fNEV, u"kovács");
         Rel.SetInt32(r, fN, 1);
       },
       [&](uint8_t *r) {
         Rel.SetWideString(r, fNEV, u"KOVÁCS");
         Rel.SetInt32(r, fN, 2);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Spec);
    TVlmSortDef def = Def(c.Spec);
    // The low item has the higher record number: the keys decide.
    std::vector<uint8_t> low = Item(rowWith(c.Low), def, 2), high = Item(rowWith(c.High), def, 1);
    EXPECT_TRUE(Less(low, high, def));
    EXPECT_FALSE(Less(high, low, def));
    // FindSortKeyDiff reports the first level that differs: 0 for the single-level cases and 1 for
    // "NEV, N", where the names compare equal.
    EXPECT_EQ(Rel.FindSortKeyDiff(low.data(), high.data(), def), def.LevelCount() - 1);
    // Flipping every level's descending flag must reverse the result.
    for (auto &item : def.Items)
      item.Flags ^= kVlmSortItemDescending;
    EXPECT_TRUE(Less(high, low, def)) << "descending";
    EXPECT_FALSE(Less(low, high, def)) << "descending";
  }
  // Equal keys: the record number decides and Unique is cleared.
  TVlmSortDef def = Def("NEV");
  // Records 3 and 4 hold keys that are equal under the case-insensitive collation.
  std::vector<uint8_t> a = Item(Person(u"Kovács"), def, 3), b = Item(Person(u"KOVÁCS"), def, 4);
  bool unique = true;
  EXPECT_TRUE(Rel.IndexLess(a.data(), b.data(), unique, 0, def));
  EXPECT_FALSE(unique);
  EXPECT_FALSE(Rel.IndexLess(b.data(), a.data(), unique, 0, def));
  // IsSameIndexKey ignores the record number while IsSameIndexInfo compares it too, so zeroing b's
  // record number makes the two items differ.
  EXPECT_TRUE(Rel.IsSameIndexKey(a.data(), b.data(), def));
  EXPECT_TRUE(Rel.IsSameIndexInfo(a.data(), b.data(), def));
  VlmStore<int32_t>(b.data(), 0);
  EXPECT_FALSE(Rel.IsSameIndexInfo(a.data(), b.data(), def));
  // The case option added by the caller separates them.
  unique = true;
  (void)Rel.IndexLess(a.data(), b.data(), unique, scoCaseSensitive, def);
  EXPECT_TRUE(unique);
}

TEST_F(IndexKeysTest, NamesSortAsHungarianDoes) {
  // Hungarian_ci_as: "cs", "ny", "sz", "zs" are letters of their own after
  // "c", "n", "s", "z"; "ö" and "ü" follow "o" and "u"; accents are
  // significant, case is not (equal keys keep their record order).
  const std::vector<std::u16string> expected = {
      u"<null>",       u"Abonyi Iván", u"Ábrahám Dezső", u"Cukor Ferenc",     u"Czakó Elemér",
      u"Csapó Dániel", u"Kovacs Béla", u"kovács béla",   u"Kovács Béla",      u"Nagy Lajos",
      u"Nemes Ödön",   u"Nyiri Gábor", u"Oláh Gusztáv",  u"Ottó Péter",       u"Öveges József",
      u"Sebő Antal",   u"Szabó Ilona", u"Zemplén Géza",  u"Zsigmondy Richárd"};
  // The 19 names are appended in a scrambled order, so record numbers do not follow the expected
  // order: kovács béla (expected 7) becomes record 4 and Kovács Béla (expected 8) becomes record
  // 15.
  const size_t order[] = {13, 2, 17, 7, 0, 11, 5, 15, 1, 9, 18, 6, 3, 14, 8, 12, 10, 16, 4};
  for (size_t i : order)
    Append(Person(expected[i] == u"<null>" ? nullptr : expected[i].c_str()));
  TVlmBookmarkList list;
  // The list runs from record 19 down to 1. DeleteAt(3) leaves a hole where record 16 was, and 19
  // - 3 = 16 is appended again, so each record appears once among the live entries.
  for (int32_t r = Rel.RecordCount(); r >= 1; --r)
    list.Append(r);
  list.DeleteAt(3); // holes are dropped
  list.Append(Rel.RecordCount() - 3);
  ASSERT_EQ(Rel.SortBookmarks("NEV", list), 0) << Services.LastErrorMsg();
  EXPECT_EQ(Names(list.LiveEntries()), expected);
  // kovács and Kovács: equal keys in record-number order.
  std::vector<int32_t> recNos = list.LiveEntries();
  // Records 4 and 15 must keep that order.
  EXPECT_LT(recNos[7], recNos[8]);
  // Each read lock taken by the sort must have been ended.
  EXPECT_EQ(Rel.ReadLocks, Rel.EndReads);

  // Descending sorts the other way round (equal keys still by record number).
  ASSERT_EQ(Rel.SortBookmarks("-NEV", list), 0);
  std::vector<std::u16string> reversed = Names(list.LiveEntries());
  EXPECT_EQ(reversed.front(), u"Zsigmondy Richárd");
  EXPECT_EQ(reversed.back(), u"<null>");
  // A malformed spec fails the sort with the same -98 that CalcIndexDefinition gives.
  EXPECT_EQ(Rel.SortBookmarks("NEV,,N", list), -98);
}

// The second definition is covered when its levels are a prefix of the first's, read in the
// first's direction or, when allowed, all reversed, and reverse reports which. Equality also needs
// the unique flag to match, the brace form equals the bare name, and calculated definitions are
// compared by their source.
TEST_F(IndexKeysTest, DefinitionsEqualAndCover) {
  bool reverse = true;
  TVlmSortDef nev = Def("NEV"), nevDesc = Def("-NEV"), nevElh = Def("NEV, ELHUNYT"), elh = Def("ELHUNYT");
  EXPECT_TRUE(VlmSortDefCovers(nev, nevDesc, true, reverse));
  EXPECT_TRUE(reverse);
  EXPECT_FALSE(VlmSortDefCovers(nev, nevDesc, false, reverse));
  EXPECT_FALSE(VlmSortDefsEqual(nev, nevDesc));
  EXPECT_TRUE(VlmSortDefCovers(nevElh, nev, true, reverse));
  EXPECT_FALSE(reverse);
  EXPECT_FALSE(VlmSortDefCovers(nevElh, elh, true, reverse));
  EXPECT_FALSE(VlmSortDefCovers(nev, nevElh, true, reverse));
  // Further levels follow the reversal of the first.
  EXPECT_TRUE(VlmSortDefCovers(nevElh, Def("-NEV, -ELHUNYT"), true, reverse));
  EXPECT_TRUE(reverse);
  EXPECT_FALSE(VlmSortDefCovers(nevElh, Def("-NEV, ELHUNYT"), true, reverse));
  EXPECT_TRUE(VlmSortDefsEqual(nev, Def("{NEV}")));
  EXPECT_FALSE(VlmSortDefsEqual(nev, Def("NEV", true)));
  EXPECT_TRUE(VlmSortDefCovers(Def("(N*2)"), Def("(N*2)"), false, reverse));
  EXPECT_FALSE(VlmSortDefCovers(Def("(N*2)"), Def("(N*3)"), false, reverse));

  // The relation's search over its indexes.
  const int byElh = AddIndex("ByElh", elh, false), byNevElh = AddIndex("ByNevElh", nevElh, false);
  EXPECT_EQ(Rel.FindIndex(std::string("-NEV"), 0, reverse), byNevElh);
  EXPECT_TRUE(reverse);
  EXPECT_EQ(Rel.FindIndex(std::string("-NEV"), tifoNoReverse, reverse), -1);
  EXPECT_EQ(Rel.FindIndex(std::string("NEV"), tifoExact, reverse), -1);
  EXPECT_EQ(Rel.FindIndex(std::string("ELHUNYT"), tifoExact, reverse), byElh);
  EXPECT_EQ(Rel.FindIndex(std::string("NOPE"), 0, reverse), -1);
}

TEST_F(IndexKeysTest, TextKeysRangesAndPartialKeys) {
  const TVlmSortDef def = Def("NEV, -ELHUNYT");
  const int idx = AddIndex("ByName", def, false);
  std::vector<uint8_t> upper(def.FSize), lower(def.FSize), test(def.FSize);
  // upper is the text key carrying the upper-bound record number; lower comes from CalcRangeInfo
  // and carries the lower-bound record number.
  ASSERT_EQ(Rel.StringToIndex(idx, "Kovács", upper.data(), ',', kVlmUpperBoundRecNo), 0);
  ASSERT_EQ(Rel.CalcRangeInfo(2, idx, true, 1, lower.data(), "Kovács"), 0);
  EXPECT_EQ(VlmLoad<int32_t>(upper.data()), kVlmUpperBoundRecNo);
  EXPECT_EQ(VlmLoad<int32_t>(lower.data()), kVlmLowerBoundRecNo);
  // The descending second level: the upper bound takes its minimum, the
  // lower bound its maximum (the highest string of 50 characters).
  std::vector<uint8_t> maxRow = NewRow();
  TVlmValueHolder max;
  Rel.GetColumnDef(fELH).DataType->GetMaximum(*max);
  Rel.GetColumnDef(fELH).DataType->WriteField(*max, maxRow.data() + Rel.GetFieldPos(fELH));
  Rel.SetWideString(maxRow.data(), fNEV, u"Kovács");
  std::vector<uint8_t> expectLower = Item(maxRow, def, kVlmLowerBoundRecNo);
  EXPECT_EQ(Hex(lower.data(), def.FSize), Hex(expectLower.data(), def.FSize));

  // Inside the range are a name differing only in case and any death place, null included. Outside
  // are a different accent, a longer name and a null name.
  struct {
    const char16_t *Name, *Died;
    int Outside;
  } const cases[] = {{u"Kovács", u"Pest", 0}, {u"KOVÁCS", u"", 0},       {u"Kovács", nullptr, 0},
                     {u"Kovacs", u"Pest", 1}, {u"Kovácsné", u"Buda", 1}, {nullptr, u"Pest", 1}};
  for (const auto &c : cases) {
    std::vector<uint8_t> row = Person(c.Name, c.Died ? c.Died : u"");
    if (!c.Died)
      Rel.SetWideString(row.data(), fELH, u"", true);
    std::vector<uint8_t> item = Item(row, def, 5);
    EXPECT_EQ(Rel.TestFilterRange(idx, lower.data(), 0, item.data(), upper.data()), c.Outside)
        << (c.Name ? "" : "null");
    // With no bounds every item lies inside.
    EXPECT_EQ(Rel.TestFilterRange(idx, nullptr, 0, item.data(), nullptr), 0);
  }
  EXPECT_EQ(Rel.TestFilterRange(99, lower.data(), 0, test.data(), upper.data()), 0); // no index: inside

  // Both levels given; an ascending upper bound of a single level.
  ASSERT_EQ(Rel.StringToIndex(idx, "Kovács,Pest", test.data(), ',', 7), 0);
  // A full text key equals the item of the matching person with record number 7; an unknown index
  // gives -28 here.
  EXPECT_EQ(Hex(test.data(), def.FSize), Hex(Item(Person(u"Kovács", u"Pest"), def, 7).data(), def.FSize));
  EXPECT_EQ(Rel.StringToIndex(42, "x", test.data(), ',', 1), -28);

  // Record-number access.
  EXPECT_EQ(Rel.CalcRangeInfo(0, idx, true, 0, test.data(), "12"), 0);
  // The text "12" is stored as record number 12 in the first four bytes.
  EXPECT_EQ(VlmLoad<int32_t>(test.data()), 12);
  Services.ClearLastError();
  // A text that is not a number gives -46 and records no last error.
  EXPECT_EQ(Rel.CalcRangeInfo(0, idx, true, 0, test.data(), "12x"), -46);
  EXPECT_EQ(Services.LastErrorCode(), 0);

  // Completing a partial key: the first level kept, the second set to the
  // bound; the record number stays.
  std::vector<uint8_t> partial = Item(Person(u"Kovács", u"Pest"), def, 77);
  ASSERT_EQ(Rel.CompleteIndexInfo(partial.data(), idx, false, 1), 0);
  EXPECT_EQ(VlmLoad<int32_t>(partial.data()), 77);
  // Once its record number is set to the lower bound, the completed key equals lower, so
  // completion filled the second level with the same bound value.
  VlmStore<int32_t>(partial.data(), kVlmLowerBoundRecNo);
  EXPECT_EQ(Hex(partial.data(), def.FSize), Hex(lower.data(), def.FSize));
  ASSERT_EQ(Rel.CompleteIndexInfo(partial.data(), idx, true, 2), 0); // all levels kept
  EXPECT_EQ(Hex(partial.data(), def.FSize), Hex(lower.data(), def.FSize));
  // An unknown index gives -95.
  EXPECT_EQ(Rel.CompleteIndexInfo(partial.data(), 42, true, 1), -95);
}

// When the key is turned into text the name's trailing spaces are dropped and the levels are
// joined by ", ". A column outside the definition, or an unknown index, gives false.
TEST_F(IndexKeysTest, ValuesAndTextsOutOfKeys) {
  const TVlmSortDef def = Def("NEV, N, ELHUNYT");
  const int idx = AddIndex("ByName", def, false);
  std::vector<uint8_t> row = Person(u"Kovács János   ", u"Pest", 12);
  std::vector<uint8_t> item = Item(row, def);
  TVlmValueHolder v;
  ASSERT_TRUE(Rel.GetValueFromIndex(idx, item.data(), fELH, *v));
  EXPECT_EQ(Rel.GetColumnDef(fELH).DataType->GetWideString(*v), u"Pest");
  ASSERT_TRUE(Rel.GetValueFromIndex(idx, item.data(), fN, *v));
  EXPECT_EQ(Rel.GetColumnDef(fN).DataType->GetInteger(*v), 12);
  EXPECT_FALSE(Rel.GetValueFromIndex(idx, item.data(), fSZUL, *v));
  EXPECT_FALSE(Rel.GetValueFromIndex(42, item.data(), fNEV, *v));
  Rel.SetWideString(row.data(), fNEV, u"", true);
  item = Item(row, def);
  ASSERT_TRUE(Rel.GetValueFromIndex(idx, item.data(), fNEV, *v));
  EXPECT_TRUE(Rel.GetColumnDef(fNEV).DataType->IsNull(*v));
  // After a null name, reading steps over the one-byte null level to reach ELHUNYT.
  ASSERT_TRUE(Rel.GetValueFromIndex(idx, item.data(), fELH, *v)); // behind a one-byte null level
  EXPECT_EQ(Rel.GetColumnDef(fELH).DataType->GetWideString(*v), u"Pest");

  std::string text;
  ASSERT_EQ(Rel.IndString(Person(u"Kovács János   ", u"Pest", 12).data(), idx, text), 0);
  EXPECT_EQ(text, "Kovács János, 12, Pest");
  TVlmSortDef shortDef = Def("NEV");
  shortDef.Items[0].Size = 1 + 1 + 6;
  shortDef.FSize = 4 + 8;
  ASSERT_EQ(Rel.IndString(Person(u"Kovács János").data(), AddIndex("Short", shortDef, false), text), 0);
  EXPECT_EQ(text, "Kovács"); // level size - 1, - 1 more for the null byte
  // An unknown index gives -95.
  EXPECT_EQ(Rel.IndString(row.data(), 42, text), -95);
}

TEST_F(IndexKeysTest, DefinitionChecks) {
  // Each check starts from a valid definition, applies one change and returns the result together
  // with the message recorded.
  auto check = [&](std::function<void(TVlmSortDef &)> Change, const char *Spec = "NEV, N") {
    TVlmSortDef def = Def(Spec);
    Change(def);
    Services.ClearLastError();
    TVlmResult r = Rel.CheckIndexDefinition(def);
    return std::make_pair(r, Services.LastErrorMsg());
  };
  EXPECT_EQ(check([](TVlmSortDef &) {}).first, 0);
  // Here the message names "Level 2" for a bad column number, and the column name N for a bad
  // size.
  EXPECT_EQ(check([](TVlmSortDef &d) { d.Items[1].ColumnNo = 99; }),
            std::make_pair(TVlmResult{-98}, std::string("Invalid index specification \"Level 2\"")));
  EXPECT_EQ(check([](TVlmSortDef &d) {
              d.Items[1].Size = 4;
              d.FSize -= 1;
            }),
            std::make_pair(TVlmResult{-98}, std::string("Invalid index specification \"N\"")));
  EXPECT_EQ(check([](TVlmSortDef &d) { d.Items[1].ColumnType = ctInt16; }).first, -98);
  EXPECT_EQ(check([](TVlmSortDef &d) {
              d.Items[0].Size = 60;
              d.FSize += 8;
            }).first,
            -98);                                                    // longer than NEV
  EXPECT_EQ(check([](TVlmSortDef &d) { d.FSize += 1; }).first, -98); // levels and item size disagree
  EXPECT_EQ(check([](TVlmSortDef &) {}, "M").first, -98);            // memos cannot be indexed
  // A record-number level on ID, with 4 bytes and an 8-byte item, is accepted.
  EXPECT_EQ(check(
                [](TVlmSortDef &d) {
                  d.Items[0].ColumnType = kVlmRecordNoLevelType;
                  d.Items[0].Size = 4;
                  d.FSize = 8;
                },
                "ID")
                .first,
            0);
  // 121 copies of the S300 level give -11, a refusal distinct from the -98 of a bad level.
  TVlmSortDef big = Def("S300");
  for (int i = 0; i < 120; ++i) {
    big.Items.push_back(big.Items[0]);
    big.FSize += big.Items[0].Size;
  }
  EXPECT_EQ(Rel.CheckIndexDefinition(big), -11);

  // Separate services at level 5: keys there have a fixed size, and forcing IsVarSize gives -117
  // with a message naming the column and the feature.
  TVlmServices services;
  TMemoryRelation old(services, "Old.dat", 5);
  AddColumns(old.Defs);
  ASSERT_EQ(old.Open(false), 0);
  TVlmSortDef def;
  ASSERT_EQ(old.CalcIndexDefinition("NEV", false, def), 0);
  EXPECT_FALSE(def.IsVarSize); // only level 6 keys have variable size
  def.IsVarSize = true;
  EXPECT_EQ(old.CheckIndexDefinition(def), -117);
  EXPECT_EQ(services.LastErrorMsg(),
            "\"NEV\" uses a feature that is not supported by tables of this level: Variable size");
}

TEST_F(IndexKeysTest, DamagedLengthPrefixesStayInsideTheirLevel) {
  const TVlmSortDef def = Def("NEV, N");
  std::vector<uint8_t> a = Item(Person(u"Kovács", u"", 1), def), b = Item(Person(u"Kovács", u"", 2), def);
  a[5] = 0xFF; // a length of 255 in a level of 50 characters
  // The byte changed is at offset 5, after four record-number bytes and the null byte. Every size
  // read through the damaged length must stay within the level and within the item.
  const TVlmKeyLevel level = VlmKeyLevelOf(def, 0, Rel.ColumnDefs(), 6);
  EXPECT_LE(VlmKeyLevelUsedSize(a.data() + 4, level), level.Size);
  EXPECT_LE(Rel.IndexInfoSize(a.data(), def), static_cast<int32_t>(def.FSize));
  bool unique = true;
  (void)Rel.IndexLess(a.data(), b.data(), unique, 0, def); // reads nothing beyond the items
}

TEST_F(IndexKeysTest, IndexFilesOrderedByTheRelation) {
  const std::u16string names[] = {u"Szabó", u"Csapó", u"Cukor", u"Kovács", u"kovács", u"Zsigmondy", u"Ábel"};
  for (const auto &n : names)
    Append(Person(n.c_str(), u"Pest", 1));
  // Rows[3] is record 4, and overwriting the low byte of its id turns 103 into 50, which
  // FindRecordId and FindIdInfo rely on below.
  Rel.Rows[3][Rel.GetFieldPos(fID)] = 50; // record ids 100, 101, 102, 50, 104, ...
  // ByName and a unique ID index each get a file filled with every record.
  const int byName = AddIndex("ByName", Def("NEV"), true);
  Fill(byName);
  TVlmSortDef idDef = Def("ID", true);
  const int inr = AddIndex("sys_Inr", idDef, true);
  Fill(inr);
  // The second argument is the index found as SYS_ID and searched by FindIdInfo, and the third is
  // sys_Inr; the first is -1, so sys_Primary is not found.
  Rel.SetSystemIndexes(-1, byName, inr);

  // Walking the B+ tree gives the Hungarian order.
  std::vector<uint8_t> item(kVlmMaxIndexItemSize);
  std::vector<int32_t> walked;
  // The walk yields record numbers. Kovács and kovács compare equal, so records 4 and 5 come in
  // record order.
  for (int r = Rel.FindFirstIndexInfo(byName, item.data()); r == 0;
       r = Rel.FindNextIndexInfo(byName, item.data()))
    walked.push_back(VlmLoad<int32_t>(item.data()));
  EXPECT_EQ(Names(walked), (std::vector<std::u16string>{u"Ábel", u"Cukor", u"Csapó", u"Kovács", u"kovács",
                                                        u"Szabó", u"Zsigmondy"}));
  // The last item is record 6 (Zsigmondy), and the one before it is record 1 (Szabó).
  ASSERT_EQ(Rel.FindLastIndexInfo(byName, item.data()), 0);
  EXPECT_EQ(VlmLoad<int32_t>(item.data()), 6);
  ASSERT_EQ(Rel.FindPrevIndexInfo(byName, item.data()), 0);
  EXPECT_EQ(VlmLoad<int32_t>(item.data()), 1);
  EXPECT_EQ(Rel.FindFirstIndexInfo(42, item.data()), -95);
  EXPECT_EQ(Rel.ReadLocks, Rel.EndReads);

  // Names of indexes.
  EXPECT_EQ(Rel.GetIndexNo("byname"), byName);
  // Index names match without regard to case; -36 comes with a message naming the index.
  EXPECT_EQ(Rel.GetIndexNo("SYS_ID"), byName);
  EXPECT_EQ(Rel.GetIndexNo("sys_Inr"), inr);
  EXPECT_EQ(Rel.GetIndexNo("sys_Primary"), -36);
  EXPECT_EQ(Rel.GetIndexNo("Other"), -36);
  EXPECT_EQ(Services.LastErrorMsg(), "Index \"Other\" was not found or is invalid");
  std::string spec;
  ASSERT_EQ(Rel.GetIndexSpecification(byName, spec), 0);
  EXPECT_EQ(spec, "NEV");

  // Locating records and identification texts.
  EXPECT_EQ(Rel.LocateRecord(Person(u"KOVÁCS").data(), byName), 4);
  EXPECT_EQ(Rel.LocateRecord(Person(u"Kovacs").data(), byName), 0);
  int match = -1;
  // FindIdInfo searches the SYS_ID index by text and returns the found record's id; Kovács gives
  // 50, the changed id of record 4. match is 2 for these finds, 1 for D and 0 for Zsz, and no id
  // is returned for either of those.
  EXPECT_EQ(Rel.FindIdInfo("Csapó", match), 101);
  EXPECT_EQ(match, 2);
  EXPECT_EQ(Rel.FindIdInfo("Kovács", match), 50);
  EXPECT_EQ(match, 2);
  EXPECT_EQ(Rel.FindIdInfo("D", match), 0);
  EXPECT_EQ(match, 1);
  EXPECT_EQ(Rel.FindIdInfo("Zsz", match), 0);
  EXPECT_EQ(match, 0);
  // FindRecordId maps an id to its record number; 103 no longer exists.
  EXPECT_EQ(Rel.FindRecordId(50), 4);
  EXPECT_EQ(Rel.FindRecordId(101), 2);
  EXPECT_EQ(Rel.FindRecordId(103), 0);
  // Without a SYS_ID index FindIdInfo fails with -64.
  Rel.SetSystemIndexes(-1, -1, inr);
  EXPECT_EQ(Rel.FindIdInfo("Csapó", match), -64);

  // Inserting into a list ordered by the index.
  TVlmBookmarkList list;
  // The list holds 7, 3, 2, 1, 6, which is name order (Ábel, Cukor, Csapó, Szabó, Zsigmondy).
  // Entry 2 is deleted, then 2, 5 and 4 are inserted by key, so 4 and 5 land between Csapó and
  // Szabó.
  for (int32_t r : {7, 3, 2, 1, 6})
    list.Append(r);
  list.Delete(2); // a hole in the middle
  for (int32_t r : {2, 5, 4})
    ASSERT_EQ(Rel.InsertRecordIntoBookmarks(r, list, byName), 0);
  EXPECT_EQ(list.LiveEntries(), (std::vector<int32_t>{7, 3, 2, 4, 5, 1, 6}));
  EXPECT_EQ(Rel.InsertRecordIntoBookmarks(2, list, 42), -95);
  EXPECT_EQ(Rel.ReadLocks, Rel.EndReads);
}

TEST_F(IndexKeysTest, RecordNumberLevelsTranslateRecordIdsOfTheRelatedRelation) {
  // The related relation: record ids 10, 20, 30 in records 1..3 of session
  // 3, relation index 5, with its record-id index.
  TVlmServices session(3);
  TMemoryRelation other(session, "Other.vlmt");
  other.Defs.Add("ID", TVlmDataType::GetDataType(ctRecordId, false, 6), 0);
  ASSERT_EQ(other.Open(false), 0);
  for (int32_t id : {10, 20, 30}) {
    std::vector<uint8_t> row(4);
    VlmStore<int32_t>(row.data(), id);
    ASSERT_GT(other.AppendRecord(row.data(), nullptr), 0);
  }
  // Other's sys_Inr index holds 8-byte items built from id r*10 and record number r.
  auto inr = std::make_unique<TVlmIndexFile>(Services, 6, Storage("Other!sys_Inr.vlmi"));
  inr->SetName("sys_Inr");
  inr->SetCompareFunction(other.IndexCompareFunction());
  TVlmSortDef idDef;
  ASSERT_EQ(other.CalcIndexDefinition("ID", true, idDef), 0);
  ASSERT_EQ(inr->SetIndexDefinition(idDef), 0);
  ASSERT_EQ(inr->NewStorage(6, 4096), 0);
  for (int32_t r = 1; r <= 3; ++r) {
    uint8_t item[8];
    TVlmRelation::CalcRecordIdIndexInfo(r * 10, r, item);
    ASSERT_EQ(inr->Add_Index(item, 8), 0);
  }
  other.SetSystemIndexes(-1, -1, other.AddIndex(std::move(inr)));
  // Other is registered under the handle for session 3 and relation 5, the relation index that the
  // Link column names below.
  const int32_t hdl = TRelationList::CalcRltnHdl(3, 5);
  TRelationList::Instance().SetRelation(hdl, &other);

  // A relation table: its first column is a Link to record ids of Other.
  TMemoryRelation rel(session, "Rel.rel");
  int link = rel.Defs.Add("OTHER", TVlmDataType::GetDataType(ctLink, true, 6), 0);
  dynamic_cast<TVlmAdlColumnDef &>(rel.Defs[link]).RelatedRltnIdx = 5;
  ASSERT_EQ(rel.Open(false), 0);
  TVlmSortDef def;
  def.Items.push_back({1, 4, kVlmRecordNoLevelType, 0});
  def.FSize = 8;
  EXPECT_EQ(rel.CheckIndexDefinition(def), 0);
  // The record-number level turns the stored id into the matching record number in Other: 20 gives
  // 2, 30 gives 3 and the unknown 99 gives 0.
  for (auto [id, recNo] : {std::pair{20, 2}, {30, 3}, {99, 0}}) {
    std::vector<uint8_t> row(4), item(8);
    VlmStore<int32_t>(row.data(), id);
    rel.CalcIndexInfo(row.data(), def, item.data(), 1);
    EXPECT_EQ(VlmLoad<int32_t>(item.data() + 4), recNo) << id;
  }
  // other is a local object, so it must leave the shared list before the test ends.
  TRelationList::Instance().RemoveRelation(hdl);
}

// At levels 5 and 3 the null byte follows the string. The full key is the length, the 6 bytes of
// text, 4 zero bytes padding the 10 characters, and then 01.
TEST_F(IndexKeysTest, OlderLevelsKeepTheNullByteAtTheEnd) {
  for (int16_t level : std::initializer_list<int16_t>{5, 3}) {
    SCOPED_TRACE(level);
    TVlmServices services;
    TMemoryRelation old(services, "Old.dat", level);
    old.Defs.Add("NAME", TVlmDataType::GetStringType(ctString, true, 10, "Hungarian_ci_as", level), 0);
    ASSERT_EQ(old.Open(false), 0);
    ASSERT_TRUE(old.GetHasNullByte(1));
    TVlmSortDef full;
    ASSERT_EQ(old.CalcIndexDefinition("NAME", false, full), 0);
    TVlmSortDef cut;
    ASSERT_EQ(old.CalcIndexDefinition("NAME", false, cut), 0);
    cut.Items[0].Size = 1 + 4 + 1; // prefix, 4 characters, null byte
    cut.FSize = 4 + 6;
    ASSERT_EQ(old.CheckIndexDefinition(cut), 0) << services.LastErrorMsg();
    std::vector<uint8_t> row(static_cast<size_t>(old.RecordSize())), nullRow = row;
    old.SetWideString(row.data(), 1, u"Kovács");
    old.SetWideString(nullRow.data(), 1, u"", true);
    std::vector<uint8_t> a(full.FSize), b(full.FSize);
    old.CalcIndexInfo(row.data(), full, a.data(), 1);
    EXPECT_EQ(Hex(a.data() + 4, 12), "06"
                                     "4b6f76e16373"
                                     "00000000"
                                     "01");
    // The cut level keeps 4 characters plus its final byte, which is 01 at level 5 but 00 at level
    // 3 for the same present value.
    old.CalcIndexInfo(row.data(), cut, a.data(), 1);
    EXPECT_EQ(Hex(a.data() + 4, 6), level >= 4 ? "044b6f76e101" : "044b6f76e100");
    // A null sorts first at levels 4 and 5 (its trailing byte is 0).
    old.CalcIndexInfo(row.data(), full, a.data(), 1);
    old.CalcIndexInfo(nullRow.data(), full, b.data(), 2);
    bool unique = true;
    EXPECT_TRUE(old.IndexLess(b.data(), a.data(), unique, 0, full));
    EXPECT_FALSE(old.IndexLess(a.data(), b.data(), unique, 0, full));
  }
}

TEST_F(IndexKeysTest, LevelsTooShortForTheirTypeAreNotRead) {
  // Definitions as a damaged index file may give them: every level is
  // copied within its size and compared without reading past it.
  for (auto [spec, size] : {std::pair{"I64", 3}, {"U", 5}, {"F", 1}, {"NEV", 1}, {"N", 0}}) {
    TVlmSortDef def = Def(spec);
    def.Items[0].Size = static_cast<uint16_t>(size);
    def.FSize = 4 + static_cast<uint32_t>(size);
    EXPECT_EQ(Rel.CheckIndexDefinition(def), -98) << spec;
    std::vector<uint8_t> x(def.FSize), y(def.FSize);
    std::vector<uint8_t> row = Person(u"Kovács", u"", 5);
    EXPECT_EQ(Rel.CalcIndexInfo(row.data(), def, x.data(), 1), static_cast<int32_t>(def.FSize)) << spec;
    EXPECT_EQ(Rel.CalcIndexInfo(NewRow().data(), def, y.data(), 2), static_cast<int32_t>(def.FSize)) << spec;
    EXPECT_TRUE(Less(x, y, def)) << spec; // no order: the record numbers decide
  }
}
