// VlmCatalogIntegrity: the referential-integrity rules a catalog applies to
// the relations it opened (the check of a child row against its parent, the
// delete and update rules of a parent row) and the session's transactions.
// TVlmCatalog members; the class is declared in VlmCatalog.h.
//
// A foreign key names its parent table by name. The parent relation and the
// indexes of both sides are looked up at every check, never remembered: a
// parent closed and its slot given to another table cannot be searched by
// mistake, and a parent that is not open fails the check (184).
//
// Transactions (one per session, its isolation level in the services):
//  1. none (tilNone) -> running (tilReadCommited) by BeginTransaction;
//  2. running -> none by EndTransaction, unless a relation holds a read lock
//     or more than one write lock (170: still running); every table's redo
//     log is committed or undone and every write lock released, whatever
//     fails on the way.
#include <algorithm>
#include <optional>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmCatalog.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmIndexKeys.h"
#include "engine/tables/VlmTableCommit.h"

namespace {

// Enough End calls to give back every nesting level a transaction leaves.
constexpr int kMaxLockReleases = 100000;

std::string ColumnListSpec(const std::string &Names) {
  std::string spec;
  for (const std::string &name : VlmKeyColumnNames(Names))
    spec += (spec.empty() ? "" : ",") + std::string("${") + name + "}";
  return spec;
}

// The column numbers of Names in Rel; empty when one is missing.
std::vector<int> ColumnNumbers(const TVlmRelation &Rel, const std::string &Names) {
  std::vector<int> numbers;
  for (const std::string &name : VlmKeyColumnNames(Names)) {
    const int n = Rel.FindColumn(name, false);
    if (n <= 0)
      return {};
    numbers.push_back(n);
  }
  return numbers;
}

// An index of Rel whose leading levels are the columns Names, or -1.
int IndexOver(TVlmRelation &Rel, const std::string &Names) {
  TVlmSortDef def;
  if (Rel.CalcIndexDefinition(ColumnListSpec(Names), false, def) < 0)
    return kVlmNoIndex;
  bool reverse = false;
  return Rel.FindIndex(def, tifoNoReverse, reverse);
}

// The record number of the first item of index IndexNo of Rel whose first
// Levels levels equal those of Record's key; 0 when there is none, or a
// negated recorded code. Rel's own record buffer is borrowed for the
// partial key and given back as it was.
int32_t FirstWithKey(TVlmRelation &Rel, int IndexNo, const uint8_t *Record, int Levels) {
  TVlmIndexFile *index = Rel.GetIndexFile(IndexNo);
  if (!index || !index->HasIndexDef())
    return Rel.Services().SetLastError(vecIndexCorrupt, TVlmArgs{Rel.StdName()});
  const TVlmSortDef &def = index->IndexDef();
  std::vector<uint8_t> key(kVlmMaxIndexItemSize, 0);
  Rel.CalcIndexInfo(Record, def, key.data(), 0);
  if (Levels < def.LevelCount()) {
    uint8_t *own = Rel.RecBuffer();
    std::vector<uint8_t> saved(own, own + Rel.RecordSize());
    const TVlmResult r = Rel.CompleteIndexInfo(key.data(), IndexNo, false, Levels);
    std::copy(saved.begin(), saved.end(), own);
    if (r < 0)
      return r;
  }
  VlmStore<int32_t>(key.data(), 0);
  std::vector<uint8_t> found = key;
  const int searched = index->Suche_Index(found.data());
  if (searched < 0)
    return Rel.Services().SetLastError(vecIndexCorrupt, TVlmArgs{index->Name()});
  if (searched == 0 && Rel.FindSortKeyDiff(found.data(), key.data(), def) >= Levels)
    return VlmLoad<int32_t>(found.data());
  return 0;
}

// Copies the values of columns From of Source (a row of SourceRel) into
// columns To of Target (a row of TargetRel), converting them. 0 or the
// conversion's negated code.
TVlmResult CopyKey(TVlmRelation &SourceRel, const uint8_t *Source, const std::vector<int> &From,
                   TVlmRelation &TargetRel, uint8_t *Target, const std::vector<int> &To) {
  for (size_t i = 0; i < From.size(); ++i) {
    TVlmValueHolder value;
    if (TVlmResult r = SourceRel.GetValue(Source, From[i], *value); r < 0)
      return r;
    if (TVlmResult r = TargetRel.SetValue(Target, To[i], *value, SourceRel.GetColumnDef(From[i]).DataType);
        r < 0)
      return r;
  }
  return 0;
}

bool AllNull(TVlmRelation &Rel, const uint8_t *Record, const std::vector<int> &Columns) {
  for (int c : Columns) {
    TVlmValueHolder value;
    if (Rel.GetValue(Record, c, *value) < 0)
      return false;
    if (!Rel.GetColumnDef(c).DataType->IsNull(*value))
      return false;
  }
  return true;
}

} // namespace

// ================================================================ check

TVlmResult TVlmCatalog::CheckReferentialIntegrity(TVlmRelation &Child, const TVlmForeignKeyDef &ForeignKey,
                                                  const uint8_t *RecBuffer) {
  try {
    const std::vector<int> childColumns = ColumnNumbers(Child, ForeignKey.ColumnNames);
    const int childIndex = IndexOver(Child, ForeignKey.ColumnNames);
    if (childColumns.empty() || childIndex < 0)
      return FServices->SetLastError(vecNoSuitableIndex, TVlmArgs{ForeignKey.ColumnNames});
    if (AllNull(Child, RecBuffer, childColumns))
      return 0;
    // The parent by name, now: never an index remembered from an earlier
    // open, which may name another table since.
    const TVlmRltnIdx parentIdx = FindRltnIdx(ForeignKey.ParentTable);
    TVlmRelation *parent = parentIdx > 0 ? GetRelation(parentIdx) : nullptr;
    if (!parent || !parent->Active())
      return FServices->SetLastError(vecParentTableNotFound, TVlmArgs{ForeignKey.ParentTable});
    const std::vector<int> parentColumns = ColumnNumbers(*parent, ForeignKey.ParentColumnNames);
    const int parentIndex = IndexOver(*parent, ForeignKey.ParentColumnNames);
    if (parentColumns.size() != childColumns.size() || parentIndex < 0)
      return FServices->SetLastError(vecNoSuitableIndex,
                                     TVlmArgs{ForeignKey.ParentTable + "." + ForeignKey.ParentColumnNames});
    std::vector<uint8_t> probe(static_cast<size_t>(parent->RecordSize()), 0);
    if (TVlmResult r = CopyKey(Child, RecBuffer, childColumns, *parent, probe.data(), parentColumns); r < 0)
      return r;
    TVlmRelation::TReadScope lock(*parent, true);
    if (lock.Result() < 0)
      return lock.Result();
    const int32_t found =
        FirstWithKey(*parent, parentIndex, probe.data(), static_cast<int>(parentColumns.size()));
    if (found < 0)
      return static_cast<TVlmResult>(found);
    if (found == 0)
      return FServices->SetLastError(vecNoParentRow, TVlmArgs{ForeignKey.Name});
    return 0;
  } catch (...) {
    return VlmRecordException(*FServices);
  }
}

// ================================================================ rules

namespace {

// One foreign key of an open child relation that names the changed parent.
struct TRule {
  TVlmRelation *Child;
  const TVlmForeignKeyDef *Key;
  std::vector<int> ChildColumns, ParentColumns;
  int ChildIndex;
};

} // namespace

// Every open relation with a foreign key naming Parent, with its columns
// and the child's index. A rule without a usable child index fails (6).
static TVlmResult CollectRules(TVlmCatalog &Catalog, TVlmRelation &Parent, std::vector<TRule> &Rules) {
  for (int i = 1; i <= kVlmMaxRltnIdx; ++i) {
    // Only stored tables carry foreign keys.
    TVlmRelation *child = dynamic_cast<TVlmBaseTable *>(Catalog.GetRelation(i));
    if (!child || !child->Active())
      continue;
    for (int32_t k = 0; k < child->IntegrityRuleCount(); ++k) {
      const TVlmForeignKeyDef &fk = child->GetIntegrityRule(k);
      if (!Parent.IsSameTableName(fk.ParentTable))
        continue;
      TRule rule{child, &fk, ColumnNumbers(*child, fk.ColumnNames),
                 ColumnNumbers(Parent, fk.ParentColumnNames), IndexOver(*child, fk.ColumnNames)};
      if (rule.ChildColumns.empty() || rule.ChildColumns.size() != rule.ParentColumns.size() ||
          rule.ChildIndex < 0)
        return Catalog.Services().SetLastError(vecNoSuitableIndex,
                                               TVlmArgs{child->StdName() + "." + fk.ColumnNames});
      Rules.push_back(std::move(rule));
    }
  }
  return 0;
}

// The first child row of Rule whose key equals the parent key of
// ParentRecord: its number, 0 when none, or a negated code.
static int32_t FirstChild(TVlmRelation &Parent, const TRule &Rule, const uint8_t *ParentRecord,
                          std::vector<uint8_t> &Probe) {
  TVlmRelation &child = *Rule.Child;
  Probe.assign(static_cast<size_t>(child.RecordSize()), 0);
  if (TVlmResult r =
          CopyKey(Parent, ParentRecord, Rule.ParentColumns, child, Probe.data(), Rule.ChildColumns);
      r < 0)
    return r;
  TVlmRelation::TReadScope lock(child, true);
  if (lock.Result() < 0)
    return lock.Result();
  return FirstWithKey(child, Rule.ChildIndex, Probe.data(), static_cast<int>(Rule.ChildColumns.size()));
}

TVlmResult TVlmCatalog::RunDeleteRules(TVlmRelation &Parent, const uint8_t *OldRecord, bool Executing) {
  try {
    std::vector<TRule> rules;
    if (TVlmResult r = CollectRules(*this, Parent, rules); r < 0)
      return r;
    std::vector<uint8_t> probe;
    for (const TRule &rule : rules) {
      const uint8_t action = rule.Key->DeleteAction;
      if (!Executing && action == traNone) {
        const int32_t found = FirstChild(Parent, rule, OldRecord, probe);
        if (found < 0)
          return static_cast<TVlmResult>(found);
        if (found > 0)
          return FServices->SetLastError(vecIntegrityViolated, TVlmArgs{rule.Key->Name});
      } else if (Executing && action == traCascade) {
        TVlmRelation &child = *rule.Child;
        TVlmRelation::TWriteScope lock(child, true);
        if (lock.Result() < 0)
          return lock.Result();
        std::vector<uint8_t> row(static_cast<size_t>(child.RecordSize()));
        // Every deletion takes one row away: the loop ends after at most
        // as many rounds as the child had rows.
        for (int32_t left = child.RecordCount(); left >= 0; --left) {
          const int32_t found = FirstChild(Parent, rule, OldRecord, probe);
          if (found < 0)
            return static_cast<TVlmResult>(found);
          if (found == 0)
            break;
          if (TVlmResult r = child.DeleteRecord(row.data(), found); r < 0)
            return r;
        }
      }
    }
    return 0;
  } catch (...) {
    return VlmRecordException(*FServices);
  }
}

TVlmResult TVlmCatalog::RunUpdateRules(TVlmRelation &Parent, const uint8_t *NewRecord,
                                       const uint8_t *OldRecord, bool Executing) {
  try {
    std::vector<TRule> rules;
    if (TVlmResult r = CollectRules(*this, Parent, rules); r < 0)
      return r;
    std::vector<uint8_t> probe;
    for (const TRule &rule : rules) {
      const uint8_t action = rule.Key->UpdateAction;
      if (action != traNone && action != traCascade)
        continue;
      // Only a parent key that really changed under the parent's index.
      const int parentIndex = IndexOver(Parent, rule.Key->ParentColumnNames);
      TVlmIndexFile *index = parentIndex >= 0 ? Parent.GetIndexFile(parentIndex) : nullptr;
      if (!index || !index->HasIndexDef())
        return FServices->SetLastError(vecNoSuitableIndex,
                                       TVlmArgs{Parent.StdName() + "." + rule.Key->ParentColumnNames});
      std::vector<uint8_t> oldKey(kVlmMaxIndexItemSize, 0), newKey(kVlmMaxIndexItemSize, 0);
      Parent.CalcIndexInfo(OldRecord, index->IndexDef(), oldKey.data(), 0);
      Parent.CalcIndexInfo(NewRecord, index->IndexDef(), newKey.data(), 0);
      if (Parent.FindSortKeyDiff(oldKey.data(), newKey.data(), index->IndexDef()) >=
          static_cast<int>(rule.ParentColumns.size()))
        continue;
      if (!Executing && action == traNone) {
        const int32_t found = FirstChild(Parent, rule, OldRecord, probe);
        if (found < 0)
          return static_cast<TVlmResult>(found);
        if (found > 0)
          return FServices->SetLastError(vecIntegrityViolated, TVlmArgs{rule.Key->Name});
      } else if (Executing && action == traCascade) {
        TVlmRelation &child = *rule.Child;
        TVlmRelation::TWriteScope lock(child, true);
        if (lock.Result() < 0)
          return lock.Result();
        // The children are collected first and rewritten after: a new key
        // the child's index takes as equal to the old one (another
        // collation) can never make the loop run forever.
        std::vector<int32_t> children;
        {
          TVlmRelation::TReadScope read(child, true);
          if (read.Result() < 0)
            return read.Result();
          TVlmIndexFile *childIndex = child.GetIndexFile(rule.ChildIndex);
          const int32_t first = FirstChild(Parent, rule, OldRecord, probe);
          if (first < 0)
            return static_cast<TVlmResult>(first);
          if (first > 0 && childIndex) {
            const TVlmSortDef &def = childIndex->IndexDef();
            std::vector<uint8_t> key(kVlmMaxIndexItemSize, 0), item(kVlmMaxIndexItemSize, 0);
            std::vector<uint8_t> row(static_cast<size_t>(child.RecordSize()));
            if (TVlmResult r = child.ReadRecord(first, row.data()); r < 0)
              return r;
            child.CalcIndexInfo(row.data(), def, key.data(), first);
            item = key;
            for (int step = childIndex->Suche_Index(item.data());
                 step == 0 && child.FindSortKeyDiff(item.data(), key.data(), def) >=
                                  static_cast<int>(rule.ChildColumns.size());
                 step = childIndex->Naechster_Index(item.data()))
              children.push_back(VlmLoad<int32_t>(item.data()));
          }
        }
        std::vector<uint8_t> row(static_cast<size_t>(child.RecordSize()));
        std::vector<uint8_t> old(static_cast<size_t>(child.RecordSize()));
        for (int32_t recNo : children) {
          if (TVlmResult r = child.ReadRecord(recNo, old.data()); r < 0)
            return r;
          row = old;
          if (TVlmResult r =
                  CopyKey(Parent, NewRecord, rule.ParentColumns, child, row.data(), rule.ChildColumns);
              r < 0)
            return r;
          if (TVlmResult r = child.ReplaceRecord(row.data(), old.data(), nullptr, recNo); r < 0)
            return r;
        }
      }
    }
    return 0;
  } catch (...) {
    return VlmRecordException(*FServices);
  }
}

void TVlmCatalog::BindIntegrityEvents(TVlmRelation &Relation) {
  Relation.OnCheckReferentialIntegrity = [this](TVlmRelation &Sender, const TVlmForeignKeyDef &Key,
                                                const uint8_t *Record) {
    return CheckReferentialIntegrity(Sender, Key, Record);
  };
  Relation.OnExecuteInsertIntegrityRules = nullptr; // an insert has nothing to cascade
  Relation.OnExecuteUpdateIntegrityRules = [this](TVlmRelation &Sender, int32_t, const uint8_t *Record,
                                                  const uint8_t *Orig, bool Executing) {
    return RunUpdateRules(Sender, Record, Orig, Executing);
  };
  Relation.OnExecuteDeleteIntegrityRules = [this](TVlmRelation &Sender, int32_t, const uint8_t *Record,
                                                  const uint8_t *, bool Executing) {
    return RunDeleteRules(Sender, Record, Executing);
  };
}

// ================================================================ transactions

TVlmResult TVlmCatalog::BeginTransaction() {
  if (FServices->IsolationLevel != tilNone)
    return FServices->SetLastError(vecTransactionRunning, TVlmArgs{});
  FServices->SetIsolationLevel(tilReadCommited);
  return 0;
}

TVlmIsolationLevel TVlmCatalog::TransactionState() const { return FServices->IsolationLevel; }

TVlmResult TVlmCatalog::EndTransaction(bool Commit) {
  if (FServices->IsolationLevel == tilNone)
    return 0;
  for (int i = 1; i <= kVlmMaxRltnIdx; ++i) {
    // The locks of the session's own tables: other relations read
    // through them.
    TVlmRelation *r = dynamic_cast<TVlmBaseTable *>(GetRelation(i));
    if (r && r->Active() && (r->CountReadLocks() > 0 || r->CountWriteLocks() > 1))
      return FServices->SetLastError(vecTableHasLocks, TVlmArgs{r->StdName()});
  }
  FServices->SetIsolationLevel(tilNone);
  // Every table is committed or undone, also after one failed: stopping
  // there would leave the others' changes pending and their locks held.
  // The first failure is the one answered and left as the last error.
  TVlmResult result = 0;
  std::optional<TVlmKeepLastError> first; // put back when the function ends
  auto note = [&](TVlmResult R) {
    if (R < 0 && result >= 0) {
      result = R;
      first.emplace(*FServices);
    }
  };
  // A commit is one step over all tables (VlmTableCommit.h): all of them
  // or none keep the transaction, also when the process dies meanwhile.
  std::vector<TVlmBaseTable *> tables;
  for (int i = 1; i <= kVlmMaxRltnIdx; ++i) {
    auto *table = dynamic_cast<TVlmBaseTable *>(GetRelation(i));
    if (table && table->Active())
      tables.push_back(table);
  }
  auto guarded = [&](auto Step) {
    try {
      note(Step());
    } catch (...) {
      note(VlmRecordException(*FServices));
    }
  };
  if (Commit)
    guarded([&] { return VlmCommitTables(tables); });
  else
    for (TVlmBaseTable *table : tables)
      guarded([&] { return table->UndoModifications(); });
  for (int i = 1; i <= kVlmMaxRltnIdx; ++i) {
    TVlmRelation *r = dynamic_cast<TVlmBaseTable *>(GetRelation(i));
    if (!r || !r->Active())
      continue;
    for (int n = 0; r->CountWriteLocks() > 0 && n < kMaxLockReleases; ++n)
      note(r->EndWrite());
  }
  return result;
}
