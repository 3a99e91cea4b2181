#include <gtest/gtest.h>

#include <sstream>

#include "tools/vlmsql/CsvReader.h"

namespace {

using TRecords = std::vector<std::vector<std::string>>;

TRecords ReadAll(const std::string &Text, std::vector<int64_t> *Lines = nullptr) {
  std::istringstream in(Text);
  TCsvReader reader(in);
  TRecords out;
  std::vector<std::string> fields;
  while (reader.Next(fields)) {
    out.push_back(fields);
    if (Lines)
      Lines->push_back(reader.RecordLine());
  }
  return out;
}

TEST(CsvReader, ReadsRecordsAsWritten) {
  struct TCase {
    const char *Text;
    TRecords Expected;
  } cases[] = {
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}}, // CR LF, no line end at the end
      {"a\r1\r", {{"a"}, {"1"}}},               // lone CR
      {"\xEF\xBB\xBFx,y\n", {{"x", "y"}}},      // byte order mark dropped
      {"\"a,b\",\"say \"\"hi\"\"\"\n", {{"a,b", "say \"hi\""}}},
      {"\"two\nlines\",z\n", {{"two\nlines", "z"}}},
      {",,\n", {{"", "", ""}}},        // empty fields
      {"a\n\n\nb\n", {{"a"}, {"b"}}},  // empty lines skipped
      {"\"\"\n", {{""}}},              // one empty quoted field is a record
      {"Kémia,Ő\n", {{"Kémia", "Ő"}}}, // UTF-8 passes as it is
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ReadAll(c.Text), c.Expected);
  }
}

TEST(CsvReader, RecordLinesCountBreaksInsideQuotes) {
  std::vector<int64_t> lines;
  ReadAll("h\n\"a\nb\nc\"\nz\n", &lines);
  EXPECT_EQ(lines, (std::vector<int64_t>{1, 2, 5}));
}

TEST(CsvReader, MalformedRecordsNameTheirLine) {
  struct TCase {
    const char *Text;
    int64_t Line;
  } cases[] = {
      {"a\n\"open\n", 2},      // quote never closed
      {"a\nb\n\"x\"y,1\n", 3}, // text after the closing quote
      {"a\nb\"c\n", 2},        // quote inside an unquoted field
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      ReadAll(c.Text);
      ADD_FAILURE() << "no error";
    } catch (const ECsvError &e) {
      EXPECT_EQ(e.Line(), c.Line) << e.what();
    }
  }
}

} // namespace

namespace {

// An empty quoted field is an empty text, an empty unquoted one no value:
// the reader tells them apart.
TEST(CsvReader, TellsQuotedFieldsApart) {
  std::istringstream in("\"\",,\"x\",y\n\n,\"\"\n");
  TCsvReader reader(in);
  std::vector<std::string> fields;
  ASSERT_TRUE(reader.Next(fields));
  EXPECT_EQ((std::vector<bool>{reader.Quoted(0), reader.Quoted(1), reader.Quoted(2), reader.Quoted(3)}),
            (std::vector<bool>{true, false, true, false}));
  ASSERT_TRUE(reader.Next(fields));
  EXPECT_EQ((std::vector<bool>{reader.Quoted(0), reader.Quoted(1), reader.Quoted(2)}),
            (std::vector<bool>{false, true, false}));
}

} // namespace
