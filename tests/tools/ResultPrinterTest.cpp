// The shell's result printing over a table handle, in every output mode:
// CSV quoting and NULL, JSON escaping, NULL, numbers and base64 blobs, the
// plain and aligned modes, and the lexicon's Windows-1250 texts as UTF-8.
#include <gtest/gtest.h>

#include <sstream>

#include "LexiconImage.h"
#include "platform/IcuText.h"
#include "tools/ShellFixture.h"
#include "tools/vlmsql/ResultPrinter.h"

namespace {

// The constructor body runs after Dir exists, so each test gets a fresh sample table. The
// destructor deletes every session the singleton list still holds, so none carries into the next
// test.
class ResultPrinterTest : public ::testing::Test {
protected:
  ResultPrinterTest() { MakeSampleTable(Dir.Path()); }
  ~ResultPrinterTest() override { TSessionList::Instance().DeleteAll(); }

  // The sample table printed in Mode.
  std::string Print(TOutputMode Mode, bool Header) {
    // Each call opens its own session and handle, and the session closes when Print returns.
    TTableHandleSession s(Dir.Path(), "Proba");
    std::ostringstream out;
    // Starting at -1 makes a call that never sets the count fail the check below.
    int64_t rows = -1;
    EXPECT_EQ(VlmPrintTableHandle(s.Handle, {Mode, Header}, out, rows), 0);
    EXPECT_EQ(rows, 5);
    return out.str();
  }

  TTestDir Dir;
};

// CSV ends lines with CR LF and quotes any field with a comma, quote or line break, doubling the
// quotes inside. An empty text prints "" while NULL prints nothing, which is how row 3 differs
// from row 4. The memo of row 5 is quoted because of its CR LF.
TEST_F(ResultPrinterTest, CsvQuotesWhatNeedsItAndLeavesNullEmpty) {
  EXPECT_EQ(
      Print(TOutputMode::Csv, true),
      "NEV,N,F,OK,D,TS,M,B\r\n"
      "plain,12,1.5,True,2024-02-29,2024-02-29 13:45:30.250,memo,YWJjZA==\r\n"
      "\"a, \"\"b\"\"\nc\",-7,,False,,,,\r\n"
      "\"\",,,,,,,\r\n"
      ",,,,,,,\r\n"
      "\xC5\x90r\xC3\xBClt \xC3\x9Cgyv\xC3\xA9\x64 \xC5\xB1,,,,,,"
      "\"\xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91\r\nt\xC3\xBCk\xC3\xB6rf\xC3\xBAr\xC3\xB3g\xC3\xA9p\",\r\n");
}

// JSON mode prints one object per line, joined by ",\n" inside one array. NULL becomes null,
// booleans become lowercase, the time stamp gets a T, and the memo's CR LF is escaped.
TEST_F(ResultPrinterTest, JsonEscapesTextAndTypesValues) {
  EXPECT_EQ(
      Print(TOutputMode::Json, false),
      "[{\"NEV\":\"plain\",\"N\":12,\"F\":1.5,\"OK\":true,\"D\":\"2024-02-29\","
      "\"TS\":\"2024-02-29T13:45:30.250\",\"M\":\"memo\",\"B\":\"YWJjZA==\"},\n"
      "{\"NEV\":\"a, \\\"b\\\"\\nc\",\"N\":-7,\"F\":null,\"OK\":false,\"D\":null,\"TS\":null,\"M\":null,"
      "\"B\":null},\n"
      "{\"NEV\":\"\",\"N\":null,\"F\":null,\"OK\":null,\"D\":null,\"TS\":null,\"M\":null,\"B\":null},\n"
      "{\"NEV\":null,\"N\":null,\"F\":null,\"OK\":null,\"D\":null,\"TS\":null,\"M\":null,\"B\":null},\n"
      "{\"NEV\":\"\xC5\x90r\xC3\xBClt \xC3\x9Cgyv\xC3\xA9\x64 \xC5\xB1\",\"N\":null,\"F\":null,\"OK\":null,"
      "\"D\":null,\"TS\":null,"
      "\"M\":\"\xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91\\r\\nt\xC3\xBCk\xC3\xB6rf\xC3\xBAr\xC3\xB3g\xC3\xA9p\","
      "\"B\":null}]\n");
}

TEST_F(ResultPrinterTest, ListAndLineModesPrintPlainValues) {
  const std::string list = Print(TOutputMode::List, false);
  // The text in row 2 holds a line break that list mode does not quote, so the second line is only
  // the first part of that row.
  EXPECT_EQ(list.substr(0, list.find('\n', list.find('\n') + 1) + 1),
            "plain|12|1.5|True|2024-02-29|2024-02-29 13:45:30.250|memo|[blob 4 bytes]\n"
            "a, \"b\"\n");
  EXPECT_NE(list.find("\n|||||||\n"), std::string::npos) << "row 4: NULL everywhere";
  // List mode turns the memo's CR LF into a plain LF, so no CR appears anywhere.
  EXPECT_NE(list.find("r\xC5\x91\nt\xC3\xBC"), std::string::npos) << "the memo's CR LF became LF";
  EXPECT_EQ(list.find('\r'), std::string::npos);

  const std::string line = Print(TOutputMode::Line, false);
  // Names are right-aligned to the longest one, three characters here, and each record ends with a
  // blank line.
  EXPECT_EQ(line.substr(0, line.find("\n\n") + 2), "NEV = plain\n"
                                                   "  N = 12\n"
                                                   "  F = 1.5\n"
                                                   " OK = True\n"
                                                   "  D = 2024-02-29\n"
                                                   " TS = 2024-02-29 13:45:30.250\n"
                                                   "  M = memo\n"
                                                   "  B = [blob 4 bytes]\n\n");
}

TEST_F(ResultPrinterTest, TableModeAlignsCellsOnOneLine) {
  const std::string table = Print(TOutputMode::Table, true);
  std::istringstream in(table);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  // The nine lines are a rule, the header, a rule, the five rows and a closing rule.
  ASSERT_EQ(lines.size(), 9u) << table; // rule, header, rule, 5 rows, rule
  EXPECT_EQ(lines[0],
            "+----------------+----+-----+-------+------------+-------------------------+------------"
            "------------+----------------+");
  EXPECT_EQ(lines[1],
            "| NEV            | N  | F   | OK    | D          | TS                      | M          "
            "            | B              |");
  EXPECT_EQ(lines[2], lines[0]);
  EXPECT_EQ(lines[3],
            "| plain          | 12 | 1.5 | True  | 2024-02-29 | 2024-02-29 13:45:30.250 | memo       "
            "            | [blob 4 bytes] |");
  // The N column is two wide, from 12 and -7, and F is three wide, from 1.5.
  EXPECT_EQ(lines[4],
            "| a, \"b\" c       | -7 |     | False |            |                         |            "
            "            |                |")
      << "a line break becomes a blank; numbers are right-aligned";
  // Row 5's text is wider in bytes than in characters, yet its cell is exactly as wide as the NEV
  // column.
  EXPECT_EQ(lines[7],
            "| \xC5\x90r\xC3\xBClt \xC3\x9Cgyv\xC3\xA9\x64 \xC5\xB1 |    |     |       |            |   "
            "                      | \xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91 t\xC3\xBCk\xC3\xB6rf\xC3\xBAr"
            "\xC3\xB3g\xC3\xA9p |                |")
      << "widths count characters, not bytes";
  EXPECT_EQ(lines[8], lines[0]);
}

TEST_F(ResultPrinterTest, TableModeKeepsTheFirstBatchWidthsAndCutsLongCells) {
  TOutputSettings s{TOutputMode::Table, false};
  std::ostringstream out;
  std::unique_ptr<TResultPrinter> p = VlmMakeResultPrinter(s, out);
  p->Begin({"A"});
  TResultCell shortCell{TResultCell::rckText, "ab", {}};
  TResultCell longCell{TResultCell::rckText, std::string(100, 'x'), {}};
  // The first kTableBatchRows rows fix the widths: a 2-character cell gives "+----+", that is two
  // columns plus padding.
  for (size_t i = 0; i < TResultPrinter::kTableBatchRows; ++i)
    p->Row({shortCell});
  p->Row({longCell}); // after the batch: printed in the batch's width
  p->End();
  const std::string text = out.str();
  EXPECT_EQ(text.substr(0, 7), "+----+\n");
  // The long cell, arriving after the batch, is cut to the batch's two columns: one x and an
  // ellipsis.
  EXPECT_NE(text.find("| x\xE2\x80\xA6 |\n"), std::string::npos) << "cut to the width with an ellipsis";

  std::ostringstream wide;
  // With the long cell inside the first batch, the width is capped at kMaxCellWidth, so
  // kMaxCellWidth - 1 x's are followed by an ellipsis.
  p = VlmMakeResultPrinter(s, wide);
  p->Begin({"A"});
  p->Row({longCell});
  p->End();
  EXPECT_NE(wide.str().find("| " + std::string(TResultPrinter::kMaxCellWidth - 1, 'x') + "\xE2\x80\xA6 |"),
            std::string::npos)
      << "a cell is at most kMaxCellWidth columns";
}

TEST_F(ResultPrinterTest, StopEndsTheOutputBetweenRows) {
  TTableHandleSession s(Dir.Path(), "Proba");
  std::ostringstream out;
  int64_t rows = -1;
  const std::atomic<bool> stop{true};
  // The flag is already set before the first row, so the call returns 1 with no rows, yet the
  // array is still closed.
  EXPECT_EQ(VlmPrintTableHandle(s.Handle, {TOutputMode::Json, false}, out, rows, &stop), 1);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(out.str(), "[]\n") << "what was begun is ended";
}

TEST(ResultPrinter, EmptyResultsAndDisplayWidths) {
  std::ostringstream json, csv;
  // With no rows, JSON prints only "[]" even though a header was asked for. CSV prints just the
  // header line, quoting "A,1".
  auto p = VlmMakeResultPrinter({TOutputMode::Json, true}, json);
  p->Begin({"A", "B"});
  p->End();
  EXPECT_EQ(json.str(), "[]\n");
  p = VlmMakeResultPrinter({TOutputMode::Csv, true}, csv);
  p->Begin({"A,1", "B"});
  p->End();
  EXPECT_EQ(csv.str(), "\"A,1\",B\r\n");

  EXPECT_EQ(VlmDisplayWidth("abc"), 3u);
  EXPECT_EQ(VlmDisplayWidth("\xC5\x91\xC3\xA9"), 2u) << "two letters of two bytes each";
  EXPECT_EQ(VlmDisplayWidth("e\xCC\x81"), 1u) << "a combining accent takes no column";
  EXPECT_EQ(VlmDisplayWidth("\xE6\xBC\xA2\xE5\xAD\x97"), 4u) << "wide characters take two";
}

TEST(ResultPrinter, LexiconRowsLeaveAsUtf8) {
  TTestDir dir;
  const std::string db = CopyOfLexiconImage(dir.Path());
  if (db.empty())
    FAIL() << kLexiconImageMissing;
  std::ostringstream out;
  int64_t rows = 0;
  {
    TTableHandleSession s(db, "Tobrask");
    EXPECT_EQ(VlmPrintTableHandle(s.Handle, {TOutputMode::Json, false}, out, rows), 0);
    // Every row of the table must be printed.
    EXPECT_EQ(rows, VlmTableGetRowCount(s.Handle));
  }
  TSessionList::Instance().DeleteAll();
  const std::string json = out.str();
  EXPECT_GT(rows, 50);
  // every byte sequence is well-formed UTF-8, and the letters only
  // Windows-1250 has among Hungarian ones (ő, ű) arrive as UTF-8
  EXPECT_EQ(IcuUtf16ToUtf8(IcuUtf8ToUtf16(json)), json);
  EXPECT_NE(json.find("\xC5\x91"), std::string::npos) << "ő";
  EXPECT_NE(json.find("\xC5\xB1"), std::string::npos) << "ű";
  EXPECT_NE(json.find("\"FOTO\":\"/9j/"), std::string::npos) << "a JPEG portrait, base64";
  // Each row prints exactly one line, so text newlines must be escaped, never printed raw.
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), rows) << "one object per line";
}

} // namespace
