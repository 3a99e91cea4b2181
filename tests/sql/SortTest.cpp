// The sorter's order of index items by the levels of a sort definition:
// with collation keys made once per item it must give exactly the order of
// the index comparison (the collator per comparison), NULLs, equal values
// and the collator's special strings included.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmCollation.h"
#include "engine/sql/VlmSort.h"
#include "engine/tables/VlmIndexKeys.h"
#include "engine/tables/VlmTreeBase.h"
#include "tables/MemoryRelation.h"

namespace {

// The sorter is fed each index item once and must hand them back in the order a stable sort by
// IndexLess gives, which compares through the collator on every call.
TEST(VlmSort, KeyedOrderIsTheIndexOrder) {
  TVlmServices services;
  TMemoryRelation base(services, "Base");
  // S is 8-bit and W is wide, both Hungarian but differing in case sensitivity, and V uses a third
  // collation, so one record set is checked under three collations.
  base.Defs.Add("S", TVlmDataType::GetStringType(ctString, true, 12, "Hungarian_ci_as", 6), 0);
  base.Defs.Add("W", TVlmDataType::GetStringType(ctWideString, true, 12, "Hungarian_cs_as", 6), 0);
  base.Defs.Add("V", TVlmDataType::GetStringType(ctString, true, 12, "Velmora", 6), 0);
  ASSERT_EQ(base.Open(false), 0);
  // Only the code-page numbers are used, to convert the UTF-8 texts for each column; the options
  // filled into o are not read.
  uint32_t hu = 0, builtin = 0;
  TStrCmpOptions o;
  ASSERT_TRUE(ResolveCollation("Hungarian_ci_as", hu, o));
  ASSERT_TRUE(ResolveCollation("Velmora", builtin, o));
  // UTF-8 texts; nullopt is NULL. Equal values, case and accent variants,
  // a value ending in NUL (a prefix key to the collator), DEL strings.
  const std::vector<std::optional<std::string>> texts = {"cs",
                                                         "Cs",
                                                         "",
                                                         "c",
                                                         "",
                                                         std::nullopt,
                                                         "ccs",
                                                         "á",
                                                         "a",
                                                         "A",
                                                         "x\x7f",
                                                         "\x7f\x7f",
                                                         std::string("ab\0", 3),
                                                         "ab",
                                                         "abc",
                                                         "cza",
                                                         std::nullopt,
                                                         "Ö",
                                                         "ő",
                                                         "co-op",
                                                         "coop",
                                                         "cs",
                                                         "Straße",
                                                         "Strasse",
                                                         "zs"};
  std::vector<std::vector<uint8_t>> records;
  for (const auto &t : texts) {
    std::vector<uint8_t> rec(static_cast<size_t>(base.RecordSize()), 0);
    // A NULL text is stored as an empty string with the null flag set, and W receives the same
    // 8-bit bytes widened, so S and W hold the same characters.
    const std::string a = t ? VlmUtf8ToAnsi(*t, hu) : "";
    base.SetAnsiString(rec.data(), 1, a, !t);
    base.SetWideString(rec.data(), 2, VlmAnsiToWide(a, hu), !t);
    // V is converted with its own collation's code page rather than the Hungarian one.
    base.SetAnsiString(rec.data(), 3, t ? VlmUtf8ToAnsi(*t, builtin) : "", !t);
    records.push_back(std::move(rec));
  }
  // The specs cover ascending and descending (leading minus) levels, two-level definitions mixing
  // wide and 8-bit columns, and suffixed forms, each run against the same records.
  for (const char *spec : {"${S}", "-${S}", "${W}", "-${W}, ${S}", "${V}", "${S}:3", "${W}:2, -${V}"}) {
    SCOPED_TRACE(spec);
    TVlmSortDef def;
    ASSERT_EQ(base.CalcIndexDefinition(spec, false, def), 0) << services.LastErrorMsg();
    std::vector<std::string> items;
    TVlmSorter sorter;
    for (size_t n = 0; n < records.size(); ++n) {
      // The buffer starts at the largest item size and is cut to the length CalcIndexInfo returns;
      // record number n + 1 is passed so that each item carries its 1-based record number.
      std::string item(static_cast<size_t>(kVlmMaxIndexItemSize), '\0');
      item.resize(static_cast<size_t>(base.CalcIndexInfo(
          records[n].data(), def, reinterpret_cast<uint8_t *>(item.data()), static_cast<int32_t>(n + 1))));
      ASSERT_TRUE(
          sorter.ToSort(reinterpret_cast<const uint8_t *>(item.data()), static_cast<uint32_t>(item.size())));
      items.push_back(std::move(item));
    }
    // Expected holds the same 1-based record numbers that were written into the items, so it can
    // be compared directly with what FromSort yields.
    std::vector<size_t> expected(items.size());
    for (size_t i = 0; i < expected.size(); ++i)
      expected[i] = i + 1;
    // A stable sort keeps equal keys in the order they were added, so the sorter must keep equal
    // items in ToSort order as well, not merely group them.
    std::stable_sort(expected.begin(), expected.end(), [&](size_t A, size_t B) {
      // IndexLess takes the flag by reference and may change it; it is reset for every comparison
      // and its value is not used.
      bool unique = true;
      return base.IndexLess(reinterpret_cast<const uint8_t *>(items[A - 1].data()),
                            reinterpret_cast<const uint8_t *>(items[B - 1].data()), unique, 0, def);
    });
    // The sorter receives one key level per level of the definition, built from the same column
    // definitions and base level the index comparison uses.
    std::vector<TVlmKeyLevel> levels;
    for (int i = 0; i < def.LevelCount(); ++i)
      levels.push_back(VlmKeyLevelOf(def, i, base.ColumnDefs(), base.Level()));
    // SortStart is called only after every item has been passed to ToSort; FromSort then returns
    // items in order and a null pointer after the last one.
    sorter.SortStart(levels, 0);
    std::vector<size_t> actual;
    while (const std::string *k = sorter.FromSort())
      actual.push_back(static_cast<size_t>(VlmLoad<int32_t>(reinterpret_cast<const uint8_t *>(k->data()))));
    EXPECT_EQ(actual, expected);
  }
}

} // namespace
