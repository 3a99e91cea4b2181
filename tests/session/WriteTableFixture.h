// A fixture for the writing tests: a table with one column of every
// writable type and a unique key on KOD, built column by column in a fresh
// directory and opened in a directory database of a session.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmSession.h"
#include "engine/tables/VlmBaseTable.h"
#include "platform/IcuText.h"
#include "tables/TableFilesFixture.h"
#include "tables/TableSession.h"

// The columns of the test table, in order.
enum : int {
  fId = 1,
  fKey,
  fS,
  fWs,
  fI16,
  fLi,
  fI64,
  fB,
  fBo,
  fF,
  fD,
  fT,
  fDt,
  fE,
  fG,
  fM,
  fBl,
  fWm,
};

class WriteTableTest : public TableFilesTest {
protected:
  WriteTableTest() : Builder(Dir.Path(), 1, 11, Fs) {}
  ~WriteTableTest() override { TSessionList::Instance().DeleteAll(); }

  void SetUp() override {
    MakeTable("Vegyeszek");
    OpenDatabase();
  }

  // A table with one column of every writable type and a unique key on KOD.
  void MakeTable(const std::string &Name) {
    TVlmBaseTable t(Builder.Services, Pm);
    t.SetFileName(Dir / (Name + ".vlmt"));
    t.SetLevel(6);
    t.SetCollationName("Hungarian_ci_as");
    struct {
      const char *Name;
      int16_t Type;
      int32_t Size;
      const char *Spec;
    } const columns[] = {
        {"ID", ctRecordId, 1, ""}, {"KOD", ctString, 20, ""},
        {"S", ctString, 40, ""},   {"WS", ctWideString, 20, ""},
        {"I16", ctInt16, 0, ""},   {"LI", ctLongInt, 0, ""},
        {"I64", ctInt64, 0, ""},   {"B", ctByte, 0, ""},
        {"BO", ctBoolean, 0, ""},  {"F", ctFloat, 3, ""},
        {"D", ctDate, 0, ""},      {"T", ctTime, 3, ""},
        {"DT", ctDateTime, 0, ""}, {"E", ctEnum, 0, "alfa,beta,gamma"},
        {"G", ctGuid, 0, ""},      {"M", ctMemo, 0, ""},
        {"BL", ctBlob, 0, ""},     {"WM", ctWideMemo, 0, ""},
    };
    for (const auto &c : columns) {
      const uint32_t options =
          c.Type == ctRecordId || c.Type == ctEnum || std::string(c.Name) == "KOD" ? 0 : 0x20;
      ASSERT_EQ(t.AddColumn(c.Name, c.Type, c.Size, options, c.Spec, ""), 0)
          << c.Name << " " << Builder.Services.LastErrorMsg();
    }
    ASSERT_EQ(t.NewFile(nullptr, {}, {{"", true, "KOD", nullptr}}, {}), 0) << Builder.Services.LastErrorMsg();
  }

  void OpenDatabase(uint16_t Rights = 0x0F) {
    Sess = VlmCreateSession(u"");
    ASSERT_GT(Sess, 0);
    ASSERT_EQ(VlmSessOpenDb(Sess, Dir.Path(), "", "", 40960, 0), vrcOk);
    Rltn = VlmSessOpenTable(Sess, "Vegyeszek", "", Rights, false, false);
    ASSERT_GT(Rltn, 0) << LastError();
  }
  void Reopen() {
    TSessionList::Instance().DeleteAll();
    OpenDatabase();
  }
  TVlmCatalog &Catalog() { return TSessionList::Instance().FindLocal(Sess)->Catalog(); }
  TVlmBaseTable &Table() { return dynamic_cast<TVlmBaseTable &>(*Catalog().GetRelation(Rltn % 256)); }
  TVlmServices &Services() { return TSessionList::Instance().FindLocal(Sess)->Services(); }
  std::unique_ptr<TVlmAccessor> NewAccessor(const std::string &Tag = "T") {
    return std::make_unique<TVlmAccessor>(TVlmRelationUse(Catalog(), Rltn % 256), Tag);
  }
  std::string LastError() {
    int16_t reason = 0;
    std::string msg;
    (void)VlmSessGetLastError(Sess, reason, msg);
    return std::to_string(reason) + " " + msg;
  }
  static std::string Text(TVlmAccessor &A, int Field) {
    std::u16string w;
    EXPECT_GE(A.Relation().GetAsStringW(A.GetRecordPtr(), Field, w), 0);
    return IcuUtf16ToUtf8(w);
  }
  // Appends a row with KOD Key and S Name: its record number.
  int32_t AddRow(TVlmAccessor &A, const std::string &Key, const std::string &Name = "") {
    EXPECT_EQ(A.Append(), 0) << LastError();
    EXPECT_EQ(A.SetAsStringA(fKey, Key), 0);
    EXPECT_EQ(A.SetAsStringA(fS, Name.empty() ? Key : Name), 0);
    const int32_t r = A.Post();
    EXPECT_GT(r, 0) << LastError();
    return r;
  }

  TSession Builder;
  int16_t Sess = 0;
  int32_t Rltn = 0;
};
