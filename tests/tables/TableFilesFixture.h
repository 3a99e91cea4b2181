// A fixture for tests of stored tables: a fresh directory as the file
// system's base, an own page manager and a services object.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmTableFileSet.h"
#include "storage/TestDir.h"
#include "tables/TableTestSupport.h"

class TableFilesTest : public ::testing::Test {
protected:
  TableFilesTest() {
    Fs.SetBaseDirectory(Dir.Path());
    Pm.RegisterClient(1, 40960);
  }

  std::unique_ptr<TVlmClientStorage> Storage(const std::string &Name) {
    auto s = std::make_unique<TVlmClientStorage>(Pm, Fs, 1);
    s->SetName(Name);
    return s;
  }
  std::unique_ptr<TVlmTableFileSet> Table(const std::string &Name = "Tobrask") {
    return std::make_unique<TVlmTableFileSet>(Services, Pm, Fs, "", Name);
  }
  // Creates a lexicon-like table with Count records (record n: name "Név n",
  // a memo of n lines, a blob of n x 300 bytes after a type word 0).
  void MakeLexiconTable(int Count, const std::string &Name = "Tobrask") {
    TVlmTableDefs defs;
    MakeLexiconDefs(defs);
    auto t = Table(Name);
    TVlmTableFileOptions opts;
    opts.Signature = kTestSignature;
    ASSERT_EQ(t->Create(defs, opts), 0) << Services.LastErrorMsg();
    for (int n = 1; n <= Count; ++n) {
      TVlmRecord r = t->NewRecord();
      r.SetAnsiString(0, "N\xE9v " + std::to_string(n));
      r.SetAnsiString(1, "Pest, 18" + std::to_string(n));
      ASSERT_EQ(t->SetMemo(r, 3, MemoText(n)), 0);
      ASSERT_EQ(t->SetBlob(r, 4, BlobBytes(n)), 0);
      ASSERT_EQ(t->AppendRecord(r), n);
    }
    ASSERT_EQ(t->Close(), 0);
  }
  static std::string MemoText(int N) {
    std::string s;
    for (int i = 0; i < N; ++i)
      s += "Sor " + std::to_string(i) + " \xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p\r\n";
    return s;
  }
  static std::string BlobBytes(int N) {
    return std::string(2, '\0') + TestBytes(static_cast<size_t>(N) * 300, N);
  }

  TTestDir Dir;
  TLxOSFileSystem Fs;
  TVlmPageManager Pm;
  TVlmServices Services;
};
