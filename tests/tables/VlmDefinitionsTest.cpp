// Table definitions and the header codec: golden bytes built by hand, round
// trips of every column type, and damaged descriptors and index areas.
#include <gtest/gtest.h>

#include "engine/tables/VlmDefinitions.h"
#include "tables/TableTestSupport.h"

namespace {

// The lexicon descriptor written at level 6 takes 351 bytes; padding the length field at
// kVlmHeapDescriptorLengthPos to 11855 bytes makes position + 4 + 11855 come to exactly 16384,
// where the first record starts.
TEST(VlmDefinitions, LexiconDescriptorHasItsKnownSizeAndPadding) {
  TVlmTableDefs defs;
  MakeLexiconDefs(defs);
  EXPECT_EQ(defs.ColumnDefs.GetRecordSize(), 164u);
  // Columns 0, 3 and 4 are checked for the option words MakeLexiconDefs gives them, and column 4
  // sits at position 160 inside the 164-byte record.
  EXPECT_EQ(defs.ColumnDefs[0].Options, 0x28u);
  EXPECT_EQ(defs.ColumnDefs[0].Size, 52);
  EXPECT_EQ(defs.ColumnDefs[3].Options, 0x20u);
  EXPECT_EQ(defs.ColumnDefs[4].Options, 0x20u);
  EXPECT_EQ(defs.ColumnDefs[4].Position, 160);
  std::string block = VlmWriteDescriptor({kTestSignature, {}}, defs, 6);
  EXPECT_EQ(block.size(), 351u);
  int32_t l = VlmPaddedDescriptorLength(kVlmHeapDescriptorLengthPos, 351);
  EXPECT_EQ(l, 11855);
  EXPECT_EQ(kVlmHeapDescriptorLengthPos + 4 + l, 16384);
}

// UnpaddedEnd is where the descriptor would end without padding. The length field sits at 4525, so
// data starts at 4529 and s is the descriptor size: 4880 gives 351, as in the lexicon test. An end
// of 8191 still reaches 16384 while 8192 moves the first record to 24576, and an empty descriptor
// (end 4529) also pads to 16384.
TEST(VlmDefinitions, PaddingPutsTheFirstRecordOnAnEightKilobyteMultiple) {
  struct {
    int32_t UnpaddedEnd, FirstRecord;
  } cases[] = {{4880, 16384}, {8191, 16384}, {8192, 24576}, {4529, 16384}};
  for (const auto &c : cases) {
    int32_t s = c.UnpaddedEnd - 4529;
    EXPECT_EQ(4529 + VlmPaddedDescriptorLength(4525, s), c.FirstRecord) << c.UnpaddedEnd;
  }
}

// The one-column descriptor is built field by field, so any change in the writer's layout shows up
// as a hex difference.
TEST(VlmDefinitions, SmallDescriptorMatchesHandBuiltBytes) {
  TVlmTableDefs defs;
  defs.CollationName = "Hungarian_ci_as";
  defs.Capacity = 100;
  defs.ColumnDefs.Add("ID", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
  TBytes b;
  b.Str(kTestSignature);
  b.U16(0).Zeros(80); // password: empty, padded to 40 units
  b.Str("Hungarian_ci_as").U32(100).U32(0).U16(5).U16(0);
  b.Str(""); // no auto-increment
  b.U16(0);  // user types
  b.U16(1);  // one column
  // The column entry holds a type byte, its name, the option word 0x28, size 5 and an empty
  // string.
  b.U8(16).Str("ID").U32(0x28).U16(5).Str("");
  b.U16(0).U16(0).U16(0); // keys, checks, foreign keys
  EXPECT_EQ(HexOf(VlmWriteDescriptor({kTestSignature, {}}, defs, 6)), HexOf(b.Out));
}

// After a fixed four-byte mark the arguments follow little-endian: 6 in two bytes, emNone as its
// code 1, then 81 and 7 in four bytes each, each followed by four zero bytes.
TEST(VlmDefinitions, HeapPrefixAndIndexNamesAreLaidOutToTheByte) {
  std::string p = VlmEncodeHeapPrefix(6, emNone, 81, 7);
  EXPECT_EQ(HexOf(p), "64aa57ff"
                      "0600"
                      "01"
                      "51000000"
                      "00000000"
                      "07000000"
                      "00000000");
  // The area is a two-byte count followed by 50 slots of 90 bytes, each a two-byte length and 44
  // UTF-16 units: 2 + 50 × 90 = 4502, and the second name starts at 2 + 90 = 92.
  std::string area = VlmEncodeIndexNames({"NEV", "B"});
  ASSERT_EQ(area.size(), 4502u);
  EXPECT_EQ(HexOf(area.substr(0, 10)), "0200"
                                       "0300"
                                       "4e0045005600");
  EXPECT_EQ(HexOf(area.substr(92, 4)), "01004200");
  // Everything after the second name, including the unused slots, stays zero.
  EXPECT_EQ(area.find_first_not_of('\0', 96), std::string::npos);
  auto back = VlmDecodeIndexNames(reinterpret_cast<const uint8_t *>(area.data()), area.size());
  EXPECT_EQ(back, (std::vector<std::string>{"NEV", "B"}));
}

TEST(VlmDefinitions, EncryptionCodesReadAsTheirMethods) {
  EXPECT_EQ(VlmEncryptionMethodCode(emNone), 1);
  EXPECT_EQ(VlmEncryptionMethodCode(emProtection), 2);
  // Only 0x82 and 6 are checked to give other methods; every other code tried, 0 and 0x81
  // included, reads as emNone.
  for (uint8_t c : std::initializer_list<uint8_t>{0, 1, 7, 127, 0x81})
    EXPECT_EQ(VlmEncryptionMethodOfCode(c), emNone) << int(c);
  EXPECT_EQ(VlmEncryptionMethodOfCode(0x82), emProtection);
  EXPECT_EQ(VlmEncryptionMethodOfCode(6), emRijndael);
}

// Round trip at level 6 of every column type, together with a key, a check, a foreign key, a user
// type and an encoded password. Each column must come back with the same name, type object, size,
// options and position.
TEST(VlmDefinitions, EveryColumnTypeSurvivesTheDescriptor) {
  TVlmTableDefs defs;
  MakeAllTypesDefs(defs);
  defs.KeyDefs.push_back({"PK", true, "ID", nullptr});
  defs.CheckDefs.push_back({"C1", "I16 > 0"});
  defs.ForeignKeyDefs.push_back({"FK", "L", "Other", "ID", 1, 2});
  defs.Types.push_back({"Money", 3, 3});
  TVlmDescriptorInfo info{kTestSignature, VlmEncodePassword("titok", 6)};
  std::string block = VlmWriteDescriptor(info, defs, 6);
  TVlmDescriptorInfo info2;
  TVlmTableDefs back;
  VlmReadDescriptor(reinterpret_cast<const uint8_t *>(block.data()), block.size(), 6, "Tab", info2, back);
  EXPECT_EQ(info2.Signature, kTestSignature);
  EXPECT_EQ(VlmDecodePassword(info2.PasswordForm, 6), "titok");
  ASSERT_EQ(back.ColumnDefs.GetCount(), defs.ColumnDefs.GetCount());
  for (int i = 0; i < defs.ColumnDefs.GetCount(); ++i) {
    const auto &a = defs.ColumnDefs[i];
    const auto &b = back.ColumnDefs[i];
    EXPECT_EQ(b.Name, a.Name);
    EXPECT_EQ(b.DataType, a.DataType) << a.Name; // interned: same type object
    EXPECT_EQ(b.Size, a.Size) << a.Name;
    EXPECT_EQ(b.Options, a.Options) << a.Name;
    EXPECT_EQ(b.Position, a.Position) << a.Name;
  }
  // The reader rebuilds the derived column classes, so these casts hold; LinkedTable is expected
  // to equal the table name "Tab" passed to the reader.
  EXPECT_EQ(static_cast<TVlmRecordIdColumnDef &>(back.ColumnDefs[0]).IndexSpec, "ID");
  EXPECT_EQ(static_cast<TVlmAdlColumnDef &>(back.ColumnDefs[back.ColumnDefs.Find("L")]).LinkedTable, "Tab");
  EXPECT_EQ(back.ColumnDefs[back.ColumnDefs.Find("calc")].FCalculation->Source(), "I16 * 2");
  ASSERT_EQ(back.KeyDefs.size(), 1u);
  EXPECT_TRUE(back.KeyDefs[0].FIsPrimary);
  EXPECT_EQ(back.CheckDefs[0].FCondition, "I16 > 0");
  EXPECT_EQ(back.ForeignKeyDefs[0].DeleteAction, 2);
  EXPECT_EQ(back.Types[0].Name, "Money");
}

// Options 0x28 costs one byte more than options 0: size 52 gives 50 characters with a one-byte
// length, and size 51 without the option also gives 50. Sizes 259 and 303 give 256 and 300 with a
// two-byte length, so a maximum of 256 already needs the wider prefix.
TEST(VlmDefinitions, StringMaximumLengthFollowsTheSize) {
  struct {
    uint16_t Size;
    uint32_t Options;
    uint32_t MaxLength, Prefix;
  } cases[] = {{52, 0x28, 50, 1}, {259, 0x28, 256, 2}, {303, 0x28, 300, 2}, {51, 0, 50, 1}};
  for (const auto &c : cases) {
    std::string d = DescriptorWithColumn(1, "S", c.Options, c.Size);
    TVlmDescriptorInfo info;
    TVlmTableDefs defs;
    VlmReadDescriptor(reinterpret_cast<const uint8_t *>(d.data()), d.size(), 6, "T", info, defs);
    auto *st = static_cast<const TVlmStringType *>(defs.ColumnDefs[0].DataType);
    EXPECT_EQ(st->MaxLength(), c.MaxLength) << c.Size;
    EXPECT_EQ(st->SizeByteCount(), c.Prefix) << c.Size;
  }
}

// Each damaged descriptor is refused with its code, never read past its end.
TEST(VlmDefinitions, DamagedDescriptorsAreRefused) {
  struct {
    const char *What;
    std::string Bytes;
    int16_t Code;
  } cases[] = {
      {"no columns", DescriptorWithColumn(2, "I", 0x28, 3, 0), 134},
      {"1001 columns", DescriptorWithColumn(2, "I", 0x28, 3, 1001), 134},
      {"record size differs", DescriptorWithColumn(2, "I", 0x28, 3, 1, 4), 134},
      {"Int16 of size 1", DescriptorWithColumn(2, "I", 0x20, 1), 134},
      {"nullable String of size 1", DescriptorWithColumn(1, "S", 0x28, 1), 134},
      {"String prefix only", DescriptorWithColumn(1, "S", 0x28, 2), 134},
      {"String of size 258 (no such image)", DescriptorWithColumn(1, "S", 0x28, 258), 134},
      {"huge String", DescriptorWithColumn(1, "S", 0x28, 40000, 1, 40000), 134},
      {"Time of size 9", DescriptorWithColumn(13, "T", 0x28, 9), 134},
      {"memo of size 2", DescriptorWithColumn(7, "M", 0x20, 2), 134},
      {"signature of 39", DescriptorWithSignature(std::string(39, 'v')), 38},
      {"signature without marks", DescriptorWithSignature(std::string(40, 'a')), 38},
      {"auto-increment without RecordId", DescriptorWithAutoInc("ID"), 134},
  };
  // Each descriptor must throw EVlmEngine with the listed code; returning normally counts as a
  // failure on its own.
  for (const auto &c : cases) {
    TVlmDescriptorInfo info;
    TVlmTableDefs defs;
    try {
      VlmReadDescriptor(reinterpret_cast<const uint8_t *>(c.Bytes.data()), c.Bytes.size(), 6, "T", info,
                        defs);
      ADD_FAILURE() << c.What << " was accepted";
    } catch (const EVlmEngine &e) {
      EXPECT_EQ(e.Code(), c.Code) << c.What;
    }
  }
}

// Every prefix of a valid descriptor, from 0 bytes up to one byte short, must be refused with 134
// or 38 rather than read as a smaller table.
TEST(VlmDefinitions, EveryTruncationOfADescriptorIsCorrupt) {
  TVlmTableDefs defs;
  MakeAllTypesDefs(defs);
  std::string block = VlmWriteDescriptor({kTestSignature, {}}, defs, 6);
  for (size_t n = 0; n < block.size(); ++n) {
    TVlmDescriptorInfo info;
    TVlmTableDefs back;
    try {
      VlmReadDescriptor(reinterpret_cast<const uint8_t *>(block.data()), n, 6, "T", info, back);
      ADD_FAILURE() << "prefix of " << n << " bytes accepted";
    } catch (const EVlmEngine &e) {
      EXPECT_TRUE(e.Code() == 134 || e.Code() == 38) << n << ": " << e.Code();
    }
  }
}

// The encoder enforces the area limits of 50 names of at most 44 characters, and it accepts the
// edges 50 and 44.
TEST(VlmDefinitions, IndexNamesOutsideTheAreaAreRefused) {
  std::vector<std::string> tooMany(51, "I");
  EXPECT_THROW(VlmEncodeIndexNames(tooMany), EVlmEngine);
  EXPECT_THROW(VlmEncodeIndexNames({std::string(45, 'x')}), EVlmEngine);
  EXPECT_NO_THROW(VlmEncodeIndexNames({std::string(44, 'x')}));
  EXPECT_NO_THROW(VlmEncodeIndexNames(std::vector<std::string>(50, "I")));

  std::string area = VlmEncodeIndexNames({"A"});
  auto decode = [](std::string a) {
    return VlmDecodeIndexNames(reinterpret_cast<const uint8_t *>(a.data()), a.size());
  };
  // A count below zero or above 50 in the first two bytes is refused on decode.
  for (int16_t count : std::initializer_list<int16_t>{-1, 51, 32767}) {
    std::string a = area;
    PutLE<int16_t>(a, 0, count);
    EXPECT_THROW(decode(a), EVlmEngine) << count;
  }
  std::string a = area;
  // A stored length of 45 for the first name is more than its 44-unit slot holds.
  PutLE<uint16_t>(a, 2, 45);
  EXPECT_THROW(decode(a), EVlmEngine);
  // An area shorter than 4502 bytes is refused even though the one name in it would fit.
  EXPECT_THROW(decode(area.substr(0, 100)), EVlmEngine);
}

// Positions follow the sizes in order: A (3 bytes) at 0, B (12) at 3 and C (8) at 15, which gives
// 23. Deleting A moves C to 12, and replacing B with a one-byte Byte column moves C to 1.
TEST(VlmDefinitions, ColumnListKeepsPositionsPacked) {
  TVlmColumnDefs cols;
  cols.Add("A", TVlmDataType::GetDataType(ctInt16, true, 6), 0);            // 3 bytes
  cols.Add("B", TVlmDataType::GetStringType(ctString, true, 10, "", 6), 0); // 12
  cols.Add("C", TVlmDataType::GetDataType(ctInt64, false, 6), 0);           // 8
  EXPECT_EQ(cols[1].Position, 3);
  EXPECT_EQ(cols[2].Position, 15);
  EXPECT_EQ(cols.GetRecordSize(), 23u);
  cols.Delete(0);
  EXPECT_EQ(cols[1].Position, 12);
  cols.Replace(0, TVlmColumnDef::Create("B", TVlmDataType::GetDataType(ctByte, false, 6), 0));
  EXPECT_EQ(cols[1].Position, 1);
  // Find matches names without regard to case and returns -1 when the name is absent; FindFirst
  // does the same by column type.
  EXPECT_EQ(cols.Find("c"), 1);
  EXPECT_EQ(cols.Find("x"), -1);
  EXPECT_EQ(cols.FindFirst(ctInt64), 1);
  EXPECT_EQ(cols.FindFirst(ctMemo), -1);
}

// Five fresh signatures must all validate.
TEST(VlmDefinitions, SignaturesAndPasswords) {
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(VlmIsValidSignature(VlmNewSignature()));
  // An empty password encodes to nothing at both levels, and 41 characters are more than the
  // 40-unit field holds.
  EXPECT_TRUE(VlmEncodePassword("", 6).empty());
  EXPECT_TRUE(VlmEncodePassword("", 5).empty());
  EXPECT_EQ(VlmDecodePassword(VlmEncodePassword("Jelszó", 6), 6), "Jelszó");
  // The encoded form must differ from the plain UTF-16 text.
  EXPECT_NE(VlmEncodePassword("abc", 6), u"abc");
  EXPECT_EQ(VlmDecodePassword(VlmEncodePassword("abc", 5), 5), "abc");
  EXPECT_THROW(VlmEncodePassword(std::string(41, 'p'), 6), EVlmEngine);
}

} // namespace
