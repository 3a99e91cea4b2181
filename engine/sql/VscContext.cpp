/*
 * Resolves names for prepared expressions. Statement variables are looked up by case-insensitive
 * name and created untyped on demand. A context's tables are found by alias or internal name and,
 * failing those, by the table name of the relation or of the relation below it. SetValue and
 * SetNull type a variable on its first assignment and keep that type afterwards, converting later
 * values into it.
 */
#include "engine/sql/VscContext.h"

#include "engine/foundation/VlmCollation.h"
#include "engine/sql/VlmAliasRelation.h"
#include "engine/tables/VlmRelation.h"

void TVlmVariable::SetValue(const TVlmDataValue &Value, const TVlmDataType *DataType) {
  if (!FDataType)
    FDataType = TVlmDataType::GetVariableType(DataType);
  // A NULL value goes through SetNull, so Convert only ever sees non-null values.
  if (DataType->IsNull(Value)) {
    SetNull(DataType);
    return;
  }
  TVlmDataType::Convert(Value, *FValue, DataType, FDataType, true);
  FAssigned = true;
}

void TVlmVariable::SetNull(const TVlmDataType *DataType) {
  if (!FDataType)
    FDataType = TVlmDataType::GetVariableType(DataType);
  // NULL is stored through the nullable form of the variable's type, which works even when that
  // type is not nullable itself.
  FDataType->GetNullableType(true)->SetNull(*FValue);
  FAssigned = true;
}

TVlmVariable *TVlmVariables::Find(const std::string &Name) const {
  for (const auto &v : FItems)
    if (SameName(v->FName, Name))
      return v.get();
  return nullptr;
}

TVlmVariable &TVlmVariables::FindOrAdd(const std::string &Name) {
  if (TVlmVariable *v = Find(Name))
    return *v;
  // A name seen for the first time gets an untyped, unassigned variable that later lookups of the
  // same name in any case return.
  FItems.push_back(std::make_unique<TVlmVariable>(Name));
  return *FItems.back();
}

TVscContextTable &TVscContext::AddTable(TVlmRelation &Relation, std::string Alias, std::string InternalName) {
  TVscContextTable &t = FTables.emplace_back();
  t.FRelation = &Relation;
  // An empty alias falls back to the relation's name, so a table added without an alias is found
  // by that name.
  t.FAlias = Alias.empty() ? Relation.Name() : std::move(Alias);
  t.FInternalName = std::move(InternalName);
  t.FRecord = Relation.RecBuffer();
  return t;
}

TVscContextTable *TVscContext::FindTable(const std::string &Name, bool ByTableName) {
  // Aliases and internal names are searched across all tables before any table name is tried, so
  // an alias wins over another table's name.
  for (TVscContextTable &t : FTables)
    if (SameName(t.FAlias, Name) || (!t.FInternalName.empty() && SameName(t.FInternalName, Name)))
      return &t;
  if (!ByTableName)
    return nullptr;
  // a statement reaches its tables through relations of their own: the
  // table's name is the one of the table below
  for (TVscContextTable &t : FTables)
    if (t.FRelation->IsSameTableName(Name) || VlmUnderlyingRelation(*t.FRelation).IsSameTableName(Name))
      return &t;
  return nullptr;
}

bool TVscContext::FindColumn(const std::string &Name, TVscContextTable *&Table, int &ColumnNo,
                             bool ByTableName) {
  // A qualified name splits at its first dot: "o.Total" looks for table "o" and then its column
  // "Total"; an unknown table fails without trying the unqualified search.
  size_t dot = Name.find('.');
  if (dot != std::string::npos) {
    Table = FindTable(Name.substr(0, dot), ByTableName);
    if (!Table)
      return false;
    ColumnNo = Table->FRelation->FindColumn(Name.substr(dot + 1), false);
    return ColumnNo > 0;
  }
  // An unqualified name takes the first table, in the order added, that has the column, so a name
  // two tables share resolves to the earlier one.
  for (TVscContextTable &t : FTables) {
    int no = t.FRelation->FindColumn(Name, false);
    if (no > 0) {
      Table = &t;
      ColumnNo = no;
      return true;
    }
  }
  return false;
}
