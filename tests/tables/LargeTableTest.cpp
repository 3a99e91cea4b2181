// Tables of more records than a 16-bit result can hold: record numbers above
// 32,767 are record numbers, never failures.
#include <gtest/gtest.h>

#include "engine/tables/VlmBaseTable.h"
#include "tables/TableFilesFixture.h"
#include "tables/TableSession.h"

namespace {

class LargeTableTest : public TableFilesTest {
protected:
  LargeTableTest() : A(Dir.Path(), 1, 11, Fs) {}
  TSession A;
};

TEST_F(LargeTableTest, AnIndexIsBuiltOverRecordsPast32767) {
  constexpr int32_t kCount = 33000;
  {
    TVlmTableDefs defs;
    defs.CollationName = "Hungarian_ci_as";
    defs.ColumnDefs.Add("NEV", TVlmDataType::GetStringType(ctString, true, 20, "Hungarian_ci_as", 6), 0);
    auto t = Table();
    ASSERT_EQ(t->Create(defs), 0) << Services.LastErrorMsg();
    // Names run from "N33000" down to "N1", the reverse of the record order, while record numbers
    // climb past 32,767.
    for (int32_t i = 0; i < kCount; ++i) {
      TVlmRecord r = t->NewRecord();
      r.SetAnsiString(0, "N" + std::to_string(kCount - i));
      // Each append must answer the new record's number, i + 1, so the last 233 appends answer
      // numbers from 32,768 to 33,000 and must not be read as errors.
      ASSERT_EQ(t->AppendRecord(r), i + 1);
    }
    ASSERT_EQ(t->Close(), 0);
  }
  TVlmBaseTable t(A.Services, Pm);
  t.SetFileName(Dir / "Tobrask.vlmt");
  t.SetRights(0x0F);
  ASSERT_EQ(t.Open(false), 0) << A.Services.LastErrorMsg();
  ASSERT_EQ(t.Setup(false), 0) << A.Services.LastErrorMsg();
  // A non-negative result is the new index's number; a negative one is an error code.
  const int byNev = t.CreateUserIndex("ixNev", "NEV", false, 0, {});
  ASSERT_GE(byNev, 0) << A.Services.LastErrorMsg();
  // One index item per record is expected, 33,000 in all.
  EXPECT_EQ(t.GetIndexFile(byNev)->ItemCount(), kCount);
  EXPECT_EQ(t.Close(), 0);
}

} // namespace
