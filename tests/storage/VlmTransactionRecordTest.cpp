// Transaction records: a complete record names its logs as committed until
// each is resolved; a record cut short or changed is no commit; resolving
// the last entry deletes the record.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestDir.h"
#include "engine/session/VlmAlterJournal.h"
#include "engine/storage/VlmTransactionRecord.h"
#include "engine/storage/lxFileSystem.h"

namespace {

namespace fs = std::filesystem;

class TransactionRecordTest : public ::testing::Test {
protected:
  TransactionRecordTest() { Fs.SetBaseDirectory(Dir.Path()); }
  // Writes a record naming Logs and returns the name Write chose. A non-zero result is recorded as
  // a test failure, and the name is returned all the same.
  std::string Write(const std::vector<std::string> &Logs) {
    std::string name;
    EXPECT_EQ(TVlmTransactionRecord::Write(Fs, "", Logs, name), 0);
    return name;
  }
  // Reads the raw record bytes; a missing file gives an empty vector.
  std::vector<char> Bytes(const std::string &Name) {
    std::ifstream in(Dir / Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  TTestDir Dir;
  TLxOSFileSystem Fs;
};

TEST_F(TransactionRecordTest, NamesItsLogsUntilEachIsResolved) {
  const std::string record = Write({"Db!Nevek.vlmr", "Db!Helyek.vlmr"});
  const std::vector<char> bytes = Bytes(record);
  // 16 header bytes, then each log name with three bytes beside it: "Db!Nevek.vlmr" has 13
  // characters and "Db!Helyek.vlmr" has 14, so 16 + 16 + 17 = 49.
  ASSERT_EQ(bytes.size(), 16u + 3 + 13 + 3 + 14);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "VMTX");
  EXPECT_TRUE(TVlmTransactionRecord::IsCommitted(Fs, "", "Db!Nevek.vlmr"));
  EXPECT_TRUE(TVlmTransactionRecord::IsCommitted(Fs, "", "Db!Helyek.vlmr"));
  EXPECT_FALSE(TVlmTransactionRecord::IsCommitted(Fs, "", "Db!Mas.vlmr"));
  TVlmTransactionRecord::Resolve(Fs, "", "Db!Nevek.vlmr");
  EXPECT_FALSE(TVlmTransactionRecord::IsCommitted(Fs, "", "Db!Nevek.vlmr"));
  EXPECT_TRUE(TVlmTransactionRecord::IsCommitted(Fs, "", "Db!Helyek.vlmr"));
  EXPECT_EQ(Bytes(record).size(), bytes.size()) << "resolving changes one flag byte";
  TVlmTransactionRecord::Resolve(Fs, "", "Db!Helyek.vlmr");
  EXPECT_FALSE(fs::exists(Dir / record)) << "a record with nothing left to resolve goes";
}

TEST_F(TransactionRecordTest, ARecordCutShortOrChangedIsNoCommit) {
  const std::string record = Write({"A.vlmr", "B.vlmr"});
  const std::vector<char> good = Bytes(record);
  struct TCase {
    const char *What;
    std::vector<char> Bytes;
  };
  // Each case starts from a copy of the good record or a cut of it; the lines below apply the
  // remaining changes.
  std::vector<TCase> cases{{"empty", {}},
                           {"header only", std::vector<char>(good.begin(), good.begin() + 16)},
                           {"last byte missing", std::vector<char>(good.begin(), good.end() - 1)},
                           {"one byte more", good},
                           {"a name changed", good},
                           {"another magic", good}};
  cases[3].Bytes.push_back('x');
  // Flips the lowest bit of the third byte from the end, which this case treats as part of a log
  // name.
  cases[4].Bytes[good.size() - 3] ^= 1;
  // Replaces the first byte of "VMTX".
  cases[5].Bytes[0] = 'W';
  for (const TCase &c : cases) {
    std::ofstream(Dir / record, std::ios::binary)
        .write(c.Bytes.data(), static_cast<std::streamsize>(c.Bytes.size()));
    // Every variant counts as no commit for both logs, so the record must match exactly, size
    // included.
    EXPECT_FALSE(TVlmTransactionRecord::IsCommitted(Fs, "", "A.vlmr")) << c.What;
    EXPECT_FALSE(TVlmTransactionRecord::IsCommitted(Fs, "", "B.vlmr")) << c.What;
  }
  // One that names the log is deleted by the log's resolution; a garbled
  // one is left alone.
  std::ofstream(Dir / record, std::ios::binary)
      .write(good.data(), static_cast<std::streamsize>(good.size() - 1));
  // This record is one byte short and was no commit above, yet A.vlmr's resolution still deletes
  // it.
  TVlmTransactionRecord::Resolve(Fs, "", "A.vlmr");
  EXPECT_FALSE(fs::exists(Dir / record));
}

TEST_F(TransactionRecordTest, RecordsOfTwoTransactionsGetTheirOwnNames) {
  // Two writes naming the same log get distinct names, so the second does not overwrite the first.
  const std::string first = Write({"A.vlmr"}), second = Write({"A.vlmr"});
  EXPECT_NE(first, second);
  TVlmTransactionRecord::Remove(Fs, first);
  EXPECT_FALSE(fs::exists(Dir / first));
  // After the first record is removed, the second alone still commits A.vlmr.
  EXPECT_TRUE(TVlmTransactionRecord::IsCommitted(Fs, "", "A.vlmr"));
}

// The journals of ALTER TABLE share the extension; opening a database
// settles those, and must leave a commit record to the tables it names.
TEST_F(TransactionRecordTest, OutlivesTheSettlingOfAlterJournals) {
  const std::string record = Write({"A.vlmr", "B.vlmr"});
  // The callback does nothing. The test only checks that settling leaves the record file and its
  // commit in place.
  TVlmAlterJournal::SettleAll(Fs, "", [](const std::string &, const std::string &) {});
  EXPECT_TRUE(fs::exists(Dir / record));
  EXPECT_TRUE(TVlmTransactionRecord::IsCommitted(Fs, "", "B.vlmr"));
}

} // namespace
