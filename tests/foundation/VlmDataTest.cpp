/*
 * Checks the engine's value layer against fixed expectations: parsing and printing of dates, times
 * and time stamps, interning of data types in the registry, field image layouts by level,
 * comparison and LIKE matching, conversion, arithmetic with its result types and errors, and the
 * value stack. Most tests get types from the `TVlmDataType` factory, fill `TVlmValueHolder` values
 * through a type's setters, and read them back or pass them to the static `Compare`, `Convert` and
 * `Calculate`. The two helpers shorten integer type lookup and turn an expected `EVlmEngine` into
 * its code, so a test can assert the code alone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmData.h"
#include "engine/foundation/VlmStack.h"
#include "platform/IcuText.h"

namespace {

// Gets a non-string type by column code, nullable and at level 6 unless the caller says otherwise,
// so the many integer cases below stay short.
const TVlmDataType *Int(int16_t Code, bool Nullable = true, int16_t Level = 6) {
  return TVlmDataType::GetDataType(Code, Nullable, Level);
}

// Runs `Fn` and returns the code of the `EVlmEngine` it throws, or 0 if it returns normally; any
// other exception passes through and fails the test, so a check for a nonzero code also proves
// which exception type was thrown.
template <class F> int EngineCode(F Fn) {
  try {
    Fn();
  } catch (const EVlmEngine &e) {
    return e.Code();
  }
  return 0;
}

// ---- dates and times

TEST(VlmDateTime, DateTextParsing) {
  // Each case gives the text and, when `Valid` is true, the year, month and day that the packed
  // result must equal; the zeros in invalid cases are never read.
  struct Case {
    const char *Text;
    bool Valid;
    int Y, M, D;
  } cases[] = {
      {"29.02.1900", false, 0, 0, 0},    {"29.02.2000", true, 2000, 2, 29}, {"1.2.29", true, 2029, 2, 1},
      {"1.2.30", true, 1930, 2, 1},      {"02/29/2004", true, 2004, 2, 29}, {"2019-01-31", true, 2019, 1, 31},
      {"31.04.2020", false, 0, 0, 0},    {"0.1.2020", false, 0, 0, 0},      {"1.13.2020", false, 0, 0, 0},
      {"1.1.10000", false, 0, 0, 0},     {"1.1.2020x", false, 0, 0, 0},     {"1..2020", false, 0, 0, 0},
      {"123456.1.2020", false, 0, 0, 0},
  };
  // 1900 is rejected for February 29 and 2000 accepted, so leap years follow the century rule;
  // two-digit years pivot between 29 and 30, giving 2029 and 1930; day-first dotted, month-first
  // slashed and ISO dashed forms are all accepted, while a five-digit year, trailing text, an
  // empty field or an overlong day field fail.
  for (const auto &c : cases) {
    int32_t packed = 0;
    EXPECT_EQ(VlmTryStrToDate(c.Text, packed), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(packed, VlmPackDate(c.Y, c.M, c.D)) << c.Text;
    }
  }
  // Printing pads day and month to two digits and uses the dotted day-first order.
  EXPECT_EQ(VlmDateToStr(VlmPackDate(2019, 2, 1)), "01.02.2019");
}

// Times are given in milliseconds and compared after scaling to ticks; for example "10:20:30.5" is
// 36000000 + 1200000 + 30000 + 500 = 37230500, so a single fraction digit counts as tenths.
TEST(VlmDateTime, TimeTextParsing) {
  struct Case {
    const char *Text;
    bool Valid;
    int64_t Ms;
  } cases[] = {
      {"12:00:00 AM", true, 0},
      {"12 AM", true, 0},
      {"12 PM", true, 12 * 3600000},
      {"1:30 pm", true, 13 * 3600000 + 30 * 60000},
      {"13:00 PM", false, 0},
      {"0:00 AM", false, 0},
      {"10:20:30.5", true, 37230500},
      {"10:20:30.123", true, 37230123},
      {"24:00:00", true, 86400000},
      {"24:00:01", false, 0},
      {"24:00:00.000", false, 0},
      {"23:60", false, 0},
      {"7", true, 7 * 3600000},
      {"7:5:3", true, 7 * 3600000 + 5 * 60000 + 3000},
      {"", false, 0},
      {"10:20:30.", false, 0},
  };
  for (const auto &c : cases) {
    // Starts at -1 so a parser that reports success without writing would fail the equality below.
    int64_t ticks = -1;
    EXPECT_EQ(VlmTryStrToTime(c.Text, ticks), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(ticks, c.Ms * kVlmTicksPerMs) << c.Text;
    }
  }
  int64_t ticks;
  // The third argument turns off the one 24:00:00 form that the default accepts; the table also
  // shows that 24:00 with any seconds or a fraction is rejected, as are 12-hour hours of 0 or 13.
  EXPECT_FALSE(VlmTryStrToTime("24:00:00", ticks, false));
}

TEST(VlmDateTime, TimeStampTextAndMidnightCarry) {
  TVlmTimeStamp ts;
  // Midnight written as 24:00:00 carries into the next day, here across a year end, leaving time
  // 0.
  ASSERT_TRUE(VlmTryStrToTimeStamp("31.12.2019_24:00:00", ts));
  EXPECT_EQ(ts, (TVlmTimeStamp{VlmPackDate(2020, 1, 1), 0}));
  // A space separator and a 12-hour suffix are accepted on input, while printing always uses an
  // underscore, the 24-hour clock and three fraction digits.
  ASSERT_TRUE(VlmTryStrToTimeStamp("05.06.2020 1:02:03 PM", ts));
  EXPECT_EQ(VlmTimeStampToStr(ts), "05.06.2020_13:02:03.000");
  // A time alone takes the smallest packed date, and a date alone takes time 0.
  ASSERT_TRUE(VlmTryStrToTimeStamp("10:00", ts));
  EXPECT_EQ(ts, (TVlmTimeStamp{kVlmMinPackedDate, 36000000}));
  ASSERT_TRUE(VlmTryStrToTimeStamp("05.06.2020", ts));
  EXPECT_EQ(ts.Time, 0);
  // A separator with no date is rejected, and so is a 24:00 carry past the last representable day.
  EXPECT_FALSE(VlmTryStrToTimeStamp("_10:00", ts));
  EXPECT_FALSE(VlmTryStrToTimeStamp("31.12.9999_24:00:00", ts));
}

TEST(VlmDateTime, DayNumbersAndArithmetic) {
  // Day numbers and packed dates round-trip for the values in the loop, and day number 0 maps to
  // packed 0.
  EXPECT_EQ(VlmDateToDayNumber(VlmPackDate(1, 1, 1)), 367);
  EXPECT_EQ(VlmDayNumberToDate(0), 0);
  for (int32_t d : {367, 700000, 737000, 3652059 + 366})
    EXPECT_EQ(VlmDateToDayNumber(VlmDayNumberToDate(d)), d);
  // Adding one day number to January 31 gives February 1, so month rollover happens in the
  // day-number conversion.
  EXPECT_EQ(VlmDayNumberToDate(VlmDateToDayNumber(VlmPackDate(2019, 1, 31)) + 1), VlmPackDate(2019, 2, 1));
  // Subtracting 2000 ms from 1000 ms past midnight borrows a day: the result is February 29 (2020
  // is a leap year) at one second before midnight.
  EXPECT_EQ(VlmAddMilliseconds({VlmPackDate(2020, 3, 1), 1000}, -2000),
            (TVlmTimeStamp{VlmPackDate(2020, 2, 29), kVlmMsPerDay - 1000}));
  // From February 28 to March 1 2020 is two days because of February 29, and the difference is
  // returned in milliseconds with the later stamp first.
  EXPECT_EQ(VlmTimeStampDiff({VlmPackDate(2020, 3, 1), 0}, {VlmPackDate(2020, 2, 28), 0}),
            2 * int64_t{kVlmMsPerDay});
  // Stepping past either end of the date range throws engine code 81 rather than wrapping.
  EXPECT_EQ(EngineCode([] { (void)VlmAddMilliseconds({VlmPackDate(9999, 12, 31), 0}, kVlmMsPerDay); }), 81);
  EXPECT_EQ(EngineCode([] { (void)VlmAddMilliseconds({VlmPackDate(1, 1, 1), 0}, -1); }), 81);
  // A negative time part breaks a precondition of the comparison, so it throws instead of
  // comparing.
  EXPECT_THROW(VlmCompareTimeStamps({545, -1}, {545, 0}), ELxPreconditionFailed);
}

// ---- registry

TEST(VlmData, RegistryInternsEqualRequests) {
  // Equal requests return one interned pointer, so types can be compared by address; a collation
  // name differing only in letter case gives a distinct type that still resolves to the same
  // locale and compare options.
  auto *a = TVlmDataType::GetStringType(ctString, true, 50, "Hungarian_ci_as", 6);
  auto *b = TVlmDataType::GetStringType(ctString, true, 50, "Hungarian_ci_as", 6);
  auto *c = TVlmDataType::GetStringType(ctString, true, 50, "HUNGARIAN_CI_AS", 6);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a->LocaleId(), c->LocaleId());
  EXPECT_EQ(a->StrCmpOptions(), c->StrCmpOptions());
  EXPECT_EQ(a->SqlName(), "VARCHAR(50) COLLATE Hungarian_ci_as");
  // The 52 bytes are the null byte, the length byte and 50 characters, matching the layout checked
  // in the Windows-1250 test below.
  EXPECT_EQ(a->DataSize(), 52u);
  // Switching nullability off and back on returns the original interned type.
  EXPECT_EQ(a->GetNullableType(false)->GetNullableType(true), a);
  // Memo types ignore the requested length, so 10 and 99 give one type.
  EXPECT_EQ(TVlmDataType::GetStringType(ctMemo, true, 10, "", 6),
            TVlmDataType::GetStringType(ctMemo, true, 99, "", 6));
  // String codes must go through `GetStringType`; the plain lookup returns null for them.
  EXPECT_EQ(TVlmDataType::GetDataType(ctString, true, 6), nullptr);
}

TEST(VlmData, StringTypeLimitsAndApproximateLengths) {
  EXPECT_NO_THROW(TVlmDataType::GetStringType(ctString, true, 32764, "", 6));
  // 32764 is the largest 8-bit length and 16382 the largest wide length; one more throws code 189.
  EXPECT_EQ(EngineCode([] { TVlmDataType::GetStringType(ctString, true, 32765, "", 6); }), 189);
  EXPECT_NO_THROW(TVlmDataType::GetStringType(ctWideString, true, 16382, "", 6));
  EXPECT_EQ(EngineCode([] { TVlmDataType::GetStringType(ctWideString, true, 16383, "", 6); }), 189);
  // The option order in the collation name matters: "ci_as" is accepted above, "as_ci" throws code
  // 138.
  EXPECT_EQ(EngineCode([] { TVlmDataType::GetStringType(ctString, true, 10, "Hungarian_as_ci", 6); }), 138);
  const std::pair<uint32_t, uint32_t> approx[] = {{7, 10},    {11, 20},     {100, 100},
                                                  {101, 200}, {1001, 2000}, {20000, 32764}};
  // Approximate lengths round up to the next step the table shows (7 to 10, 101 to 200, 1001 to
  // 2000) and anything beyond the limit becomes 32764.
  for (auto [len, expected] : approx)
    EXPECT_EQ(TVlmDataType::GetApproxStringType(ctString, true, len, "", 6)->MaxLength(), expected) << len;
  // From a field image size.
  EXPECT_EQ(
      static_cast<const TVlmStringType *>(TVlmDataType::GetDataType(ctString, true, 52u, 6))->MaxLength(),
      50u);
  // Here the length is derived from a field image size: 52 bytes nullable give 50, 300 bytes
  // non-nullable give 298, and 103 bytes of a wide nullable field give 50 characters.
  EXPECT_EQ(
      static_cast<const TVlmStringType *>(TVlmDataType::GetDataType(ctString, false, 300u, 6))->MaxLength(),
      298u);
  EXPECT_EQ(static_cast<const TVlmStringType *>(TVlmDataType::GetDataType(ctWideString, true, 103u, 6))
                ->MaxLength(),
            50u);
}

// ---- field images

TEST(VlmData, FieldImagesPlaceTheNullByteByLevel) {
  // At level 6 the null byte leads the image; at levels 5 and 1 it follows the value, as the
  // checked positions show.
  struct Case {
    int16_t Level;
    size_t NullPos;
  } cases[] = {{6, 0}, {5, 2}, {1, 2}};
  for (const auto &c : cases) {
    const TVlmDataType *t = Int(ctInt16, true, c.Level);
    ASSERT_EQ(t->DataSize(), 3u);
    TVlmValueHolder v;
    // The value is stored little-endian, low byte 0x34 first, and a null byte of 1 marks a present
    // value.
    t->SetInteger(*v, 0x1234);
    uint8_t field[3];
    t->WriteField(*v, field);
    EXPECT_EQ(field[c.NullPos], 1) << c.Level;
    size_t valuePos = c.Level == 6 ? 1 : 0;
    EXPECT_EQ(field[valuePos], 0x34);
    EXPECT_EQ(field[valuePos + 1], 0x12);
    TVlmValueHolder r;
    // `r` refers to `field` itself, so clearing the null byte in the buffer afterwards makes `r`
    // read as null without another call.
    t->SetReference(*r, field);
    EXPECT_EQ(t->GetInteger(*r), 0x1234);
    field[c.NullPos] = 0;
    EXPECT_TRUE(t->IsNull(*r));
  }
  // RecordId: no null byte, 0 is null.
  const TVlmDataType *link = Int(ctLink, true, 6);
  EXPECT_EQ(link->DataSize(), 4u);
  TVlmValueHolder v;
  link->SetInteger(*v, 0);
  EXPECT_TRUE(link->IsNull(*v));
}

TEST(VlmData, LexiconStringFieldReadsBackInWindows1250) {
  auto *t = TVlmDataType::GetStringType(ctString, true, 50, "Hungarian_ci_as", 6);
  TVlmValueHolder v;
  // The 8-bit image at this collation stores the accented letters one byte each: the length byte
  // holds 40 and the third character lands at offset 4.
  t->SetWideString(*v, u"Szőnyi Tibor, Győr, 1871. március 3. (ű)");
  uint8_t field[52];
  t->WriteField(*v, field);
  EXPECT_EQ(field[0], 1);
  EXPECT_EQ(field[1], 40);
  EXPECT_EQ(static_cast<uint8_t>(field[2 + 2]), 0xF5); // ő
  TVlmValueHolder r;
  // Reading the image back must reproduce the same text both as UTF-16 and as UTF-8.
  t->ReadField(field, *r);
  EXPECT_EQ(t->GetWideString(*r), u"Szőnyi Tibor, Győr, 1871. március 3. (ű)");
  EXPECT_EQ(t->ConvertToString(*r), "Szőnyi Tibor, Győr, 1871. március 3. (ű)");
}

// 8-bit text to another 8-bit type of its collation (a memo compared as a
// string) gives what the way through UTF-16 gives: accents, a byte the code
// page leaves undefined, NUL, the empty text (not NULL), cut at the
// target's length.
TEST(VlmData, AnsiTextConvertsBetweenEightBitTypesAsThroughWide) {
  auto *memo = TVlmDataType::GetStringType(ctMemo, true, 0, "Hungarian_ci_as", 6);
  auto *str = TVlmDataType::GetStringType(ctString, true, 8, "Hungarian_ci_as", 6);
  const uint32_t locale = static_cast<const TVlmStringType *>(str)->LocaleId();
  // The texts cover accents, a byte the code page leaves undefined, an embedded NUL (built with an
  // explicit length of 3), the empty text and a text longer than the target's 8 characters.
  for (const std::string &text :
       {std::string("plain"), VlmUtf8ToAnsi("Győr ű", locale), std::string("a\x81z"), std::string("a\0b", 3),
        std::string(""), VlmUtf8ToAnsi("hosszú szöveg", locale)}) {
    TVlmValueHolder from, to;
    memo->SetAnsiString(*from, text);
    TVlmDataType::Convert(*from, *to, memo, str, true);
    TVlmValueHolder expected;
    // The expected value takes the route through UTF-16, so the direct 8-bit conversion must give
    // the same bytes and, for the empty text, a non-null value.
    str->SetWideString(*expected, memo->GetWideString(*from));
    EXPECT_EQ(str->GetAnsiString(*to), str->GetAnsiString(*expected)) << text;
    EXPECT_FALSE(str->IsNull(*to));
  }
}

TEST(VlmData, DamagedLengthPrefixIsClampedAndWritesAreCut) {
  // Non-nullable, so the 6 bytes are one length byte and 5 characters with no null byte.
  auto *t = TVlmDataType::GetStringType(ctString, false, 5, "", 6);
  ASSERT_EQ(t->DataSize(), 6u);
  // A length byte of 200 exceeds the 5 characters the type holds, so reading clamps it to 5.
  uint8_t field[6] = {200, 'a', 'b', 'c', 'd', 'e'};
  TVlmValueHolder r;
  t->SetReference(*r, field);
  EXPECT_EQ(t->GetAnsiString(*r), "abcde");
  TVlmValueHolder v;
  // Writing a longer text cuts it to the maximum length, giving 5 characters of the 10.
  t->SetAnsiString(*v, "0123456789");
  EXPECT_EQ(t->GetAnsiString(*v), "01234");
  // A concatenation is cut at the result's maximum length.
  auto *big = TVlmDataType::GetStringType(ctString, false, 32000, "", 6);
  // Two 32000-character operands ask for 64000, but the result type is capped at the 32764 limit
  // and the concatenation is cut to it.
  const TVlmDataType *rt = TVlmDataType::GetResultDataType(dboPlus, big, big);
  EXPECT_EQ(static_cast<const TVlmStringType *>(rt)->MaxLength(), 32764u);
  TVlmValueHolder a, res;
  big->SetAnsiString(*a, std::string(32000, 'x'));
  TVlmDataType::Calculate(dboPlus, *a, *a, *res, big, big, rt);
  EXPECT_EQ(static_cast<const TVlmStringType *>(rt)->GetLength(*res), 32764u);
  // Wide prefix too.
  auto *w = TVlmDataType::GetStringType(ctWideString, true, 3, "", 5);
  uint8_t wf[9] = {0xFF, 0xFF, 'a', 0, 'b', 0, 'c', 0, 1};
  TVlmValueHolder wr;
  w->SetReference(*wr, wf);
  EXPECT_EQ(w->GetWideString(*wr), u"abc");
}

TEST(VlmData, CharFieldOfLevelOneIsStoredInCodePage850) {
  // At level 1 a char is written in code page 850, so "é" becomes 0x82 and reads back as "é".
  const TVlmDataType *t = TVlmDataType::GetDataType(ctChar, true, 1);
  TVlmValueHolder v;
  t->ConvertFromString(*v, "é");
  uint8_t field[2];
  t->WriteField(*v, field);
  EXPECT_EQ(field[0], 0x82);
  TVlmValueHolder r;
  t->ReadField(field, *r);
  EXPECT_EQ(t->ConvertToString(*r), "é");
  // A zero byte reads as the empty text, not as null.
  field[0] = 0;
  t->ReadField(field, *r);
  EXPECT_EQ(t->GetAnsiString(*r), "");
}

TEST(VlmData, DateAndTimeImages) {
  // A time of precision 2 takes 3 bytes and stores minutes after the leading null byte: 10:30 is
  // 10 × 60 + 30 = 630, little-endian, and prints without seconds.
  const TVlmDataType *time2 = TVlmDataType::GetDateTimeType(ctTime, true, 2, 6);
  EXPECT_EQ(time2->DataSize(), 3u);
  TVlmValueHolder v;
  time2->ConvertFromString(*v, "10:30");
  uint8_t f[3];
  time2->WriteField(*v, f);
  EXPECT_EQ(f[1] | f[2] << 8, 630);
  EXPECT_EQ(time2->ConvertToString(*v), "10:30");
  // A datetime of precision 4 with the last flag set takes 9 bytes and keeps the milliseconds
  // through a text round trip.
  const TVlmDataType *dt = TVlmDataType::GetDateTimeType(ctDateTime, true, 4, 6, true);
  EXPECT_EQ(dt->DataSize(), 9u);
  dt->ConvertFromString(*v, "01.02.2003_04:05:06.789");
  EXPECT_EQ(dt->ConvertToString(*v), "01.02.2003_04:05:06.789");
  const TVlmDataType *date = TVlmDataType::GetDataType(ctDate, true, 6);
  EXPECT_EQ(date->DataSize(), 4u); // no null byte without the column option
  // A date has no null byte at level 6, so packed 0 serves as null, while the default value is
  // packed 545.
  date->SetDate(*v, 0);
  EXPECT_TRUE(date->IsNull(*v));
  date->GetDefault(*v);
  EXPECT_EQ(date->GetDate(*v), 545);
}

// ---- comparison

TEST(VlmData, CompareResultsAndSwapping) {
  const TVlmDataType *i16 = Int(ctInt16), *f = TVlmDataType::GetDataType(ctFloat, true, 6);
  TVlmValueHolder a, b;
  i16->SetInteger(*a, 5);
  f->SetDouble(*b, 7.5);
  // Only the float side can compare these operands, so the engine compares with the operands
  // swapped and inverts the result: 5 against 7.5 still reports less.
  EXPECT_EQ(TVlmDataType::Compare(*a, *b, i16, f), vcrLess); // only Float can compare: swapped
  EXPECT_EQ(TVlmDataType::Compare(*b, *a, f, i16), vcrGreater);
  i16->SetNull(*a);
  // A null on either side gives `vcrNull` instead of an order.
  EXPECT_EQ(TVlmDataType::Compare(*a, *b, i16, f), vcrNull);
  auto *s = TVlmDataType::GetStringType(ctString, true, 10, "", 6);
  s->SetNull(*a);
  s->SetAnsiString(*b, "x");
  EXPECT_EQ(TVlmDataType::Compare(*a, *b, s, s), vcrNull);
  // A string against an integer reports `vcrNotComparable` even though the string is null, so type
  // compatibility is decided before nulls.
  EXPECT_EQ(TVlmDataType::Compare(*a, *b, s, i16), vcrNotComparable);
}

TEST(VlmData, FloatEqualityUsesFifteenDigits) {
  const TVlmDataType *f = TVlmDataType::GetDataType(ctFloat, true, 6);
  TVlmValueHolder a, b, sum;
  f->SetDouble(*a, 0.1);
  f->SetDouble(*b, 0.2);
  // The sum 0.1 + 0.2 is not exactly 0.3 in binary, yet compares equal because equality uses
  // fifteen significant digits.
  TVlmDataType::Calculate(dboPlus, *a, *b, *sum, f, f, f);
  f->SetDouble(*a, 0.3);
  EXPECT_EQ(TVlmDataType::Compare(*sum, *a, f, f), vcrEqual);
  f->SetDouble(*a, 1e-16);
  f->SetDouble(*b, 0);
  // 1e-16 equals zero under that rule, while 1.0000001 differs from 1 in the eighth digit and
  // compares greater.
  EXPECT_EQ(TVlmDataType::Compare(*a, *b, f, f), vcrEqual);
  f->SetDouble(*a, 1.0000001);
  f->SetDouble(*b, 1);
  EXPECT_EQ(TVlmDataType::Compare(*a, *b, f, f), vcrGreater);
}

TEST(VlmData, StringComparisonUsesTheLeftCollationAndWideOperands) {
  auto *hu = TVlmDataType::GetStringType(ctString, true, 50, "Hungarian_ci_as", 6);
  auto *w = TVlmDataType::GetStringType(ctWideString, true, 50, "Hungarian_ci_as", 6);
  TVlmValueHolder a, b;
  hu->SetWideString(*a, u"Csoma");
  w->SetWideString(*b, u"Dávid");
  // The left operand's collation decides, and the wide right operand is compared as text in that
  // collation.
  EXPECT_EQ(TVlmDataType::Compare(*a, *b, hu, w), vcrLess);
  w->SetWideString(*b, u"CSOMA");
  EXPECT_EQ(TVlmDataType::Compare(*a, *b, hu, w), vcrEqual);
  // Case-insensitive by default, so "Csoma" equals "CSOMA"; the case-sensitive option orders lower
  // case before upper.
  EXPECT_EQ(TVlmDataType::Compare(*a, *b, hu, w, scoCaseSensitive), vcrLess); // lower case first
  // A pattern without wildcards and no escape matches the case-insensitively equal value.
  EXPECT_TRUE(hu->Matches(*a, *b, w, 0));
}

// One LIKE cache through a run of rows, as a predicate keeps it: the
// compiled pattern is reused while nothing changes and rebuilt when the
// pattern's text, its type (8-bit or wide, another code page), the escape,
// or the value type's collation changes. Every row must answer as a match
// without a cache does.
TEST(VlmData, LikeCacheAnswersAsAFreshMatchWhenThePatternChanges) {
  auto *hu = TVlmDataType::GetStringType(ctString, true, 50, "Hungarian_ci_as", 6);
  auto *huCs = TVlmDataType::GetStringType(ctString, true, 50, "Hungarian_cs_as", 6);
  auto *de = TVlmDataType::GetStringType(ctString, true, 50, "German_ci_ai", 6);
  auto *w = TVlmDataType::GetStringType(ctWideString, true, 50, "Hungarian_ci_as", 6);
  auto *builtin = TVlmDataType::GetStringType(ctString, true, 50, "", 6);
  const struct {
    const TVlmStringType *ValueType;
    const char16_t *Value;
    const TVlmStringType *PatternType;
    const char16_t *Pattern;
    char16_t Escape;
  } rows[] = {
      {hu, u"Kémia", hu, u"%KÉM%", 0},     {hu, u"kemia", hu, u"%KÉM%", 0},
      {huCs, u"Kémia", hu, u"%KÉM%", 0},   {hu, u"Kémia", w, u"%KÉM%", 0},
      {w, u"Kémia", w, u"%KÉM%", 0},       {w, u"Kémia", hu, u"%KÉM%", 0},
      {de, u"Kemia", hu, u"%KÉM%", 0},     {de, u"Kemia", de, u"%KÉM%", 0},
      {hu, u"a%b", hu, u"a!%b", u'!'},     {hu, u"axb", hu, u"a!%b", u'!'},
      {hu, u"a!xb", hu, u"a!%b", 0},       {hu, u"a!xb", hu, u"a!%b", u'!'},
      {hu, u"a%b", hu, u"a!%b", u'\\'},    {hu, u"a%b", hu, u"a!%b", u'\u0151'},
      {hu, u"abc", hu, u"a_c", 0},         {hu, u"abc", hu, u"a_", 0},
      {hu, u"ab", hu, u"a_", 0},           {builtin, u"AB", hu, u"a_", 0},
      {builtin, u"AB", builtin, u"a_", 0}, {hu, u"co-op", hu, u"%coop%", 0},
      {hu, u"coop", hu, u"%coop%", 0},
  };
  // One cache and one pair of holders carry over all rows in order, so each row tests reuse or
  // rebuild after the previous row's pattern, type, escape and collation.
  TVlmLikeCache cache;
  TVlmValueHolder v, p;
  for (const auto &r : rows) {
    r.ValueType->SetWideString(*v, r.Value);
    r.PatternType->SetWideString(*p, r.Pattern);
    // The cached answer must equal a fresh match for the same inputs; the message names the type
    // and both texts when they differ.
    EXPECT_EQ(r.ValueType->Matches(*v, *p, r.PatternType, r.Escape, cache),
              r.ValueType->Matches(*v, *p, r.PatternType, r.Escape))
        << r.ValueType->SqlName() << " '" << IcuUtf16ToUtf8(r.Value) << "' LIKE '"
        << IcuUtf16ToUtf8(r.Pattern) << "'";
  }
}

TEST(VlmData, GuidOrderAndText) {
  const TVlmDataType *g = TVlmDataType::GetDataType(ctGuid, true, 6);
  TVlmValueHolder a, b;
  // GUID text is braced, hyphenated and printed back in upper case.
  g->ConvertFromString(*a, "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(g->ConvertToString(*a), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  g->ConvertFromString(*b, "{01234567-89AB-CDEF-0123-466789ABCDEE}");
  // Byte 15 decides before byte 10.
  EXPECT_EQ(TVlmDataType::Compare(*a, *b, g, g), vcrGreater);
  // A too-short GUID text throws a conversion error.
  EXPECT_THROW(g->ConvertFromString(*a, "{0123}"), EConvertError);
}

// ---- conversion and arithmetic

TEST(VlmData, ConversionRules) {
  const TVlmDataType *i16 = Int(ctInt16), *byte = Int(ctByte), *i64 = Int(ctInt64), *boolean = Int(ctBoolean);
  const TVlmDataType *date = TVlmDataType::GetDataType(ctDate, true, 6),
                     *f = TVlmDataType::GetDataType(ctFloat, true, 6);
  auto *s = TVlmDataType::GetStringType(ctString, true, 20, "", 6);
  // Widening works implicitly; narrowing, integer to date and string to boolean need the explicit
  // flag passed as the third argument.
  EXPECT_TRUE(TVlmDataType::CanConvert(byte, i16, false));
  EXPECT_FALSE(TVlmDataType::CanConvert(i16, byte, false));
  EXPECT_TRUE(TVlmDataType::CanConvert(i16, byte, true));
  EXPECT_FALSE(TVlmDataType::CanConvert(i64, date, false));
  EXPECT_TRUE(TVlmDataType::CanConvert(i64, date, true));
  EXPECT_TRUE(TVlmDataType::CanConvert(s, boolean, true));
  EXPECT_FALSE(TVlmDataType::CanConvert(s, boolean, false));
  TVlmValueHolder v, out;
  // The boolean text is matched ignoring case, so "tRUE" converts to 1.
  s->SetAnsiString(*v, "tRUE");
  TVlmDataType::Convert(*v, *out, s, boolean, true);
  EXPECT_EQ(boolean->GetInteger(*out), 1);
  s->SetAnsiString(*v, "12.5");
  TVlmDataType::Convert(*v, *out, s, f, true);
  EXPECT_DOUBLE_EQ(f->GetDouble(*out), 12.5);
  f->SetDouble(*v, 0.1);
  TVlmDataType::Convert(*v, *out, f, s, true);
  // A float converts to its shortest text, "0.1" rather than a long binary expansion.
  EXPECT_EQ(s->GetAnsiString(*out), "0.1");
  // An implicit conversion that is not allowed throws code 44 rather than doing nothing, and a
  // value out of the target's range throws 81.
  EXPECT_EQ(EngineCode([&] { TVlmDataType::Convert(*v, *out, f, date, false); }), 44);
  i16->SetInteger(*v, 300);
  EXPECT_EQ(EngineCode([&] { TVlmDataType::Convert(*v, *out, i16, byte, true); }), 81);
}

TEST(VlmData, RangeAndNullErrorsCarryTheirTexts) {
  const TVlmDataType *byte = Int(ctByte);
  TVlmValueHolder v;
  try {
    // The range error carries code 81 and a message naming the value, the type and its bounds.
    byte->SetInteger(*v, 300);
    FAIL();
  } catch (const EVlmEngine &e) {
    EXPECT_EQ(e.Code(), 81);
    EXPECT_STREQ(e.what(), "Value 300 of type Byte exceeds the allowed range from 0 to 255");
  }
  try {
    // Setting null on a non-nullable type throws code 47.
    Int(ctInt16, false)->SetNull(*v);
    FAIL();
  } catch (const EVlmEngine &e) {
    EXPECT_EQ(e.Code(), 47);
  }
  EXPECT_THROW(Int(ctInt16)->ConvertFromString(*v, "12x"), EConvertError);
  // Reading a GUID from an integer type throws the generic `Exception`, not an engine error.
  EXPECT_THROW(Int(ctInt16)->GetGuid(*v), Exception);
}

TEST(VlmData, IntegerArithmeticTypesAndOverflow) {
  // Each case names an operator, two operand column codes and the column code of the expected
  // result type.
  struct Case {
    TVlmDataBinaryOperator Op;
    int16_t A, B, Result;
  } cases[] = {
      {dboPlus, ctByte, ctByte, ctInt16},        {dboPlus, ctInt16, ctByte, ctLongInt},
      {dboMinus, ctLongInt, ctInt16, ctInt64},   {dboMultiply, ctInt16, ctInt16, ctLongInt},
      {dboMultiply, ctLongInt, ctByte, ctInt64}, {dboDivide, ctByte, ctByte, ctFloat},
      {dboDiv, ctRecordId, ctByte, ctLongInt},   {dboAnd, ctBoolean, ctBoolean, ctBoolean},
      {dboMod, ctInt16, ctByte, ctInt16},
  };
  for (const auto &c : cases) {
    // Additive and multiplicative results grow by one integer size (byte plus byte gives Int16),
    // true division gives Float, and `mod` keeps the left type.
    const TVlmDataType *r = TVlmDataType::GetResultDataType(c.Op, Int(c.A), Int(c.B));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ColumnType(), c.Result) << int(c.Op) << " " << c.A << " " << c.B;
  }
  // Arithmetic on booleans has no result type, so null is returned.
  EXPECT_EQ(TVlmDataType::GetResultDataType(dboPlus, Int(ctBoolean), Int(ctBoolean)), nullptr);
  EXPECT_EQ(TVlmDataType::GetResultDataType(dboPlus, Int(ctBoolean), Int(ctInt16)), nullptr);

  const TVlmDataType *i64 = Int(ctInt64);
  TVlmValueHolder a, b, r;
  i64->SetInteger(*a, INT64_MAX);
  i64->SetInteger(*b, 1);
  // Int64 overflow in addition or multiplication throws 81 instead of wrapping.
  EXPECT_EQ(EngineCode([&] { TVlmDataType::Calculate(dboPlus, *a, *b, *r, i64, i64, i64); }), 81);
  EXPECT_EQ(EngineCode([&] { TVlmDataType::Calculate(dboMultiply, *a, *a, *r, i64, i64, i64); }), 81);
  i64->SetInteger(*a, INT64_MIN);
  i64->SetInteger(*b, -1);
  // INT64_MIN div -1 overflows and throws 81, yet INT64_MIN mod -1 is defined and gives 0.
  EXPECT_EQ(EngineCode([&] { TVlmDataType::Calculate(dboDiv, *a, *b, *r, i64, i64, i64); }), 81);
  TVlmDataType::Calculate(dboMod, *a, *b, *r, i64, i64, i64);
  EXPECT_EQ(i64->GetInteger(*r), 0);
  i64->SetInteger(*b, 0);
  // A zero divisor throws 178 for integer division, modulo and true division, each with its own
  // result type.
  for (auto op : {dboDiv, dboMod, dboDivide}) {
    const TVlmDataType *rt = TVlmDataType::GetResultDataType(op, i64, i64);
    EXPECT_EQ(EngineCode([&] { TVlmDataType::Calculate(op, *a, *b, *r, i64, i64, rt); }), 178);
  }
  i64->SetInteger(*a, -7);
  i64->SetInteger(*b, 2);
  // Integer division truncates toward zero: -7 div 2 gives -3, not -4.
  TVlmDataType::Calculate(dboDiv, *a, *b, *r, i64, i64, i64);
  EXPECT_EQ(i64->GetInteger(*r), -3);
  i64->SetNull(*b);
  // A null operand makes the result null without raising an error.
  TVlmDataType::Calculate(dboPlus, *a, *b, *r, i64, i64, i64);
  EXPECT_TRUE(i64->IsNull(*r));
}

TEST(VlmData, DateArithmetic) {
  const TVlmDataType *date = TVlmDataType::GetDataType(ctDate, true, 6), *i16 = Int(ctInt16),
                     *f = TVlmDataType::GetDataType(ctFloat, true, 6),
                     *time = TVlmDataType::GetDataType(ctTime, true, 6);
  TVlmValueHolder a, b, r;
  date->SetDate(*a, VlmPackDate(2019, 1, 31));
  i16->SetInteger(*b, 1);
  const TVlmDataType *rt = TVlmDataType::GetResultDataType(dboPlus, date, i16);
  ASSERT_EQ(rt->ColumnType(), ctDate);
  // Adding an integer to a date adds days and keeps the date type, crossing the month end to
  // February 1.
  TVlmDataType::Calculate(dboPlus, *a, *b, *r, date, i16, rt);
  EXPECT_EQ(rt->GetDate(*r), VlmPackDate(2019, 2, 1));

  date->SetDate(*a, VlmPackDate(2021, 1, 1));
  date->SetDate(*b, VlmPackDate(2020, 1, 1));
  rt = TVlmDataType::GetResultDataType(dboMinus, date, date);
  ASSERT_EQ(rt->ColumnType(), ctLongInt);
  // Subtracting dates gives a LongInt day count; 2020 is a leap year, so the span is 366.
  TVlmDataType::Calculate(dboMinus, *a, *b, *r, date, date, rt);
  EXPECT_EQ(rt->GetInteger(*r), 366);

  f->SetDouble(*b, 0.5);
  rt = TVlmDataType::GetResultDataType(dboPlus, date, f);
  ASSERT_EQ(rt->ColumnType(), ctDateTime);
  // A float added to a date counts days and the result becomes a datetime: 0.5 day is noon.
  TVlmDataType::Calculate(dboPlus, *a, *b, *r, date, f, rt);
  EXPECT_EQ(rt->ConvertToString(*r), "01.01.2021_12:00:00.000");

  time->ConvertFromString(*a, "23:30:00.000");
  i16->SetInteger(*b, 45);
  rt = TVlmDataType::GetResultDataType(dboPlus, time, i16);
  // An integer added to a time counts minutes and wraps at midnight: 23:30 plus 45 gives 00:15
  // with no date to carry into.
  TVlmDataType::Calculate(dboPlus, *a, *b, *r, time, i16, rt);
  EXPECT_EQ(rt->ConvertToString(*r), "00:15:00.000");

  date->SetDate(*a, VlmPackDate(9999, 12, 31));
  i16->SetInteger(*b, 1);
  rt = TVlmDataType::GetResultDataType(dboPlus, date, i16);
  // Stepping past the last date throws code 81.
  EXPECT_EQ(EngineCode([&] { TVlmDataType::Calculate(dboPlus, *a, *b, *r, date, i16, rt); }), 81);
}

TEST(VlmData, SuperTypesAndVariableTypes) {
  const TVlmDataType *i16 = Int(ctInt16, false), *i64 = Int(ctInt64, false);
  // The super type of two integers is the wider one, and a null type lends its nullability, giving
  // nullable Int16.
  EXPECT_EQ(TVlmDataType::GetSuperType(i16, i64), i64);
  EXPECT_EQ(TVlmDataType::GetSuperType(TVlmDataType::GetNullType(6), i16), Int(ctInt16, true));
  auto *s10 = TVlmDataType::GetStringType(ctString, true, 10, "", 6);
  auto *s20 = TVlmDataType::GetStringType(ctString, true, 20, "", 6);
  // For strings the longer maximum length wins.
  EXPECT_EQ(TVlmDataType::GetSuperType(s10, s20), s20);
  auto *memo = TVlmDataType::GetStringType(ctMemo, true, 0, "Hungarian_ci_as", 6);
  // A memo's variable type is an unlimited string that keeps the memo's collation.
  auto *var = static_cast<const TVlmStringType *>(TVlmDataType::GetVariableType(memo));
  EXPECT_EQ(var->ColumnType(), ctString);
  EXPECT_TRUE(var->IsUnlimited());
  EXPECT_EQ(var->CollationName(), "Hungarian_ci_as");
  // Script code sees every integer code, byte included, as nullable Int64.
  EXPECT_EQ(TVlmDataType::GetVelscriptDataType(ctByte), Int(ctInt64, true));
}

TEST(VlmData, UnaryStringOperatorsUseTheCollation) {
  auto *hu = TVlmDataType::GetStringType(ctString, true, 20, "Hungarian_ci_as", 6);
  TVlmValueHolder a, r;
  hu->SetWideString(*a, u"győr");
  // Upper-casing follows the Hungarian collation, so ő becomes Ő.
  hu->CalculateWith(duoStringUpper, *r, *a, hu);
  EXPECT_EQ(hu->GetWideString(*r), u"GYŐR");
}

TEST(VlmStack, PushPopAndUnwind) {
  TVlmStack st;
  int32_t x = 42;
  st.Push(&x, 4);
  // The saved position marks the stack just above the 4-byte integer, so unwinding to it later
  // keeps that integer.
  const auto *pos = st.GetStackPosition();
  st.PushAnsiStr("abc");
  st.PushStringW(u"őű");
  // The top entry's size is queried before popping; strings pop in reverse order of pushing.
  EXPECT_EQ(st.StackGetTopSize(), 8u);
  EXPECT_EQ(st.PopStringW(), u"őű");
  EXPECT_EQ(st.PopString(), "abc");
  st.PushAnsiStr("x");
  st.PushAnsiStr("y");
  // Unwinding drops everything pushed after the saved position, here "x" and "y", leaving only the
  // integer.
  st.UnwindStack(pos);
  int32_t y = 0;
  st.Pop(&y, 4);
  EXPECT_EQ(y, 42);
  EXPECT_TRUE(st.Empty());
  // Popping an empty stack breaks a precondition and throws.
  EXPECT_THROW(st.Pop(), ELxPreconditionFailed);
}

} // namespace
