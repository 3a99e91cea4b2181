// VlmRelationKeys: how a relation builds, compares and reads index keys
// from its records, parses and checks index definitions, finds its indexes
// and sorts bookmark lists by a key (TVlmRelation members; the class is
// declared in VlmRelation.h).
#include <algorithm>
#include <charconv>

#include "engine/foundation/VlmByteImage.h"
#include "engine/tables/VlmBookmarks.h"
#include "engine/tables/VlmIndexKeys.h"
#include "engine/tables/VlmRelation.h"
#include "engine/tables/VlmRelationInternal.h"
#include "engine/tables/VlmRelationList.h"
#include "platform/IcuText.h"

using namespace VlmRelationInternal;

namespace {

// Compares two names of equal length byte by byte, folding only ASCII 'A' to 'Z' onto lower case
// (adding 32), so "SYS_ID" equals "sys_Id" while other bytes, including those of multi-byte UTF-8
// characters, must match exactly.
bool EqualsNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size())
    return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != (b >= 'A' && b <= 'Z' ? b + 32 : b))
      return false;
  }
  return true;
}

// The highest or lowest key value of a level. A null field image sorts
// before every value, so the lowest value of a column with a null byte is
// null (its type's minimum would leave the null keys outside a range).
void KeyBound(const TVlmDataType *Type, bool Maximum, TVlmDataValue &Value) {
  // The maximum ignores nullability: only the lower bound has to reach down to null keys.
  if (Maximum)
    Type->GetMaximum(Value);
  else if (Type->Nullable() && Type->HasNullByte())
    Type->SetNull(Value);
  else
    Type->GetMinimum(Value);
}

} // namespace

// ---------------------------------------------------------------- keys and indexes

void TVlmRelation::CalcRecordIdIndexInfo(int32_t RecordId, int32_t RecordNo, uint8_t *IndexInfo) {
  // An identifier key item is eight bytes: the record number in bytes 0 to 3, as in every index
  // item, then the record id as its only key level.
  VlmStore<int32_t>(IndexInfo, RecordNo);
  VlmStore<int32_t>(IndexInfo + 4, RecordId);
}

// Indexes kept up by the engine (ADL and constraint kinds) can never be removed; temporary ones
// can go without the index right, all others need tarIndex. While the relation is active, each
// client is asked and any refusal reports the index as in use.
TVlmResult TVlmRelation::CanDeleteIndex(int IndexNo) {
  return Guard([&]() -> TVlmResult {
    TVlmIndexKind kind = GetIndexKind(IndexNo);
    bool automatic = kind == tikAdl || kind == tikConstraint;
    bool temporary = kind == tikTemporary;
    if (automatic || (!HasRight(tarIndex) && !temporary))
      return Fail(vecPermissionDenied);
    if (Active() && !FClientAccessors.AskIndexRemoval(IndexNo))
      return Fail(vecIndexInUse);
    return 0;
  });
}

// Raises an engine error rather than returning one, so callers may use the index file right after
// this call.
void TVlmRelation::CheckIndexOpen(int IndexNo) {
  if (GetIndexFile(IndexNo) == nullptr)
    RaiseEngineError(kVlmSignalCode);
}

// The key rules themselves live in VlmIndexKeys; these services apply them
// to the relation's columns, records and indexes.

const TVlmSortDef *TVlmRelation::IndexDefOf(int IndexNo) {
  // Negative numbers name no index file here, so they yield no definition, as does an index file
  // without a definition.
  if (IndexNo < 0)
    return nullptr;
  TVlmIndexFile *index = GetIndexFile(IndexNo);
  return index && index->HasIndexDef() ? &index->IndexDef() : nullptr;
}

// Falls back to the number as text, so error messages always have something to name.
std::string TVlmRelation::IndexNameOf(int IndexNo) {
  TVlmIndexFile *index = IndexNo < 0 ? nullptr : GetIndexFile(IndexNo);
  return index ? index->Name() : VlmIntToStr(IndexNo);
}

// Reads a record id from the first four bytes of the record when FieldNo is 1, otherwise from
// bytes 4 to 7, and maps it to a record number of the relation the ADL column links to. The result
// is 0 when the column is no ADL link, the related relation is missing or is this relation, or the
// id is not found.
int32_t TVlmRelation::RelatedRecordNo(const uint8_t *RecBuffer, int FieldNo) {
  const int32_t id = VlmLoad<int32_t>(RecBuffer + (FieldNo == 1 ? 0 : 4));
  const auto *link = dynamic_cast<const TVlmAdlColumnDef *>(&GetColumnDef(FieldNo));
  TVlmRelation *related =
      link ? TRelationList::Instance().GetSessionRelation(FServices->SessionHdl, link->RelatedRltnIdx)
           : nullptr;
  if (!related || related == this)
    return 0;
  const int32_t recNo = related->FindRecordId(id);
  return recNo > 0 ? recNo : 0;
}

// IndexInfo must hold at least IndexDef.FSize bytes; every level is checked against that size
// before it is written, and the number of bytes actually written (record number included) is
// returned.
int32_t TVlmRelation::CalcIndexInfo(const uint8_t *RecBuffer, const TVlmSortDef &IndexDef, uint8_t *IndexInfo,
                                    int32_t RecordNo) {
  if (IndexDef.FSize > static_cast<uint32_t>(kVlmMaxIndexItemSize))
    RaiseEngineError(vecIndexDataTooLarge, TVlmArgs{IndexDef.FSource});
  // Every index item starts with the record number, which breaks ties between equal keys.
  VlmStore<int32_t>(IndexInfo, RecordNo);
  // A calculated index has exactly one level; its value is computed from the record with the
  // calculation compiled for this relation.
  if (IndexDef.IsCalculated) {
    if (!IndexDef.FCalculation || IndexDef.LevelCount() != 1)
      RaiseEngineError(vecInvalidIndexDefinition, TVlmArgs{IndexDef.FSource});
    IVlmRecordCalculation &calculation = PreparedCalculation(*IndexDef.FCalculation);
    const TVlmKeyLevel level = VlmKeyLevelOf(IndexDef, 0, FColumnDefs, Level());
    if (4u + level.Size > IndexDef.FSize || level.ColumnSize > static_cast<uint32_t>(kVlmMaxIndexItemSize))
      RaiseEngineError(vecIndexDataTooLarge, TVlmArgs{IndexDef.FSource});
    // The value as a field image of the level's type, then keyed like a
    // column of that type.
    TVlmValueHolder value;
    calculation.Calculate(RecBuffer, level.DataType, *value);
    // The zero-filled image is one column wide, so the calculated value is keyed exactly as a
    // stored field of that type would be.
    std::vector<uint8_t> image(level.ColumnSize, 0);
    level.DataType->WriteField(*value, image.data());
    return static_cast<int32_t>(4 + VlmBuildKeyLevel(image.data(), IndexInfo + 4, level));
  }
  uint32_t at = 4;
  // Levels are packed one after another; a variable-size level can use less than level.Size, so
  // the offset advances by what VlmBuildKeyLevel reports.
  for (int i = 0; i < IndexDef.LevelCount(); ++i) {
    const TVlmKeyLevel level = VlmKeyLevelOf(IndexDef, i, FColumnDefs, Level());
    if (at + level.Size > IndexDef.FSize)
      RaiseEngineError(vecIndexDataTooLarge, TVlmArgs{IndexDef.FSource});
    const int column = IndexDef.Items[static_cast<size_t>(i)].ColumnNo;
    // Record-number levels store the record number in the related relation (0 when none is found)
    // rather than the field bytes.
    if (level.Type == kVlmRecordNoLevelType) {
      VlmStore<int32_t>(IndexInfo + at, RelatedRecordNo(RecBuffer, column));
      at += level.Size;
    } else {
      at += VlmBuildKeyLevel(RecBuffer + GetFieldPos(column), IndexInfo + at, level);
    }
  }
  return static_cast<int32_t>(at);
}

// Fixed-size items always take FSize bytes; variable-size items are walked level by level, so the
// item must be a complete key.
int32_t TVlmRelation::IndexInfoSize(const uint8_t *IndexInfo, const TVlmSortDef &IndexDef) const {
  if (!IndexDef.IsVarSize)
    return static_cast<int32_t>(IndexDef.FSize);
  uint32_t at = 4;
  for (int i = 0; i < IndexDef.LevelCount(); ++i)
    at += VlmKeyLevelUsedSize(IndexInfo + at, VlmKeyLevelOf(IndexDef, i, FColumnDefs, Level()));
  return static_cast<int32_t>(at);
}

// Compares a single level, without the record number.
int TVlmRelation::CompareFields(const uint8_t *X, const uint8_t *Y, const TVlmSortDef &IndexDef,
                                int LevelIndex, TStrCmpOptions Options) const {
  return VlmCompareKeyLevel(X, Y, VlmKeyLevelOf(IndexDef, LevelIndex, FColumnDefs, Level()), Options);
}

// Orders two index items level by level; a descending level inverts its comparison. Unique is
// changed only when every level is equal: it is then set to false and the record numbers decide,
// so callers set it to true first and read it afterwards to learn whether a duplicate key was met.
bool TVlmRelation::IndexLess(const uint8_t *X, const uint8_t *Y, bool &Unique, TStrCmpOptions Options,
                             const TVlmSortDef &IndexDef) const {
  uint32_t atX = 4, atY = 4;
  for (int i = 0; i < IndexDef.LevelCount(); ++i) {
    const TVlmKeyLevel level = VlmKeyLevelOf(IndexDef, i, FColumnDefs, Level());
    int c = VlmCompareKeyLevel(X + atX, Y + atY, level, Options);
    if (c != 0)
      return level.Descending ? c > 0 : c < 0;
    atX += VlmKeyLevelUsedSize(X + atX, level);
    atY += VlmKeyLevelUsedSize(Y + atY, level);
  }
  Unique = false;
  return VlmLoad<int32_t>(X) < VlmLoad<int32_t>(Y);
}

// The returned function captures this relation, which must outlive it; Param must point to the
// TVlmSortDef of the items compared.
TVlmIsLessFunc TVlmRelation::IndexCompareFunction() const {
  return [this](const uint8_t *X, const uint8_t *Y, bool &Unique, uint32_t Options, const void *Param) {
    return IndexLess(X, Y, Unique, static_cast<TStrCmpOptions>(Options),
                     *static_cast<const TVlmSortDef *>(Param));
  };
}

// Returns the position of the first level that differs, comparing with no string options, or
// LevelCount when all match; for levels (Name, City), items equal in Name but not City give 1.
int TVlmRelation::FindSortKeyDiff(const uint8_t *Value1, const uint8_t *Value2,
                                  const TVlmSortDef &SortDef) const {
  uint32_t at1 = 4, at2 = 4;
  for (int i = 0; i < SortDef.LevelCount(); ++i) {
    const TVlmKeyLevel level = VlmKeyLevelOf(SortDef, i, FColumnDefs, Level());
    if (VlmCompareKeyLevel(Value1 + at1, Value2 + at2, level, 0) != 0)
      return i;
    at1 += VlmKeyLevelUsedSize(Value1 + at1, level);
    at2 += VlmKeyLevelUsedSize(Value2 + at2, level);
  }
  return SortDef.LevelCount();
}

bool TVlmRelation::IsSameIndexKey(const uint8_t *X, const uint8_t *Y, const TVlmSortDef &SortDef) const {
  return FindSortKeyDiff(X, Y, SortDef) == SortDef.LevelCount();
}

// Besides equal keys, Y must carry a nonzero record number.
bool TVlmRelation::IsSameIndexInfo(const uint8_t *X, const uint8_t *Y, const TVlmSortDef &SortDef) const {
  return IsSameIndexKey(X, Y, SortDef) && VlmLoad<int32_t>(Y) != 0;
}

// Turns a partial key into a complete one in place. IndexInfo must already hold a whole key: its
// levels are first written back into the relation's record buffer, then the levels from FieldCount
// on are replaced there by bounds, and the key is rebuilt from the buffer with the record number
// IndexInfo already held. The record buffer is overwritten as a side effect.
TVlmResult TVlmRelation::CompleteIndexInfo(uint8_t *IndexInfo, int IndexNo, bool High, int FieldCount) {
  return Guard([&]() -> TVlmResult {
    const TVlmSortDef *def = IndexDefOf(IndexNo);
    if (!def)
      return Fail(vecIndexCorrupt, TVlmArgs{IndexNameOf(IndexNo)});
    if (def->IsCalculated)
      return NotSupported("Partial keys of calculated indexes");
    if (FRecBuffer.empty())
      return Fail(vecUnknownError, TVlmArgs{"The relation has no record buffer"});
    uint32_t at = 4;
    for (int i = 0; i < def->LevelCount(); ++i) {
      const TVlmKeyLevel level = VlmKeyLevelOf(*def, i, FColumnDefs, Level());
      const int column = def->Items[static_cast<size_t>(i)].ColumnNo;
      uint8_t *field = FRecBuffer.data() + GetFieldPos(column);
      // Record-number levels have no field of their own to restore.
      if (level.Type != kVlmRecordNoLevelType)
        VlmKeyLevelToField(IndexInfo + at, field, level);
      at += VlmKeyLevelUsedSize(IndexInfo + at, level);
    }
    // A negative FieldCount counts as 0, so every level is bounded then.
    for (int i = std::max(FieldCount, 0); i < def->LevelCount(); ++i) {
      const TVlmSortDef::TItem &item = def->Items[static_cast<size_t>(i)];
      if (item.ColumnType == kVlmRecordNoLevelType)
        continue;
      const TVlmDataType *type = GetColumnDef(item.ColumnNo).DataType;
      TVlmValueHolder bound;
      // High and descending cancel out: an upper key on a descending level takes the minimum (or
      // null), because in that order small values come last.
      KeyBound(type, High != ((item.Flags & kVlmSortItemDescending) != 0), *bound);
      type->WriteField(*bound, FRecBuffer.data() + GetFieldPos(item.ColumnNo));
    }
    CalcIndexInfo(FRecBuffer.data(), *def, IndexInfo, VlmLoad<int32_t>(IndexInfo));
    return 0;
  });
}

// Builds an index item from text, one part per level, split at Separator. RecordNo is stored as
// the item's record number and also chooses which bound fills the levels the text leaves out.
TVlmResult TVlmRelation::StringToIndex(int IndexNo, const std::string &Str, uint8_t *IndexInfo,
                                       char Separator, int32_t RecordNo) {
  return Guard([&]() -> TVlmResult {
    const TVlmSortDef *def = IndexDefOf(IndexNo);
    if (!def)
      return Fail(vecInconsistentIndexDefinition, TVlmArgs{IndexNameOf(IndexNo)});
    if (def->IsCalculated)
      return NotSupported("Text keys of calculated indexes");
    std::vector<std::string> parts;
    // Splitting keeps empty parts: "a,,b" yields three parts and an empty string yields one empty
    // part.
    for (size_t start = 0;;) {
      const size_t sep = Str.find(Separator, start);
      parts.push_back(Str.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
      if (sep == std::string::npos)
        break;
      start = sep + 1;
    }
    // The levels are written into a record of their own, so that the key
    // takes the same form as the keys computed from stored records.
    std::vector<uint8_t> row(static_cast<size_t>(std::max(RecordSize(), 0)), 0);
    for (int i = 0; i < def->LevelCount(); ++i) {
      const TVlmSortDef::TItem &item = def->Items[static_cast<size_t>(i)];
      const TVlmColumnDef &column = GetColumnDef(item.ColumnNo);
      // A record-number level is read as a long integer, not as the column's own type.
      const TVlmDataType *type = item.ColumnType == kVlmRecordNoLevelType
                                     ? TVlmDataType::GetDataType(ctLongInt, false, Level())
                                     : column.DataType;
      TVlmValueHolder value;
      const bool descending = (item.Flags & kVlmSortItemDescending) != 0;
      if (static_cast<size_t>(i) < parts.size())
        type->ConvertFromString(*value, parts[static_cast<size_t>(i)]);
      else
        KeyBound(type,
                 (!descending && RecordNo == kVlmUpperBoundRecNo) ||
                     (descending && RecordNo == kVlmLowerBoundRecNo),
                 *value);
      if (item.ColumnType == kVlmRecordNoLevelType)
        continue; // record-number levels are not columns of the record; see below
      type->WriteField(*value, row.data() + column.Position);
    }
    // For record-number levels this writes whatever RelatedRecordNo finds for the zeroed row,
    // which the loop below replaces.
    CalcIndexInfo(row.data(), *def, IndexInfo, RecordNo);
    // A record-number level takes its value from the text, not from a
    // related relation.
    uint32_t at = 4;
    for (int i = 0; i < def->LevelCount(); ++i) {
      const TVlmKeyLevel level = VlmKeyLevelOf(*def, i, FColumnDefs, Level());
      if (level.Type == kVlmRecordNoLevelType) {
        int32_t n = 0;
        if (static_cast<size_t>(i) < parts.size()) {
          const std::string &t = parts[static_cast<size_t>(i)];
          // Text that is not a number leaves n at 0, as does a missing part.
          std::from_chars(t.data(), t.data() + t.size(), n);
        }
        VlmStore<int32_t>(IndexInfo + at, n);
      }
      at += VlmKeyLevelUsedSize(IndexInfo + at, level);
    }
    return 0;
  });
}

// Joins the display text of each level's column with ", ". String levels are cut to the characters
// the key holds: the item size less one, and one more when the column is nullable, so a nullable
// level of size 21 keeps 19 characters. Trailing spaces are trimmed. Text stays empty on any
// failure.
TVlmResult TVlmRelation::IndString(const uint8_t *RecBuffer, int IndexNo, std::string &Text) {
  return Guard([&]() -> TVlmResult {
    Text.clear();
    const TVlmSortDef *def = IndexDefOf(IndexNo);
    if (!def)
      return Fail(vecIndexCorrupt, TVlmArgs{IndexNameOf(IndexNo)});
    if (def->IsCalculated)
      return NotSupported("Display texts of calculated indexes");
    std::u16string text;
    for (int i = 0; i < def->LevelCount(); ++i) {
      const TVlmSortDef::TItem &item = def->Items[static_cast<size_t>(i)];
      std::u16string part;
      TVlmResult r = GetAsStringW(RecBuffer, item.ColumnNo, part);
      if (r < 0)
        return r;
      if (item.ColumnType == ctString) {
        // A negative count (a level too short) leaves the text uncut.
        int chars = item.Size - 1 - (GetColumnDef(item.ColumnNo).IsNullable() ? 1 : 0);
        if (chars >= 0 && part.size() > static_cast<size_t>(chars))
          part.resize(static_cast<size_t>(chars));
      }
      while (!part.empty() && part.back() == u' ')
        part.pop_back();
      if (i > 0)
        text += u", ";
      text += part;
    }
    // The text is gathered as UTF-16 and handed back as UTF-8.
    Text = IcuUtf16ToUtf8(text);
    return 0;
  });
}

int TVlmRelation::GetIndexNo(const std::string &IndexName) {
  // From level 4, the names sys_Primary, sys_Id and sys_Inr refer to the relation's special
  // indexes in any ASCII case; if that index is absent the lookup fails instead of searching the
  // index files by name.
  if (Level() >= 4) {
    struct {
      const char *Name;
      int IndexNo;
    } const special[] = {{"sys_Primary", FPrimIndexNo}, {"sys_Id", FIdIndexNo}, {"sys_Inr", FInrIndexNo}};
    for (const auto &s : special)
      if (EqualsNoCase(IndexName, s.Name)) {
        if (s.IndexNo == kVlmNoIndex)
          return Fail(vecIndexNotFound, TVlmArgs{IndexName});
        return s.IndexNo;
      }
  }
  std::string name = IndexName;
  // Below level 4 a name without an extension in its file part gets ".ind": "Cust" becomes
  // "Cust.ind", and so does "dir.x/Cust", since only the part after the last slash is tested.
  if (Level() < 4 && !HasExtension(name))
    name += ".ind";
  for (int i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    // Only non-negative numbers have index files to compare names with.
    TVlmIndexFile *index = i < 0 ? nullptr : GetIndexFile(i);
    if (index && index->IsSameName(name))
      return i;
  }
  return Fail(vecIndexNotFound, TVlmArgs{IndexName});
}

// Returns the number of the record whose key equals that of RecBuffer, 0 when there is none, or a
// negative error.
int32_t TVlmRelation::LocateRecord(const uint8_t *RecBuffer, int IndexNo) {
  int32_t recNo = 0;
  TVlmResult r = Guard([&]() -> TVlmResult {
    TVlmIndexFile *index = IndexNo < 0 ? nullptr : GetIndexFile(IndexNo);
    if (!index || !index->HasIndexDef())
      return Fail(vecIndexCorrupt, TVlmArgs{IndexNameOf(IndexNo)});
    // Both buffers take the largest possible item, so the search can write any item of this index
    // into found.
    std::vector<uint8_t> wanted(kVlmMaxIndexItemSize), found(kVlmMaxIndexItemSize);
    // The record number 0 keeps the probe ahead of all items with the same key.
    CalcIndexInfo(RecBuffer, index->IndexDef(), wanted.data(), 0);
    found = wanted;
    int searched = index->Suche_Index(found.data());
    if (searched < 0)
      return static_cast<TVlmResult>(searched);
    // Only a zero search result with equal key levels counts as a match; the record number is then
    // taken from the item the search returned.
    if (searched == 0 && IsSameIndexKey(wanted.data(), found.data(), index->IndexDef()))
      recNo = VlmLoad<int32_t>(found.data());
    return 0;
  });
  return r < 0 ? r : recNo;
}

// Row must hold a whole record; Item is filled only when the read succeeds, and the read's result
// is returned either way.
TVlmResult TVlmRelation::ReadIndexInfo(int32_t RecNo, const TVlmSortDef &Def, std::vector<uint8_t> &Row,
                                       uint8_t *Item) {
  TVlmResult r = ReadRecord(RecNo, Row.data());
  if (r >= 0)
    CalcIndexInfo(Row.data(), Def, Item, RecNo);
  return r;
}

// Sorts the list's live record numbers by an index expression. All keys are read first under one
// read lock, which is released before sorting; an error while reading returns with the list
// unchanged.
TVlmResult TVlmRelation::SortBookmarks(const std::string &IndexExpression, TVlmBookmarkList &Bookmarks) {
  TVlmSortDef def;
  TVlmResult r = CalcIndexDefinition(IndexExpression, false, def);
  if (r < 0)
    return r;
  return Guard([&]() -> TVlmResult {
    const std::vector<int32_t> recNos = Bookmarks.LiveEntries();
    // Each key takes FSize bytes, the whole item size of the definition, so items lie at fixed
    // strides.
    const size_t itemSize = def.FSize;
    std::vector<uint8_t> items(recNos.size() * itemSize);
    {
      TReadScope lock(*this, true);
      if (!lock)
        return lock.Result();
      std::vector<uint8_t> row(static_cast<size_t>(std::max(RecordSize(), 0)));
      for (size_t i = 0; i < recNos.size(); ++i) {
        TVlmResult read = ReadIndexInfo(recNos[i], def, row, items.data() + i * itemSize);
        if (read < 0)
          return read;
      }
    }
    std::vector<size_t> order(recNos.size());
    for (size_t i = 0; i < order.size(); ++i)
      order[i] = i;
    // Records with equal keys stay ordered by record number through IndexLess.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      bool unique = true;
      return IndexLess(items.data() + a * itemSize, items.data() + b * itemSize, unique, 0, def);
    });
    // The list is rebuilt from the sorted order only after every key has been read.
    Bookmarks.Clear();
    for (size_t i : order)
      Bookmarks.Append(recNos[i]);
    return 0;
  });
}

// Inserts a record number where the index order puts it, assuming the list is already sorted by
// that index. Keys are read from the records themselves, so each probe costs a record read.
TVlmResult TVlmRelation::InsertRecordIntoBookmarks(int32_t RecNo, TVlmBookmarkList &Bookmarks, int IndexNo) {
  return Guard([&]() -> TVlmResult {
    const TVlmSortDef *def = IndexDefOf(IndexNo);
    if (!def)
      return Fail(vecIndexCorrupt, TVlmArgs{IndexNameOf(IndexNo)});
    // Compress runs before the list is searched by position with Size and GetItem.
    Bookmarks.Compress();
    TReadScope lock(*this, true);
    if (!lock)
      return lock.Result();
    std::vector<uint8_t> row(static_cast<size_t>(std::max(RecordSize(), 0)));
    std::vector<uint8_t> key(def->FSize), probe(def->FSize);
    TVlmResult r = ReadIndexInfo(RecNo, *def, row, key.data());
    if (r < 0)
      return r;
    // Lower-bound binary search: low ends at the first entry whose key is not less than the new
    // one. With keys 10, 20, 30, a new key 25 goes in at position 2; an equal key goes before or
    // after by record number.
    int32_t low = 0, high = Bookmarks.Size();
    while (low < high) {
      const int32_t mid = low + (high - low) / 2;
      r = ReadIndexInfo(Bookmarks.GetItem(mid), *def, row, probe.data());
      if (r < 0)
        return r;
      bool unique = true;
      if (IndexLess(probe.data(), key.data(), unique, 0, *def))
        low = mid + 1;
      else
        high = mid;
    }
    Bookmarks.InsertAt(low, RecNo);
    return 0;
  });
}

// Returns 1 when Test lies outside the range from Lower to Upper, 0 when it lies inside or the
// index has no definition. Either bound may be null and then does not limit. On equal key levels
// the record numbers decide, so the record number stored in a bound decides whether equal keys
// fall inside.
int TVlmRelation::TestFilterRange(int IndexNo, const uint8_t *Lower, TStrCmpOptions Options,
                                  const uint8_t *Test, const uint8_t *Upper) {
  const TVlmSortDef *def = IndexDefOf(IndexNo);
  if (!def)
    return 0;
  bool unique = true;
  if (Upper && IndexLess(Upper, Test, unique, Options, *def))
    return 1;
  if (Lower && IndexLess(Test, Lower, unique, Options, *def))
    return 1;
  return 0;
}

// Access type 0 treats Text as a plain record number; any other type reads Text as a
// comma-separated key, filled out to a lower or upper bound. The fourth parameter is not used.
TVlmResult TVlmRelation::CalcRangeInfo(uint8_t AccessType, int IndexNo, bool Lower, int, uint8_t *IndexInfo,
                                       const std::string &Text) {
  if (AccessType == 0) {
    int32_t recNo = 0;
    const char *end = Text.data() + Text.size();
    auto [ptr, ec] = std::from_chars(Text.data(), end, recNo);
    // The whole text must be one integer: "", "12a" or "12 " are rejected.
    if (ec != std::errc() || ptr != end || Text.empty())
      return -vecInvalidNumber;
    VlmStore<int32_t>(IndexInfo, recNo);
    return 0;
  }
  return StringToIndex(IndexNo, Text, IndexInfo, ',', Lower ? kVlmLowerBoundRecNo : kVlmUpperBoundRecNo);
}

// Recovers a column value from the first key level built on that column. It fails when the index
// has no definition or is calculated, when no level uses the column, and below level 4 when that
// level has a null byte.
bool TVlmRelation::GetValueFromIndex(int IndexNo, const uint8_t *IndexInfo, int FieldNo,
                                     TVlmDataValue &Value) {
  const TVlmSortDef *def = IndexDefOf(IndexNo);
  if (!def || def->IsCalculated)
    return false;
  uint32_t at = 4;
  for (int i = 0; i < def->LevelCount(); ++i) {
    const TVlmKeyLevel level = VlmKeyLevelOf(*def, i, FColumnDefs, Level());
    if (def->Items[static_cast<size_t>(i)].ColumnNo == FieldNo && level.Type != kVlmRecordNoLevelType) {
      if (Level() < 4 && level.NullByte)
        return false;
      // The level is expanded into a field image of the column size and read back like a stored
      // field.
      std::vector<uint8_t> field(level.ColumnSize);
      VlmKeyLevelToField(IndexInfo + at, field.data(), level);
      level.DataType->ReadField(field.data(), Value);
      return true;
    }
    at += VlmKeyLevelUsedSize(IndexInfo + at, level);
  }
  return false;
}

// Looks up record-id text in the identifier index. MatchKind reports the outcome: 0 when nothing
// is found, 1 when the search lands on an item with another key, 2 when the key matches and the
// record has been read. The id is returned on a match, 0 otherwise, or a negative error.
int32_t TVlmRelation::FindIdInfo(const std::string &IdInfo, int &MatchKind) {
  MatchKind = 0;
  if (FIdIndexNo == kVlmNoIndex)
    return Fail(vecNoRecordIdColumn, TVlmArgs{FStdName});
  int32_t id = 0;
  TVlmResult r = Guard([&]() -> TVlmResult {
    TVlmIndexFile *index = GetIndexFile(FIdIndexNo);
    if (!index || !index->HasIndexDef())
      return Fail(vecIndexCorrupt, TVlmArgs{IndexNameOf(FIdIndexNo)});
    std::vector<uint8_t> wanted(kVlmMaxIndexItemSize), found(kVlmMaxIndexItemSize);
    // The text is keyed as a lower bound; a text that cannot be turned into a key counts as a
    // record that is not found.
    if (StringToIndex(FIdIndexNo, IdInfo, wanted.data(), ',', kVlmLowerBoundRecNo) < 0)
      return Fail(vecRecordNotFound);
    found = wanted;
    int searched = index->Suche_Index(found.data());
    if (searched < 0)
      return static_cast<TVlmResult>(searched);
    if (searched != 0)
      return 0;
    if (!IsSameIndexKey(wanted.data(), found.data(), index->IndexDef())) {
      MatchKind = 1;
      return 0;
    }
    MatchKind = 2;
    std::vector<uint8_t> row(static_cast<size_t>(std::max(RecordSize(), 0)));
    TVlmResult read = ReadRecord(VlmLoad<int32_t>(found.data()), row.data());
    if (read < 0)
      return read;
    (void)GetRecordId(row.data(), id);
    return 0;
  });
  return r < 0 ? r : id;
}

// Compiles the calculation for this relation once and reuses it; one compiled for another relation
// is compiled again.
IVlmRecordCalculation &TVlmRelation::PreparedCalculation(TVlmCalculation &Calculation) {
  if (!Calculation.FCompiled || Calculation.FCompiledFor != this) {
    Calculation.FCompiled.reset();
    Calculation.FCompiled = FServices->PrepareRecordCalculation(Calculation.FSource, Level(), *this);
    Calculation.FCompiledFor = this;
  }
  // The result type is filled only while it is empty, so recompiling for another relation keeps
  // the type found first.
  if (!Calculation.FResultType)
    Calculation.FResultType = Calculation.FCompiled->ResultType();
  return *Calculation.FCompiled;
}

// Checks a definition against this relation's columns and level without changing it. A calculated
// definition needs one level whose type and size match the result type when that is known (from
// level 6 the level-6 data size, below it 256). Otherwise every level must name an existing column
// with its own type and an indexable type.
TVlmResult TVlmRelation::CheckIndexDefinition(const TVlmSortDef &IndexDef) {
  return Guard([&]() -> TVlmResult {
    const int16_t level = Level();
    const std::string &name = IndexDef.Name.empty() ? IndexDef.FSource : IndexDef.Name;
    uint64_t keySize = 0;
    if (IndexDef.IsCalculated) {
      if (IndexDef.LevelCount() != 1)
        return Fail(vecInvalidIndexDefinition, TVlmArgs{name});
      const TVlmDataType *result = IndexDef.FCalculation ? IndexDef.FCalculation->FResultType : nullptr;
      const TVlmSortDef::TItem &item = IndexDef.Items[0];
      if (result && (item.ColumnType != result->ColumnType() ||
                     item.Size != (level >= 6 ? result->GetLevelType(6)->DataSize() : 256u)))
        return Fail(vecInvalidIndexDefinition, TVlmArgs{name});
      keySize = item.Size;
    } else {
      if (IndexDef.IsVarSize && level < 6)
        return Fail(vecUnsupportedByLevel, TVlmArgs{name, "Variable size"});
      if (IndexDef.LevelCount() < 1)
        return Fail(vecInvalidIndexDefinition, TVlmArgs{name});
      for (int i = 0; i < IndexDef.LevelCount(); ++i) {
        const TVlmSortDef::TItem &item = IndexDef.Items[static_cast<size_t>(i)];
        // Column numbers run from 1 to ColumnCount.
        if (item.ColumnNo < 1 || item.ColumnNo > ColumnCount())
          return Fail(vecInvalidIndexDefinition, TVlmArgs{"Level " + VlmIntToStr(i + 1)});
        const TVlmColumnDef &c = GetColumnDef(item.ColumnNo);
        const bool relNo = item.ColumnType == kVlmRecordNoLevelType;
        const bool text = item.ColumnType == ctString || item.ColumnType == ctWideString;
        // A string prefix level holds at least its null byte and length
        // prefix (the key rules leave a level too short for that unordered).
        const bool fits = relNo
                              ? item.Size == 4
                              : item.ColumnType == c.ColumnType() && CanIndexColumnType(c.ColumnType()) &&
                                    (text ? item.Size <= c.Size &&
                                                VlmKeyLevelOf(IndexDef, i, FColumnDefs, level).Type != ctNull
                                          : item.Size == c.Size);
        if (!fits)
          return Fail(vecInvalidIndexDefinition, TVlmArgs{c.Name});
        // The sum is kept in 64 bits, so many large levels cannot wrap around before the limit
        // check.
        keySize += item.Size;
      }
    }
    // The levels must fill the item exactly: keys are built level by level
    // into buffers of the item size.
    if (IndexDef.FSize != 4 + keySize)
      return Fail(vecInvalidIndexDefinition, TVlmArgs{name});
    // The key size is limited by level, with a smaller limit below level 4.
    const uint64_t limit = level >= 4 ? kVlmMaxKeySize : kVlmMaxKeySizeBelow4;
    if (IndexDef.FSize == 0 || keySize > limit)
      return Fail(vecIndexDataTooLarge, TVlmArgs{IndexDef.FSource});
    return 0;
  });
}

// Parses an index specification into IndexDef, which is reset first. A text in parentheses is one
// calculated level; otherwise each item is an optional "-" for descending, an optional "$", a
// column name or number (in braces when it contains a colon), and an optional ":size".
TVlmResult TVlmRelation::CalcIndexDefinition(const std::string &IndexSpec, bool Unique,
                                             TVlmSortDef &IndexDef) {
  return Guard([&]() -> TVlmResult {
    IndexDef.Items.clear();
    IndexDef.FCalculation.reset();
    IndexDef.Name = IndexSpec;
    IndexDef.FSource = IndexSpec;
    IndexDef.IsUnique = Unique;
    IndexDef.IsVarSize = false;
    IndexDef.IsCalculated = false;
    IndexDef.FSize = 4;
    const int16_t level = Level();
    std::string_view spec = IndexSpec;
    while (!spec.empty() && spec.front() == ' ')
      spec.remove_prefix(1);
    while (!spec.empty() && spec.back() == ' ')
      spec.remove_suffix(1);
    // A lone "(" or text like "(a" without the closing parenthesis is rejected.
    if (!spec.empty() && spec.front() == '(') {
      if (spec.size() < 2 || spec.back() != ')')
        return Fail(vecInvalidIndexDefinition, TVlmArgs{IndexSpec});
      IndexDef.IsCalculated = true;
      IndexDef.FCalculation = std::make_unique<TVlmCalculation>(std::string(spec.substr(1, spec.size() - 2)));
      // The result type comes from the calculation compiled for this
      // relation; without a compiler in the services it stays unknown (the
      // definition cannot key records then).
      if (FServices->OnPrepareRecordCalculation)
        (void)PreparedCalculation(*IndexDef.FCalculation);
      TVlmSortDef::TItem item;
      const TVlmDataType *result = IndexDef.FCalculation->FResultType;
      if (result) {
        item.ColumnType = result->ColumnType();
        // The item size follows the rules CheckIndexDefinition tests: the level-6 data size from
        // level 6, 256 below it.
        item.Size = static_cast<uint16_t>(level >= 6 ? result->GetLevelType(6)->DataSize() : 256);
        IndexDef.IsVarSize = result->IsStringType();
      } else if (level < 6) {
        item.Size = 256;
      }
      IndexDef.Items.push_back(item);
      IndexDef.FSize = 4 + item.Size;
      return 0;
    }
    const std::vector<std::string> items = VlmSplitSortSpec(spec);
    const size_t maxLevels = level >= 4 ? kVlmMaxIndexLevels : kVlmMaxIndexLevelsBelow4;
    if (items.size() > maxLevels)
      return Fail(vecTooManyIndexLevels, TVlmArgs{IndexSpec});
    for (const std::string &text : items) {
      std::string_view t = text;
      TVlmSortDef::TItem item;
      if (!t.empty() && t.front() == '-') {
        item.Flags |= kVlmSortItemDescending;
        t.remove_prefix(1);
      }
      if (!t.empty() && t.front() == '$')
        t.remove_prefix(1);
      std::string_view name;
      if (!t.empty() && t.front() == '{') {
        const size_t close = t.find('}');
        if (close == std::string_view::npos)
          return Fail(vecInvalidIndexDefinition, TVlmArgs{IndexSpec});
        // Braces let names hold colons: "{A:B}:10" names column "A:B" with size text ":10".
        name = t.substr(1, close - 1);
        t.remove_prefix(close + 1);
      } else {
        const size_t colon = t.find(':');
        name = t.substr(0, colon);
        t.remove_prefix(colon == std::string_view::npos ? t.size() : colon);
      }
      // The size text must be a colon and a whole integer; "Name:x" or "Name:10x" fails.
      if (!t.empty()) { // ":" and a size, read and not used
        int32_t size = 0;
        const char *end = t.data() + t.size();
        auto [ptr, ec] = std::from_chars(t.data() + 1, end, size);
        if (t.front() != ':' || ec != std::errc() || ptr != end)
          return Fail(vecInvalidIndexDefinition, TVlmArgs{IndexSpec});
      }
      int column = 0;
      // All-digit names are column numbers; numbers beyond ColumnCount and 0 end up as 0 and are
      // rejected below.
      if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos) {
        auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), column);
        if (ec != std::errc() || column > ColumnCount())
          column = 0;
      } else if (!name.empty()) {
        // Name lookup follows the services' case sensitivity.
        column = FindColumn(name, FServices->CaseSensitive);
      }
      if (column < 1)
        return Fail(vecInvalidIndexDefinition, TVlmArgs{IndexSpec});
      const TVlmColumnDef &c = GetColumnDef(column);
      item.ColumnNo = column;
      // Each level takes its column's full size and type, so the item size is 4 plus the sizes of
      // all columns named.
      item.Size = c.Size;
      item.ColumnType = c.ColumnType();
      // From level 6 any string or wide string level makes the whole key variable in size.
      if (level >= 6 && (item.ColumnType == ctString || item.ColumnType == ctWideString))
        IndexDef.IsVarSize = true;
      IndexDef.FSize += item.Size;
      IndexDef.Items.push_back(item);
    }
    return 0;
  });
}

std::string TVlmRelation::CalcIndexSpecification(const TVlmSortDef &IndexDef, bool Readable, bool Reverse,
                                                 int WithSize, bool FieldNumbers) const {
  return VlmCalcSpecification(IndexDef, FColumnDefs, Level(), Readable, Reverse, WithSize, FieldNumbers);
}

// Gives the readable form of an index's definition: not reversed, without sizes, by column names
// rather than numbers.
TVlmResult TVlmRelation::GetIndexSpecification(int IndexNo, std::string &Spec) {
  return Guard([&]() -> TVlmResult {
    const TVlmSortDef *def = IndexDefOf(IndexNo);
    if (!def)
      return Fail(vecIndexCorrupt, TVlmArgs{IndexNameOf(IndexNo)});
    Spec = CalcIndexSpecification(*def, true, false, 0, false);
    return 0;
  });
}

// Finds an index whose definition serves IndexDef: with tifoExact only an equal definition,
// otherwise one that covers it, possibly read in reverse unless tifoNoReverse is set. With
// tifoIncludeSpecial the relation's native order is tried first; it is reported as kVlmNoIndex,
// the same value returned when nothing matches, with Reverse telling the direction.
int TVlmRelation::FindIndex(const TVlmSortDef &IndexDef, uint8_t Options, bool &Reverse) {
  Reverse = false;
  const bool allowReverse = (Options & tifoNoReverse) == 0;
  if (Options & tifoIncludeSpecial) {
    const TVlmSortDef *native = GetNativeSortDef();
    bool reverse = false;
    if (native && VlmSortDefCovers(*native, IndexDef, allowReverse, reverse)) {
      Reverse = reverse;
      return kVlmNoIndex;
    }
  }
  // Negative index numbers have no definitions to test, so the loop starts at 0 at the earliest.
  for (int i = std::max(FirstIndexNo(), 0); i <= LastIndexNo(); ++i) {
    const TVlmSortDef *def = IndexDefOf(i);
    if (!def)
      continue;
    bool reverse = false;
    // Only the covering test sets Reverse; an exact match is never reversed.
    if ((Options & tifoExact) ? VlmSortDefsEqual(*def, IndexDef)
                              : VlmSortDefCovers(*def, IndexDef, allowReverse, reverse)) {
      Reverse = reverse;
      return i;
    }
  }
  return kVlmNoIndex;
}

// A sort text that does not parse finds no index, with Reverse left false.
int TVlmRelation::FindIndex(const std::string &SortText, uint8_t Options, bool &Reverse) {
  Reverse = false;
  TVlmSortDef def;
  if (CalcIndexDefinition(SortText, false, def) < 0)
    return kVlmNoIndex;
  return FindIndex(def, Options, Reverse);
}
