// A fixture for the tests of table creation, integrity rules and
// transactions: a fresh directory, a session on a database in it, and short
// helpers to define columns, create and open tables and write rows through
// the stored tables' own record functions.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmCatalog.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmSession.h"
#include "engine/session/VlmTableHandles.h"
#include "engine/sql/VlmStatementHandles.h"
#include "engine/tables/VlmBaseTable.h"
#include "platform/IcuText.h"
#include "storage/TestDir.h"

class CatalogTest : public ::testing::Test {
protected:
  ~CatalogTest() override { TSessionList::Instance().DeleteAll(); }

  int16_t NewSession() {
    int16_t h = VlmCreateSession(u"");
    EXPECT_GT(h, 0);
    return h;
  }
  std::string LastError(int16_t Sess, int16_t *Reason = nullptr) {
    int16_t reason = 0;
    std::string msg;
    EXPECT_EQ(VlmSessGetLastError(Sess, reason, msg), vrcOk);
    if (Reason)
      *Reason = reason;
    return msg;
  }
  TVlmLocalSession &Session(int16_t Sess) { return *TSessionList::Instance().FindLocal(Sess); }
  TVlmCatalog &Catalog(int16_t Sess) { return Session(Sess).Catalog(); }
  // A session with the directory database Dir open.
  int16_t OpenDirectoryDb() {
    const int16_t s = NewSession();
    EXPECT_EQ(VlmSessOpenDb(s, Dir.Path(), "", "", 40960, 0), vrcOk) << LastError(s);
    return s;
  }

  static TVlmColumnSpec Col(const std::string &Name, int16_t Type, int32_t Size = 0, uint32_t Options = 0x20,
                            const std::string &Spec = "") {
    return TVlmColumnSpec{Name, Type, Size, Options, Spec, ""};
  }
  // Creates table Name with the columns given; fails the test otherwise.
  void Create(TVlmCatalog &C, const std::string &Name, const std::vector<TVlmColumnSpec> &Columns,
              std::vector<TVlmCandidateKeyDef> Keys = {}, std::vector<TVlmForeignKeyDef> Foreign = {}) {
    ASSERT_EQ(C.CreateTable(Name, "", nullptr, rfmAll, {}, std::move(Foreign), {}, std::move(Keys), Columns,
                            1000, 6, "", temDefault),
              0)
        << C.Services().LastErrorMsg();
  }
  static TVlmForeignKeyDef Fk(const std::string &Name, const std::string &Columns, const std::string &Parent,
                              const std::string &ParentColumns, uint8_t OnUpdate, uint8_t OnDelete) {
    TVlmForeignKeyDef fk;
    fk.Name = Name;
    fk.ColumnNames = Columns;
    fk.ParentTable = Parent;
    fk.ParentColumnNames = ParentColumns;
    fk.UpdateAction = OnUpdate;
    fk.DeleteAction = OnDelete;
    return fk;
  }
  // Opens table Name with every right; its stored table.
  TVlmBaseTable *Open(TVlmCatalog &C, const std::string &Name) {
    const TVlmResult index = C.OpenTable(Name, "", false, false, true, 0x0F);
    EXPECT_GT(index, 0) << C.Services().LastErrorMsg();
    return index > 0 ? dynamic_cast<TVlmBaseTable *>(C.GetRelation(index)) : nullptr;
  }
  // Appends a row of integer columns (null for a missing value); the new
  // record number or the failure.
  static int32_t Append(TVlmRelation &T, const std::vector<std::optional<int32_t>> &Values) {
    std::vector<uint8_t> row(static_cast<size_t>(T.RecordSize()));
    if (TVlmResult r = T.InitRecord(row.data(), false); r < 0)
      return r;
    for (size_t i = 0; i < Values.size(); ++i)
      T.SetInt32(row.data(), static_cast<int>(i + 1), Values[i].value_or(0), !Values[i].has_value());
    return T.AppendRecord(row.data(), nullptr);
  }
  // Column Field of every row, in record order (-1 for null).
  static std::vector<int32_t> Column(TVlmRelation &T, int Field) {
    std::vector<int32_t> values;
    std::vector<uint8_t> row(static_cast<size_t>(T.RecordSize()));
    for (int32_t n = T.GetFirstRecordNo(); n > 0; n = T.GetNextRecordNo(n)) {
      EXPECT_EQ(T.ReadRecord(n, row.data()), 0);
      int32_t v = -1;
      values.push_back(T.GetInt32(row.data(), Field, v) ? v : -1);
    }
    return values;
  }
  // Replaces column Field of record RecNo.
  static TVlmResult SetField(TVlmRelation &T, int32_t RecNo, int Field, int32_t Value) {
    std::vector<uint8_t> row(static_cast<size_t>(T.RecordSize()));
    if (TVlmResult r = T.ReadRecord(RecNo, row.data()); r < 0)
      return r;
    std::vector<uint8_t> old = row;
    T.SetInt32(row.data(), Field, Value);
    return T.ReplaceRecord(row.data(), old.data(), nullptr, RecNo);
  }
  static TVlmResult Delete(TVlmRelation &T, int32_t RecNo) {
    std::vector<uint8_t> row(static_cast<size_t>(T.RecordSize()));
    return T.DeleteRecord(row.data(), RecNo);
  }
  // The files of the directory (names only), sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(Dir.Path()))
      if (e.is_regular_file())
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The files of the directory whose names start with Prefix.
  std::vector<std::string> FilesOf(const std::string &Prefix) const {
    std::vector<std::string> names;
    for (const std::string &n : Files())
      if (n.rfind(Prefix, 0) == 0)
        names.push_back(n);
    return names;
  }

  // The rows of Sql: the columns' text forms joined by "|", NULL for null.
  // The statement and its result handle are deleted again.
  std::vector<std::string> Query(int16_t Sess, const std::u16string &Sql) {
    std::vector<std::string> rows;
    const int16_t s = VlmSessCreateStatement(Sess);
    EXPECT_GT(s, 0);
    EXPECT_EQ(VlmStmtSetSqlText(s, Sql), 0);
    EXPECT_EQ(VlmStmtPrepare(s, 0), 0) << LastError(Sess);
    EXPECT_GE(VlmStmtExecute(s), 0) << LastError(Sess);
    const int16_t t = VlmStmtCreateResultTableHdl(s);
    EXPECT_GT(t, 0) << LastError(Sess);
    if (t > 0) {
      TVlmAccessor *a = VlmTableAccessor(t);
      for (int16_t r = a->First(); r == 0; r = a->Next()) {
        std::string row;
        for (int f = 1; f <= a->Relation().ColumnCount(); ++f) {
          std::u16string text;
          const TVlmResult got = a->Relation().GetAsStringW(a->GetRecordPtr(), f, text);
          row += (f > 1 ? "|" : "") + (got == 0 ? std::string("NULL") : IcuUtf16ToUtf8(text));
        }
        rows.push_back(row);
      }
      EXPECT_EQ(VlmTableDelete(t), 0);
    }
    EXPECT_EQ(VlmStmtDelete(s), 0);
    return rows;
  }

  TTestDir Dir;
};
