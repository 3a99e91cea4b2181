// The built database image: it passes the container check, and its table
// holds every person with exactly the source's texts (after the
// Windows-1250 round trip) and every picture's bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "LexiconImage.h"
#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/tables/VlmTableFileSet.h"
#include "storage/ChildProcess.h"
#include "storage/TestDir.h"
#include "tools/lexicon-pack/LexiconPack.h"
#include "tools/lexicon-pack/LexiconSource.h"

namespace {

// Every test in this file reads the person files and the portraits from this directory under the
// source tree.
const std::string kLexiconDir = std::string(VLM_SOURCE_DIR) + "/data/lexicon";

// The stream is binary, so picture bytes arrive unchanged; a file that cannot be opened yields an
// empty string rather than an error.
std::string ReadFile(const std::string &Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a command; its standard output and exit status.
std::pair<std::string, int> RunCommand(const std::string &Command) {
  std::string out;
  // Only the child's standard output is captured; its standard error goes wherever the test's own
  // does.
  FILE *p = popen(Command.c_str(), "r");
  if (!p)
    return {"", -1};
  std::array<char, 65536> buf;
  size_t n;
  // The loop reads in 64 KiB pieces until fread returns 0 at end of output.
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
    out.append(buf.data(), n);
  int status = pclose(p);
  // pclose returns a wait status, so a child ended by a signal reports -1, the same as popen
  // failing.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string Bin(const char *Name) { return TestBinDir() + "/" + Name; }

} // namespace

// Record n (1-based) is compared with persons[n - 1], so the table must hold the persons in the
// order LoadLexicon returns them.
TEST(LexiconImage, HoldsEveryPersonExactly) {
  std::vector<TLexiconPerson> persons = LoadLexicon(kLexiconDir);
  TVlmServices services;
  TVlmPageManager pm;
  pm.RegisterClient(1, 40960);
  TLxCompoundFileIntf db(LexiconImagePath());
  // It is opened read-only because this is the build's own image, which other tests read too.
  db.SetReadOnly(true);
  db.Open();
  {
    // The table set lives in an inner scope so that it is closed and destroyed before db.Close()
    // runs.
    TVlmTableFileSet table(services, pm, db, "", "Tobrask");
    ASSERT_EQ(table.Open(true), 0) << services.LastErrorMsg();
    ASSERT_EQ(table.RecordCount(), static_cast<int32_t>(persons.size()));
    TVlmRecord r = table.NewRecord();
    for (int32_t n = 1; n <= table.RecordCount(); ++n) {
      const TLexiconPerson &p = persons[static_cast<size_t>(n - 1)];
      SCOPED_TRACE(p.FileName);
      ASSERT_EQ(table.ReadRecord(n, r), 0);
      EXPECT_EQ(r.GetText(0), p.Nev);
      EXPECT_EQ(r.GetText(1), p.Szuletett);
      EXPECT_EQ(r.GetText(2), p.Elhunyt);
      // A missing death date must be stored as NULL, not as an empty text, while GetText of that
      // NULL still compares equal to "".
      EXPECT_EQ(r.IsNull(2), p.Elhunyt.empty());
      std::string memo, blob;
      ASSERT_EQ(table.GetMemo(r, 3, memo), 0);
      // Unlike GetText above, GetMemo gives the stored bytes unconverted, so the expectation is
      // the biography after the source's Windows-1250 conversion.
      EXPECT_EQ(memo, LexiconToCp1250(p, "ELETRAJZ", p.Eletrajz));
      ASSERT_EQ(table.GetBlob(r, 4, blob), 0);
      if (p.Foto.empty())
        EXPECT_TRUE(blob.empty());
      else
        EXPECT_EQ(blob, std::string(2, '\0') + ReadFile(kLexiconDir + "/portraits/" + p.Foto));
    }
    table.Close();
  }
  db.Close();
}

TEST(LexiconImage, PassesTheCheckAndDumpsAsJson) {
  // The check takes the container exclusively: work on a copy, so that
  // other tests may read the build's image meanwhile.
  TTestDir dir;
  // An empty result means no image was found to copy.
  const std::string copy = CopyOfLexiconImage(dir, "lexicon-check.vlmd");
  ASSERT_FALSE(copy.empty()) << kLexiconImageMissing;
  auto [check, status] = RunCommand(Bin("vlmtool") + " check '" + copy + "'");
  EXPECT_EQ(status, 0) << check;
  // With --json the dump prints one line per record, which the loop below relies on.
  auto [json, jsonStatus] = RunCommand(Bin("vlmtool") + " table '" + copy + "' Tobrask --json");
  ASSERT_EQ(jsonStatus, 0);
  std::vector<TLexiconPerson> persons = LoadLexicon(kLexiconDir);
  std::istringstream lines(json);
  std::string line;
  size_t n = 0;
  while (std::getline(lines, line)) {
    // This guards the index below when the dump has more lines than there are persons.
    ASSERT_LT(n, persons.size());
    const TLexiconPerson &p = persons[n++];
    // The counter n is already incremented here, so the first line must begin with
    // {"recno":1,"NEV":" and then the first person's name, since rfind(..., 0) == 0 is a prefix
    // test.
    EXPECT_EQ(line.rfind("{\"recno\":" + std::to_string(n) + ",\"NEV\":\"" + p.Nev + "\"", 0), 0u) << line;
    EXPECT_NE(line.find(p.Foto.empty() ? "\"FOTO\":null" : "\"FOTO\":{\"type\":0,\"size\":"),
              std::string::npos);
  }
  // Equality here catches a dump with fewer lines than persons, which the loop alone would accept.
  EXPECT_EQ(n, persons.size());
}

// Both packs get the same sources and the same LexiconUnixToDays value, so any byte difference
// comes from the packer itself.
TEST(LexiconImage, SameSourcesGiveTheSameBytes) {
  std::vector<TLexiconPerson> persons = LoadLexicon(kLexiconDir);
  const std::string a = ::testing::TempDir() + "lexicon-a.vlmd", b = ::testing::TempDir() + "lexicon-b.vlmd";
  PackLexicon(persons, kLexiconDir + "/portraits", a, LexiconUnixToDays(1767225600));
  PackLexicon(persons, kLexiconDir + "/portraits", b, LexiconUnixToDays(1767225600));
  EXPECT_EQ(ReadFile(a), ReadFile(b));
  std::remove(a.c_str());
  std::remove(b.c_str());
}

TEST(LexiconImage, UnconvertibleTextStopsThePackNamingThePerson) {
  std::vector<TLexiconPerson> persons = LoadLexicon(kLexiconDir);
  // Only two persons are kept, so the first packs cleanly and the failure comes on the second.
  persons.resize(2);
  persons[1].Eletrajz += " → ";
  const std::string out = ::testing::TempDir() + "lexicon-bad.vlmd";
  try {
    PackLexicon(persons, kLexiconDir + "/portraits", out, 0);
    // This is reached only if PackLexicon returned without throwing.
    FAIL();
  } catch (const ELexiconSourceError &e) {
    EXPECT_NE(std::string(e.what()).find(persons[1].Nev), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("→"), std::string::npos);
  }
  // Neither the output nor its .tmp file may remain after a failed pack.
  EXPECT_FALSE(std::ifstream(out).good());
  EXPECT_FALSE(std::ifstream(out + ".tmp").good());
}
