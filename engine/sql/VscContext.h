// VscContext: what an expression is prepared against. A context is the list
// of the tables of one statement (each a relation with an alias and the
// record buffer of its current row) and, inside a statement, its variable
// list (the values of ":name" parameters and of outer references).
//
// The statement layer fills a context from its accessors and moves the
// current-record pointers while it walks its rows; prepared column factors
// keep pointers to the context's table entries, so a context must outlive
// every tree prepared against it, and tables are only ever added (entries
// never move).
//
// Thread-safety: a context belongs to the thread that prepares and
// computes its trees; nothing is locked.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/VlmData.h"

class TVlmRelation;

// A named value: a parameter of a statement or an outer reference.
// FDataType is null while the variable is untyped; FAssigned is false
// until a value is set.
class TVlmVariable {
public:
  explicit TVlmVariable(std::string AName) : FName(std::move(AName)) {}
  TVlmVariable(const TVlmVariable &) = delete;
  TVlmVariable &operator=(const TVlmVariable &) = delete;

  // Types the variable (when it has no type yet) and copies Value into it,
  // converted to the variable's type.
  void SetValue(const TVlmDataValue &Value, const TVlmDataType *DataType);
  // Makes the variable NULL (typed as DataType when it has no type yet).
  void SetNull(const TVlmDataType *DataType);

  std::string FName;
  const TVlmDataType *FDataType = nullptr;
  TVlmValueHolder FValue;
  bool FAssigned = false;
};

// The variables of one statement, found by name without regard to case.
class TVlmVariables {
public:
  TVlmVariable *Find(const std::string &Name) const;
  // The variable named Name, created untyped when missing.
  TVlmVariable &FindOrAdd(const std::string &Name);
  int Count() const { return static_cast<int>(FItems.size()); }
  TVlmVariable &Item(int Index) const { return *FItems.at(static_cast<size_t>(Index)); }

private:
  std::vector<std::unique_ptr<TVlmVariable>> FItems;
};

// One table of a statement. FRecord is the record buffer of the current row
// (borrowed); null means "no current row", and every column then reads as
// NULL (the right side of an outer join without a partner).
struct TVscContextTable {
  TVlmRelation *FRelation = nullptr;
  std::string FAlias;
  std::string FInternalName;
  const uint8_t *FRecord = nullptr;
};

class TVscContext {
public:
  TVscContext() = default;
  TVscContext(const TVscContext &) = delete;
  TVscContext &operator=(const TVscContext &) = delete;

  // Adds a table; the alias defaults to the relation's name. The current
  // record starts as the relation's own record buffer. The entry stays at
  // its address for the context's life.
  TVscContextTable &AddTable(TVlmRelation &Relation, std::string Alias = {}, std::string InternalName = {});
  int TableCount() const { return static_cast<int>(FTables.size()); }
  TVscContextTable &Table(int Index) { return FTables.at(static_cast<size_t>(Index)); }

  // The table named Name: its alias, internal name or (ByTableName) the
  // relation's own name (without regard to case); null when none.
  TVscContextTable *FindTable(const std::string &Name, bool ByTableName = true);
  // Resolves a column reference "c" or "t.c": the first table (in the order
  // added) that has the column; "t" as for FindTable. False when no table
  // has it.
  bool FindColumn(const std::string &Name, TVscContextTable *&Table, int &ColumnNo, bool ByTableName = true);

  // The statement's variable list (borrowed); null outside statements.
  TVlmVariables *FVariables = nullptr;

private:
  std::deque<TVscContextTable> FTables;
};
