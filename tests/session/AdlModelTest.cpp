// The static link model over a master and a detail table: link texts split
// and refused, the forest from Link columns both ways, a static link taking
// precedence (with an index created for it), incompatible pairs refused,
// temporary links removed without touching permanent ones, and a model
// asked about relation slots it has never recalculated.
#include <gtest/gtest.h>

#include "engine/foundation/VlmCommon.h"
#include "session/LinkTablesFixture.h"

namespace {

TEST(LinkText, SplitsIntoFourPartsOrNamesWhatIsMissing) {
  struct {
    const char *Text;
    const char *Parts; // "left|leftspec|right|rightspec", or the error code
  } const cases[] = {
      {"Tetel[NEV]=Rendeles[NEV]", "Tetel|NEV|Rendeles|NEV"},
      {"  Tetel [ NEV, -NAP ] =\tRendeles[ID] \n", "Tetel| NEV, -NAP |Rendeles|ID"},
      {"$Tetel[a]=$Rendeles[b]", "Tetel|a|Rendeles|b"},
      {"T\xc3\xa9tel_2[]=R[]", "T\xc3\xa9tel_2||R|"},
      {"Tetel[NEV=Rendeles[NEV]", "56"},    // the column list runs to the next "]": then "=" is missing
      {"Tetel[NEV]Rendeles[NEV]", "56"},    // "=" missing
      {"Tetel[NEV]=Rendeles[NEV", "56"},    // "]" missing
      {"Tetel[NEV]=Rendeles[NEV] x", "25"}, // text after the link
      {"2Tetel[NEV]=Rendeles[NEV]", "56"},  // no table name
      {"", "56"},
      {"Tetel[NEV]=", "56"},
  };
  for (const auto &c : cases) {
    TVlmLinkText p;
    std::string got;
    try {
      VlmScanLinkText(c.Text, p);
      got = p.LeftTableName + "|" + p.LeftIndexSpec + "|" + p.RightTableName + "|" + p.RightIndexSpec;
    } catch (const EVlmEngine &e) {
      got = std::to_string(e.Code());
    }
    EXPECT_EQ(got, c.Parts) << c.Text;
  }
  EXPECT_EQ(VlmComposeLinkText("D", "A, B", "M", "ID"), "D[A, B]=M[ID]");
  std::string link;
  TVlmCatalog::ComposeLink("D", "M", link, "ID", "MESTER");
  EXPECT_EQ(link, "D[MESTER]=M[ID]");
}

TEST(LinkText, TypePairsFollowTheCompatibilityTable) {
  struct {
    int16_t A, B;
    bool Compatible;
  } const cases[] = {
      {ctString, ctWideMemo, true}, {ctChar, ctWideString, true}, {ctInt16, ctInt64, true},
      {ctLink, ctRecordId, true},   {ctEnum, ctByte, true},       {ctFloat, ctFloat, true},
      {ctFloat, ctLongInt, false},  {ctLongInt, ctFloat, false},  {ctDate, ctDateTime, false},
      {ctDate, ctDate, true},       {ctString, ctLongInt, false}, {ctRelation, ctRelation, false},
      {ctGuid, ctGuid, true},       {ctBoolean, ctByte, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(VlmLinkTypesCompatible(c.A, c.B), c.Compatible) << c.A << " " << c.B;
}

class AdlModelTest : public LinkTablesTest {};

TEST_F(AdlModelTest, SplitLinkRecordsTheScannersError) {
  std::string l, rs, ls, r;
  ASSERT_EQ(Catalog().SplitLink("Reszlet[MID]=Mester[ID]", l, rs, ls, r), 0);
  EXPECT_EQ(l + "|" + ls + "|" + r + "|" + rs, "Reszlet|MID|Mester|ID");
  EXPECT_EQ(Catalog().SplitLink("Reszlet[MID]Mester[ID]", l, rs, ls, r), -56);
  EXPECT_EQ(LastCode(), 56);
  EXPECT_NE(LastMessage().find("\"=\" expected"), std::string::npos) << LastMessage();

  TVlmRltnIdx left = 0, right = 0;
  TVlmSortDef leftDef, rightDef;
  ASSERT_EQ(Catalog().ParseLink("Reszlet[MID]=Mester[ID]", left, rightDef, leftDef, right), 0);
  EXPECT_EQ(left, Detail);
  EXPECT_EQ(right, Master);
  ASSERT_EQ(leftDef.LevelCount(), 1);
  EXPECT_EQ(leftDef.Items[0].ColumnNo, 4);
  EXPECT_EQ(rightDef.Items[0].ColumnNo, 1);
  // a relation that is not open is an error, not a link to nothing
  EXPECT_EQ(Catalog().ParseLink("Reszlet[MID]=Nincs[ID]", left, rightDef, leftDef, right), -88);
  EXPECT_EQ(Catalog().ParseLink("Reszlet[NINCS]=Mester[ID]", left, rightDef, leftDef, right), -98);
}

TEST_F(AdlModelTest, LinkColumnJoinsTheDetailUnderItsMasterAndBack) {
  Model().SetPrimaryRltnIdx(Master);
  EXPECT_EQ(Model().GetParentRltnIdx(Detail), Master);
  EXPECT_EQ(Model().GetLinkType(Detail), altLinkColumn);
  EXPECT_EQ(Model().GetLinkData(Detail), 2) << "the MESTER column";
  EXPECT_EQ(Model().GetParentRltnIdx(Master), 0);
  EXPECT_TRUE(Model().ActiveRelations().test(static_cast<size_t>(Detail)));
  std::string join;
  ASSERT_EQ(Model().GetEquateJoinStr(Detail, Master, join), 0) << LastMessage();
  EXPECT_EQ(join, " Reszlet[MESTER]= Mester[ID]");
  EXPECT_EQ(Model().GetEquateJoinStr(Master, Detail, join), 0);
  EXPECT_EQ(join, "") << "Detail is not Master's parent";

  Model().SetPrimaryRltnIdx(Detail);
  EXPECT_EQ(Model().GetParentRltnIdx(Master), Detail);
  EXPECT_EQ(Model().GetLinkType(Master), altBackLink);
  EXPECT_EQ(Model().GetLinkData(Master), 2);
  EXPECT_EQ(Model().GetOwnLinkIndexNo(Master), Rel(Master).InrIndexNo())
      << "a back link finds rows by record id";
  ASSERT_EQ(Model().GetEquateJoinStr(Master, Detail, join), 0) << LastMessage();
  EXPECT_EQ(join, " Mester[ID]= Reszlet[MESTER]");

  // the outer relations take in their ancestors
  TVlmRltnIdxSet shown;
  shown.set(static_cast<size_t>(Master));
  Model().SetOuterRelations(shown);
  EXPECT_TRUE(Model().ShowFiles().test(static_cast<size_t>(Detail)));
  EXPECT_EQ(Catalog().AllFiles(shown), Model().ShowFiles());
}

TEST_F(AdlModelTest, StaticLinkComesBeforeTheLinkColumnAndGetsAnIndex) {
  bool reverse = false;
  ASSERT_LT(Rel(Detail).FindIndex("MID", tifoNoReverse, reverse), 0) << "no index over MID yet";
  Model().SetPrimaryRltnIdx(Master);
  ASSERT_EQ(Model().SetStaticLink("Reszlet[MID]=Mester[ID]", false), 1) << LastMessage();
  EXPECT_EQ(Model().GetParentRltnIdx(Detail), Master);
  EXPECT_EQ(Model().GetLinkType(Detail), altStatic);
  EXPECT_EQ(Model().GetLinkData(Detail), 1);
  EXPECT_GE(Rel(Detail).FindIndex("MID", tifoNoReverse, reverse), 0) << "an index was created for the link";
  EXPECT_EQ(Model().GetStaticLinkStr(1), "$Reszlet[MID]=$Mester[ID]");
  EXPECT_EQ(Model().GetStaticLinkStr(2), "");
  std::string desc;
  EXPECT_EQ(Model().GetChildIndexDesc(Detail, Master, desc), 1);
  EXPECT_EQ(desc, "MID");
  EXPECT_EQ(Model().GetParentIndexDesc(Detail, Master, desc), 1);
  EXPECT_EQ(desc, "ID");
  // the link's own text is accepted again
  EXPECT_EQ(Model().SetStaticLink(Model().GetStaticLinkStr(1), true), 0) << LastMessage();
  EXPECT_EQ(Model().StaticLinkCount(), 1) << "test mode keeps nothing";
}

TEST_F(AdlModelTest, IncompatibleOrUnequalLinksAreRefusedAndNotKept) {
  struct {
    const char *Link;
    int Result;
  } const cases[] = {
      {"Reszlet[TETEL]=Mester[ID]", -146},        // text with record id
      {"Reszlet[MID, TETEL]=Mester[ID]", -146},   // two levels against one
      {"Reszlet[TETEL, MID]=Mester[NEV, ID]", 1}, // text with text, integer with integer
      {"Reszlet[MID]=Nincs[ID]", -88},
      {"Reszlet[MID]Mester[ID]", -56},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Model().SetStaticLink(c.Link, false), c.Result) << c.Link << ": " << LastMessage();
    if (c.Result == -146) {
      EXPECT_NE(LastMessage().find(c.Link), std::string::npos) << LastMessage();
    }
  }
  EXPECT_EQ(Model().StaticLinkCount(), 1);
}

TEST_F(AdlModelTest, TheTwoHundredFiftyFifthLinkIsRefused) {
  for (int i = 1; i <= kVlmMaxStaticLinks; ++i)
    ASSERT_EQ(Model().SetStaticLink("Reszlet[MID]=Mester[ID]", false), i);
  EXPECT_EQ(Model().SetStaticLink("Reszlet[MID]=Mester[ID]", false), -99);
  EXPECT_EQ(Model().StaticLinkCount(), kVlmMaxStaticLinks);
}

// Temporary links are marked one by one: a permanent link added after a
// temporary one stays when the temporary links go, and a marker keeps the
// temporary links that were there before it.
TEST_F(AdlModelTest, RemovingTemporaryLinksLeavesEveryPermanentLink) {
  TVlmAdlModel &m = Model();
  ASSERT_EQ(m.SetStaticLink("Reszlet[MID]=Mester[ID]", false), 1);
  ASSERT_EQ(m.AppendStaticLink("Reszlet[TETEL]=Mester[NEV]"), 2);
  ASSERT_EQ(m.SetStaticLink("Reszlet[ID]=Mester[ID]", false), 3);
  const int16_t marker = m.MarkStaticLinks();
  EXPECT_EQ(marker, 1);
  ASSERT_EQ(m.AppendStaticLink("Reszlet[MESTER]=Mester[ID]"), 4);
  ASSERT_EQ(m.AppendStaticLink("Mester[NEV]=Reszlet[TETEL]"), 5);

  m.ReleaseLinks(marker);
  ASSERT_EQ(m.StaticLinkCount(), 3);
  EXPECT_EQ(m.TemporaryLinkCount(), 1);
  EXPECT_EQ(m.GetStaticLinkStr(2), "$Reszlet[TETEL]=$Mester[NEV]") << "the link before the marker stays";
  EXPECT_EQ(m.GetStaticLinkStr(3), "$Reszlet[ID]=$Mester[ID]");

  m.RemoveTemporaryStaticLinks();
  ASSERT_EQ(m.StaticLinkCount(), 2);
  EXPECT_EQ(m.TemporaryLinkCount(), 0);
  EXPECT_EQ(m.GetStaticLinkStr(1), "$Reszlet[MID]=$Mester[ID]");
  EXPECT_EQ(m.GetStaticLinkStr(2), "$Reszlet[ID]=$Mester[ID]") << "the permanent link at the end stays";
  EXPECT_FALSE(m.GetStaticLink(1)->Temporary);
  EXPECT_FALSE(m.GetStaticLink(2)->Temporary);
}

// The model answers for every relation slot, also for a relation opened
// after its last recalculation, and a closed relation takes its links and
// its place as the root with it.
TEST_F(AdlModelTest, RelationsOpenedLaterAndClosedRelationsAreAnsweredSafely) {
  Model().SetPrimaryRltnIdx(Master);
  Build("Harmadik", {{"ID", ctRecordId, 1, 0, ""}, {"M", ctLink, 0, 0, "Mester"}}, {},
        [](TVlmBaseTable &, uint8_t *, const std::vector<std::string> &) {});
  const TVlmRltnIdx third = Open("Harmadik");
  ASSERT_GT(third, Detail);
  for (int idx : {0, static_cast<int>(third), 200, 254, 255, 256, -1}) {
    EXPECT_EQ(Model().GetParentRltnIdx(idx), 0) << idx;
    EXPECT_EQ(Model().GetLinkType(idx), altNone) << idx;
    EXPECT_EQ(Model().GetOwnLinkIndexNo(idx), -1) << idx;
    EXPECT_EQ(Model().GetOwnLinkIndexVector(idx)->LevelCount(), 0) << idx;
  }
  Model().Recalc();
  EXPECT_EQ(Model().GetParentRltnIdx(third), Master) << "the new table's Link column";

  ASSERT_EQ(Model().SetStaticLink("Harmadik[ID]=Reszlet[MID]", false), 1);
  ASSERT_EQ(VlmSessCloseRelation(Sess, Catalog().CalcRltnHdl(third)), vrcOk) << LastMessage();
  EXPECT_EQ(Model().StaticLinkCount(), 0) << "the closed table's link went with it";
  Model().SetPrimaryRltnIdx(Detail);
  ASSERT_EQ(Model().GetParentRltnIdx(Master), Detail);
  ASSERT_EQ(VlmSessCloseRelation(Sess, Catalog().CalcRltnHdl(Detail)), vrcOk) << LastMessage();
  EXPECT_EQ(Model().PrimaryRltnIdx(), 0) << "a freed slot is no longer the root";
  EXPECT_EQ(Model().GetParentRltnIdx(Master), 0);
}

} // namespace
