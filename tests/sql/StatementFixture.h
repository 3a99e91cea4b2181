// A directory database of small tables of a nullable integer column K and a
// text column W, and a session that runs SQL on it through the flat
// statement functions and lists the result's rows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmSession.h"
#include "engine/session/VlmTableHandles.h"
#include "engine/sql/VlmStatementHandles.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmTableFileSet.h"
#include "storage/TestDir.h"

// One row of a K/W table: K absent is NULL.
struct TKwRow {
  std::optional<int> K;
  std::string W;
};
struct TKwTable {
  std::string Name;
  std::vector<TKwRow> Rows;
};

inline void MakeKwTables(const std::string &Dir, const std::vector<TKwTable> &Tables) {
  TVlmServices services;
  TVlmPageManager pm;
  pm.RegisterClient(1, 40960);
  TLxOSFileSystem fs;
  fs.SetBaseDirectory(Dir);
  for (const TKwTable &t : Tables) {
    TVlmTableDefs defs;
    defs.CollationName = "Hungarian_ci_as";
    defs.ColumnDefs.Add("K", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
    defs.ColumnDefs.Add("W", TVlmDataType::GetStringType(ctString, true, 20, "Hungarian_ci_as", 6), 0);
    TVlmTableFileSet files(services, pm, fs, "", t.Name);
    ASSERT_EQ(files.Create(defs), 0) << services.LastErrorMsg();
    for (const TKwRow &row : t.Rows) {
      TVlmRecord r = files.NewRecord();
      if (row.K) {
        TVlmValueHolder v;
        defs.ColumnDefs[0].DataType->SetInteger(*v, *row.K);
        r.SetValue(0, *v);
      } else {
        r.SetNull(0);
      }
      r.SetAnsiString(1, row.W);
      ASSERT_GT(files.AppendRecord(r), 0);
    }
    ASSERT_EQ(files.Close(), 0);
  }
}

class TKwDatabase : public ::testing::Test {
protected:
  void Open(const std::vector<TKwTable> &Tables) {
    MakeKwTables(Dir.Path(), Tables);
    Sess = VlmCreateSession(u"");
    ASSERT_GT(Sess, 0);
    ASSERT_EQ(VlmSessOpenDb(Sess, Dir.Path(), "", "", 40960, 0), vrcOk);
  }
  ~TKwDatabase() override {
    for (int16_t h : Handles)
      (void)VlmTableDelete(h);
    for (int16_t s : Statements)
      (void)VlmStmtDelete(s);
    if (Sess > 0)
      (void)VlmSessDelete(Sess);
  }
  std::string LastError() {
    int16_t reason = 0;
    std::string msg;
    (void)VlmSessGetLastError(Sess, reason, msg);
    return std::to_string(reason) + " " + msg;
  }
  // Prepares and executes Sql (cursor type CursorType): the statement, or
  // 0 after a failure (its code in Failure).
  int16_t Run(const std::u16string &Sql, int16_t CursorType = 2) {
    Failure = 0;
    const int16_t s = VlmSessCreateStatement(Sess);
    EXPECT_GT(s, 0);
    Statements.push_back(s);
    int32_t r = VlmStmtSetSqlText(s, Sql);
    if (r == 0)
      r = VlmStmtPrepare(s, CursorType);
    if (r == 0)
      r = VlmStmtExecute(s);
    if (r < 0) {
      Failure = r;
      return 0;
    }
    return s;
  }
  // A table handle on the result of Sql, or 0 after a failure.
  int16_t Handle(const std::u16string &Sql, int16_t CursorType = 2) {
    const int16_t s = Run(Sql, CursorType);
    if (!s)
      return 0;
    const int16_t h = VlmStmtCreateResultTableHdl(s);
    EXPECT_GT(h, 0) << LastError();
    Handles.push_back(h);
    return h;
  }
  // The rows through table handle H: columns joined by "|" (NULL as
  // nothing), rows by ";", in the order read.
  static std::string RowsOf(int16_t H) {
    TVlmAccessor *a = VlmTableAccessor(H);
    std::string rows;
    for (int16_t r = a->First(); r == 0; r = a->Next()) {
      if (!rows.empty())
        rows += ";";
      for (int c = 1; c <= a->Relation().ColumnCount(); ++c) {
        std::string v;
        (void)a->Relation().GetAsStringA(a->GetRecordPtr(), c, v);
        rows += (c > 1 ? "|" : "") + v;
      }
    }
    return rows;
  }
  // The rows of Sql in the order read; "error N" (the engine code) when it
  // fails.
  std::string Rows(const std::u16string &Sql) {
    const int16_t h = Handle(Sql);
    if (!h) {
      int16_t reason = 0;
      std::string msg;
      (void)VlmSessGetLastError(Sess, reason, msg);
      return "error " + std::to_string(-reason);
    }
    return RowsOf(h);
  }
  // The same, sorted (for results whose order is not given).
  std::string SortedRows(const std::u16string &Sql) { return Sorted(Rows(Sql)); }
  // Rows as Rows lists them, sorted.
  static std::string Sorted(const std::string &Rows) {
    std::string rows = Rows;
    if (rows.rfind("error", 0) == 0)
      return rows;
    std::vector<std::string> list;
    for (size_t start = 0; start <= rows.size();) {
      const size_t end = std::min(rows.find(';', start), rows.size());
      list.push_back(rows.substr(start, end - start));
      start = end + 1;
    }
    std::sort(list.begin(), list.end());
    std::string sorted;
    for (const std::string &r : list)
      sorted += (sorted.empty() ? "" : ";") + r;
    return sorted;
  }

  TTestDir Dir;
  int16_t Sess = 0;
  int32_t Failure = 0;
  std::vector<int16_t> Statements, Handles;
};
