// The link-text harness: a text scanned, split, composed and scanned
// again (the parts must come back unchanged), then parsed against two
// relations of a catalog and set as a static link (permanent or
// temporary), the forest recalculated from either relation and the
// link's own text read back and parsed again.
#include <cstdlib>

#include "engine/session/VlmAdlModel.h"
#include "fuzz/FuzzTargets.h"
#include "tests/tables/MemoryRelation.h"

namespace {

constexpr int16_t kSessionHdl = 100;

// A relation whose every plain definition is served by "index" 0 (a
// number without an index file), so that links attach.
class TLinkRelation : public TMemoryRelation {
public:
  using TMemoryRelation::TMemoryRelation;
  using TVlmRelation::FindIndex;
  int FindIndex(const TVlmSortDef &IndexDef, uint8_t, bool &Reverse) override {
    Reverse = false;
    if (IndexDef.Items.empty() || IndexDef.IsCalculated)
      return kVlmNoIndex;
    for (const auto &item : IndexDef.Items)
      if (item.ColumnNo < 1 || item.ColumnNo > ColumnCount())
        return kVlmNoIndex;
    return 0;
  }
};

// Rendeles(ID, NEV, OSSZEG, NAP, MEGJ) and Tetel(NEV, DB, AR, NAP,
// RENDELES -> Rendeles, KOD) in one catalog.
struct TLinkCatalog {
  TLinkCatalog() {
    const int16_t level = 6;
    auto text = [&](uint32_t Len) {
      return TVlmDataType::GetStringType(ctString, true, Len, "Hungarian_ci_as", level);
    };
    auto add = [&](const std::string &Name, auto Columns) {
      auto r = std::make_unique<TLinkRelation>(Services, Name + ".vlmt");
      Columns(r->Defs);
      if (r->Open(false) != 0 || Catalog.AddRelation(std::move(r)) <= 0)
        std::abort();
    };
    add("Rendeles", [&](TVlmColumnDefs &D) {
      D.Add("ID", TVlmDataType::GetDataType(ctRecordId, false, level), 0);
      D.Add("NEV", text(40), 0x20);
      D.Add("OSSZEG", TVlmDataType::GetFloatType(ctFloat, true, 2, level), 0x20);
      D.Add("NAP", TVlmDataType::GetDateTimeType(ctDate, true, 0, level, true), 0x20);
      D.Add("MEGJ", TVlmDataType::GetStringType(ctMemo, true, 0, "Hungarian_ci_as", level), 0x20);
    });
    add("Tetel", [&](TVlmColumnDefs &D) {
      D.Add("NEV", text(40), 0x20);
      D.Add("DB", TVlmDataType::GetDataType(ctInt16, true, level), 0x20);
      D.Add("AR", TVlmDataType::GetFloatType(ctFloat, true, 2, level), 0x20);
      D.Add("NAP", TVlmDataType::GetDateTimeType(ctDate, true, 0, level, true), 0x20);
      auto link =
          std::make_unique<TVlmAdlColumnDef>("RENDELES", TVlmDataType::GetDataType(ctLink, false, level), 0);
      link->LinkedTable = "Rendeles";
      D.Add(std::move(link));
      D.Add("KOD", TVlmDataType::GetDataType(ctInt64, true, level), 0x20);
    });
  }
  TVlmServices Services{kSessionHdl};
  TVlmCatalog Catalog{Services};
};

bool SameParts(const TVlmLinkText &A, const TVlmLinkText &B) {
  return A.LeftTableName == B.LeftTableName && A.LeftIndexSpec == B.LeftIndexSpec &&
         A.RightTableName == B.RightTableName && A.RightIndexSpec == B.RightIndexSpec;
}

} // namespace

int VlmFuzzLinkText(const uint8_t *Data, size_t Size) {
  static TLinkCatalog *links = new TLinkCatalog; // built once; every input leaves it without links
  const std::string text(reinterpret_cast<const char *>(Data), Size);
  TVlmCatalog &catalog = links->Catalog;
  TVlmAdlModel &model = catalog.AdlModel();

  TVlmLinkText parts;
  bool scanned = true;
  try {
    VlmScanLinkText(text, parts);
  } catch (const EVlmEngine &) {
    scanned = false;
  }
  if (scanned) {
    // composing the parts gives a text that splits into the same parts
    TVlmLinkText again;
    const std::string composed = VlmComposeLinkText(parts.LeftTableName, parts.LeftIndexSpec,
                                                    parts.RightTableName, parts.RightIndexSpec);
    try {
      VlmScanLinkText(composed, again);
    } catch (const EVlmEngine &) {
      std::abort();
    }
    if (!SameParts(parts, again))
      std::abort();
  }
  std::string left, rightSpec, leftSpec, right;
  if ((catalog.SplitLink(text, left, rightSpec, leftSpec, right) == 0) != scanned)
    std::abort();

  const bool temporary = Size > 0 && (Data[0] & 1) != 0;
  const TVlmResult number = temporary ? model.AppendStaticLink(text) : model.SetStaticLink(text, false);
  if (number > 0) {
    // the link's own text names the same pair and is accepted again
    const std::string own = model.GetStaticLinkStr(number);
    if (own.empty() || model.SetStaticLink(own, true) != 0)
      std::abort();
    const TVlmStaticLink *link = model.GetStaticLink(number);
    for (TVlmRltnIdx primary : {link->LeftRltnIdx, link->RightRltnIdx}) {
      model.SetPrimaryRltnIdx(primary);
      for (int r = 1; r <= 2; ++r) {
        std::string desc;
        (void)model.GetEquateJoinStr(r, model.GetParentRltnIdx(r), desc);
        (void)model.GetOwnLinkIndexVector(r);
        (void)model.GetParentLinkIndexVector(r);
      }
    }
  }
  model.ReleaseLinks(0);
  if (model.TemporaryLinkCount() != 0 || model.StaticLinkCount() != (number > 0 && !temporary ? 1 : 0))
    std::abort();
  model.ClearStaticLinks();
  model.SetPrimaryRltnIdx(0);
  return 0;
}
