#include "engine/sql/VlmDefinitionCommands.h"

#include <algorithm>

#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmCommon.h"
#include "engine/foundation/VlmGuard.h"
#include "engine/session/VlmCatalog.h"
#include "engine/sql/VlmSqlParser.h"
#include "engine/tables/VlmBaseTable.h"
#include "engine/tables/VlmFileNames.h"

namespace {

// Rights a definition command opens its table with: append, edit, delete
// and index.
constexpr uint16_t kDdlRights = 0x0F;
// Column options of a column definition.
constexpr uint32_t kOptionCalculated = 0x01; // with kOptionOnChange: computed when appended and changed
constexpr uint32_t kOptionOnChange = 0x04;

[[noreturn]] void RaiseNotSupported(const std::string &What) {
  throw EVlmEngine(vecNotSupported, TVlmArgs{What});
}

// The AddColumn form of a column of CREATE or ALTER TABLE at table Level.
TVlmColumnSpec AddColumnForm(const TVlmSqlColumnDefinition &Def, int16_t Level) {
  TVlmColumnSpec form;
  form.Name = Def.FColumnName;
  form.ColumnType = GetVlmType(Def.FSqlType);
  switch (Def.FSqlType) {
  case sqlChar:
  case sqlVarChar:
  case sqlWChar:
  case sqlVarWChar:
    form.Size = Def.FSize;
    form.Specification = Def.FStringParam; // the column's own collation
    break;
  case sqlDouble:
  case sqlTime:
    form.Size = Def.FPrecision; // scale, precision
    break;
  case sqlAutoInc:
    // AUTOINC('index expression', start) [UNIQUE]: never null; the parser
    // keeps UNIQUE in the nullability slot
    form.Size = Def.FPrecision;
    form.Specification = Def.FStringParam;
    form.Options = Def.FMayBeNull ? static_cast<uint32_t>(kVlmColUniqueId) : 0u;
    return form;
  case sqlLink:
  case sqlRelation:
  case sqlEnum:
    form.Specification = Def.FStringParam;
    break;
  default:
    break;
  }
  if (Def.FMayBeNull && TVlmDataType::MayBeNullable(form.ColumnType, Level))
    form.Options |= kVlmColNullable;
  if (Def.FExpression) {
    // DEFAULT: computed when a record is initialised; SET: a calculated
    // column, computed when a record is appended and at every change
    form.RangeOrFormula = Def.FExpression->SqlText();
    if (!Def.FExpressionIsDefault)
      form.Options |= kOptionCalculated | kOptionOnChange;
  }
  return form;
}

std::vector<TVlmCheckDef> CheckDefsOf(const TLxObjectList<TVlmSqlCheckConstraint> &Checks) {
  std::vector<TVlmCheckDef> defs;
  for (const TVlmSqlCheckConstraint *c : Checks)
    defs.push_back({c->FName, c->FSearchCondition->SqlText()});
  return defs;
}

// Every unqualified column reference named From becomes To.
class TRenameColumnVisitor : public TVlmSyntaxNodeVisitor {
public:
  using TVlmSyntaxNodeVisitor::PerformOperation;
  TRenameColumnVisitor(std::string AFrom, std::string ATo) : FFrom(std::move(AFrom)), FTo(std::move(ATo)) {}
  void PerformOperation(TVlmFactor &Factor) override {
    auto *f = dynamic_cast<TVlmSimpleFactor *>(&Factor);
    if (f && f->FType == sftColumn && SameName(f->FColumnNameOrLiteral, FFrom)) {
      f->FColumnNameOrLiteral = FTo;
      Changed = true;
    }
  }
  bool Changed = false;

private:
  std::string FFrom, FTo;
};

// Source (a condition when Condition, else an expression) with the column
// From renamed To; unchanged when it does not parse or names no such
// column.
std::string RenameInSource(const std::string &Source, const std::string &From, const std::string &To,
                           bool Condition) {
  try {
    TSqlParser parser;
    parser.SetStatementText(std::string_view(Source));
    TRenameColumnVisitor rename(From, To);
    if (Condition) {
      std::unique_ptr<TVlmSearchCondition> c = parser.ParseCondition(nullptr);
      parser.ParseEnd();
      c->TraverseDepthFirst(rename);
      return rename.Changed ? c->SqlText() : Source;
    }
    parser.InitParsing(nullptr);
    std::unique_ptr<TVlmExpression> e = parser.ParseExpression();
    parser.ParseEnd();
    e->TraverseDepthFirst(rename);
    return rename.Changed ? e->SqlText() : Source;
  } catch (...) { // a source the parser does not read stays as it is
    return Source;
  }
}

// A list of key column names (separated by "," or ";") with From renamed
// To, separated by ",".
std::string RenameInColumnList(const std::string &Names, const std::string &From, const std::string &To) {
  std::string list;
  for (const std::string &name : VlmKeyColumnNames(Names))
    list += (list.empty() ? "" : ",") + (SameName(name, From) ? To : name);
  return list;
}

// An index expression (the AUTOINC column's) with the column From renamed
// To: items "name", "-name", "${name}", "name:size", or one calculated
// "(expression)".
std::string RenameInIndexExpression(const std::string &Expression, const std::string &From,
                                    const std::string &To) {
  const size_t open = Expression.find_first_not_of(' ');
  if (open != std::string::npos && Expression[open] == '(') {
    const size_t close = Expression.find_last_of(')');
    if (close == std::string::npos || close < open)
      return Expression;
    return "(" + RenameInSource(Expression.substr(open + 1, close - open - 1), From, To, false) + ")";
  }
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t comma = Expression.find(',', start);
    std::string item =
        Expression.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t first = item.find_first_not_of(" -$");
    if (first != std::string::npos) {
      const bool braced = item[first] == '{';
      const size_t nameStart = braced ? first + 1 : first;
      const size_t nameEnd = item.find(braced ? "}" : ":", nameStart);
      const size_t length = (nameEnd == std::string::npos ? item.size() : nameEnd) - nameStart;
      std::string name = item.substr(nameStart, length);
      while (!name.empty() && name.back() == ' ')
        name.pop_back();
      if (SameName(name, From))
        item.replace(nameStart, name.size(), To);
    }
    out += item;
    if (comma == std::string::npos)
      return out;
    out += ",";
    start = comma + 1;
  }
}

// The native sort text of the columns of CREATE INDEX: "${a}, -${b}".
std::string NativeSortText(const TLxObjectList<TVlmSqlSortSpecification> &Items) {
  std::string text;
  for (const TVlmSqlSortSpecification *s : Items)
    text += (text.empty() ? "" : ", ") + std::string(s->FAsc ? "${" : "-${") + s->FColumnNameOrIdx + "}";
  return text;
}

bool SameNameIn(const std::vector<std::string> &Names, const std::string &Name) {
  return std::any_of(Names.begin(), Names.end(), [&](const std::string &N) { return SameName(N, Name); });
}

} // namespace

// ------------------------------------------------------------ base

TVlmBaseTable *TVlmDdlCommand::OpenBaseTable(const std::string &Name, bool Related, int16_t MissingCode) {
  TVlmServices &services = FCatalog.Services();
  const TVlmResult index = FCatalog.TryOpenTable(Name, "", true, Related, kDdlRights);
  if (index == -vecFileNotFound || index == 0) {
    (void)services.SetLastError(MissingCode, TVlmArgs{Name});
    return nullptr;
  }
  if (index < 0)
    return nullptr; // the open's error is recorded
  auto *table = dynamic_cast<TVlmBaseTable *>(FCatalog.GetRelation(index));
  if (!table)
    (void)services.SetLastError(MissingCode, TVlmArgs{Name});
  return table;
}

int32_t TVlmDdlCommand::Execute() {
  if (FCatalog.TransactionState() != tilNone)
    return Fail(vrcCannotExecuteSql, vecNotSupported,
                TVlmArgs{"Changing tables or indexes while a transaction is running"});
  return Run();
}

int32_t TVlmDdlCommand::RequireSoleUser(TVlmBaseTable &Table) {
  TVlmRelation::TExclusiveScope sole(Table, false);
  if (!sole)
    return vrcCannotExecuteSql; // 103 recorded
  return 0;
}

int32_t TVlmDdlCommand::Fail(int32_t Result, int16_t Code, const TVlmArgs &Args) {
  (void)FCatalog.Services().SetLastError(Code, Args);
  return Result;
}

// ------------------------------------------------------------ CREATE

void TVlmCreateCommand::Setup() {
  if (dynamic_cast<TVlmSqlCreateFulltextIndexCommand *>(FSqlCommand))
    RaiseNotSupported("Full-text index");
}

int32_t TVlmCreateCommand::Run() {
  if (auto *table = dynamic_cast<TVlmSqlCreateTableCommand *>(FSqlCommand))
    return CreateTable(*table);
  if (auto *index = dynamic_cast<TVlmSqlCreateIndexCommand *>(FSqlCommand))
    return CreateIndex(*index);
  RaiseNotSupported("Full-text index");
}

int32_t TVlmCreateCommand::CreateTable(TVlmSqlCreateTableCommand &Command) {
  const int16_t level = Command.FLevel >= 1 && Command.FLevel <= 6 ? Command.FLevel : 6;
  // A table is renamed, listed and named in its index files under a name
  // of at most 40 identifier characters: one that could not be renamed to
  // is not made either.
  const std::string name = VlmWithoutExt(VlmFileOf(Command.FTableName));
  if (!TVlmBaseTable::IsValidIndexName(name, level) || name.find('!') != std::string::npos)
    return Fail(vrcCouldNotCreateTable, vecInvalidIdentifier, TVlmArgs{name});
  std::vector<TVlmColumnSpec> columns;
  for (const TVlmSqlColumnDefinition *def : Command.FColumnDefinitions)
    columns.push_back(AddColumnForm(*def, level));
  std::vector<TVlmCandidateKeyDef> keys = Command.FCandidateKeys;
  std::vector<TVlmForeignKeyDef> foreignKeys = Command.FForeignKeys;
  for (TVlmForeignKeyDef &fk : foreignKeys) {
    // The parent must be open for its key to be checked; "REFERENCES p"
    // without columns names p's primary key.
    const bool self = SameName(fk.ParentTable, Command.FTableName);
    TVlmBaseTable *parent = nullptr;
    if (!self) {
      TVlmResult p = 0;
      {
        TVlmKeepLastError keep(FCatalog.Services()); // CreateTable reports the missing parent (88)
        p = FCatalog.TryOpenTable(fk.ParentTable, "", false, false, kDdlRights);
      }
      if (p > 0)
        parent = dynamic_cast<TVlmBaseTable *>(FCatalog.GetRelation(p));
    }
    if (!fk.ParentColumnNames.empty())
      continue;
    const std::vector<TVlmCandidateKeyDef> &parentKeys = self ? keys : parent ? parent->KeyDefs() : keys;
    if (!self && !parent)
      continue;
    for (const TVlmCandidateKeyDef &k : parentKeys)
      if (k.FIsPrimary)
        fk.ParentColumnNames = k.FColumnNames;
    if (fk.ParentColumnNames.empty())
      return Fail(vrcCouldNotCreateTable, vecUnknownIdentifier,
                  TVlmArgs{fk.ParentTable + " (primary key for foreign key " + fk.Name + ")"});
  }
  const TVlmResult r =
      FCatalog.CreateTable(Command.FTableName, Command.FLanguage, nullptr, rfmAll, {}, foreignKeys,
                           CheckDefsOf(Command.FCheckConstraints), keys, columns, Command.FCapacity, level,
                           Command.FKey, Command.FSecurityLevel);
  if (r < 0)
    return vrcCouldNotCreateTable;
  const std::string key = Command.FSecurityLevel == temDefault ? FCatalog.FKey : Command.FKey;
  if (FCatalog.TryOpenTable(Command.FTableName, key, true, true, kDdlRights) <= 0)
    return vrcCouldNotCreateTable; // the open's error is recorded; the table exists
  return 0;
}

int32_t TVlmCreateCommand::CreateIndex(TVlmSqlCreateIndexCommand &Command) {
  TVlmBaseTable *table = OpenBaseTable(Command.FTableName, true, vecUnknownIdentifier);
  if (!table)
    return vrcInvalidEquateJoin;
  const TVlmResult r = table->CreateUserIndex(Command.FIndexName, NativeSortText(Command.FSortSpecifications),
                                              Command.FUnique, 0, {});
  return r < 0 ? vrcCannotExecuteSql : 0; // the table's error is recorded
}

// ------------------------------------------------------------ ALTER

int32_t TVlmAlterTableCommand::Run() {
  auto &command = static_cast<TVlmSqlAlterTableCommand &>(*FSqlCommand);
  TVlmBaseTable *table = OpenBaseTable(command.FTableName, true, vecTableNotFound);
  if (!table)
    return vrcCannotOpenTable;
  if (const int32_t r = RequireSoleUser(*table); r < 0)
    return r;
  const int16_t level = command.FLevel >= 1 && command.FLevel <= 6 ? command.FLevel : table->Level();

  // The columns, each carrying over the values of the column it was.
  std::vector<TVlmAlterColumn> columns;
  for (int c = 1; c <= table->ColumnCount(); ++c) {
    const TVlmColumnDef &def = table->GetColumnDef(c);
    columns.push_back({VlmColumnSpecOf(def), def.Name});
  }
  std::vector<TVlmCandidateKeyDef> keys = table->KeyDefs();
  std::vector<TVlmCheckDef> checks;
  for (int32_t i = 0; i < table->ConstraintCount(); ++i)
    checks.push_back(table->GetConstraint(i));
  std::vector<TVlmForeignKeyDef> foreignKeys;
  for (int32_t i = 0; i < table->IntegrityRuleCount(); ++i)
    foreignKeys.push_back(table->GetIntegrityRule(i));

  auto find = [&](const std::string &Name) {
    return std::find_if(columns.begin(), columns.end(),
                        [&](const TVlmAlterColumn &C) { return SameName(C.Column.Name, Name); });
  };
  for (const TVlmSqlAlterColumn &item : command.FColumnNames) {
    if (item.Action == taaAddColumn) {
      columns.push_back({AddColumnForm(*item.Definition, level), ""});
      continue;
    }
    auto column = find(item.Name);
    if (column == columns.end())
      return Fail(vrcCannotExecuteSql, vecNotADataField, TVlmArgs{item.Name});
    switch (item.Action) {
    case taaDropColumn:
      columns.erase(column);
      break;
    case taaModifyColumn: {
      const std::string name = column->Column.Name;
      column->Column = AddColumnForm(*item.Definition, level);
      column->Column.Name = name;
      break;
    }
    case taaRenameColumn: {
      const std::string from = column->Column.Name;
      column->Column.Name = item.NewName;
      // the column's name wherever the table's definitions name it
      for (TVlmAlterColumn &c : columns) {
        if (c.Column.ColumnType == ctRecordId)
          c.Column.Specification = RenameInIndexExpression(c.Column.Specification, from, item.NewName);
        else if (!c.Column.RangeOrFormula.empty() && (c.Column.Options & 0x02) == 0)
          c.Column.RangeOrFormula = RenameInSource(c.Column.RangeOrFormula, from, item.NewName, false);
      }
      for (TVlmCandidateKeyDef &k : keys)
        k.FColumnNames = RenameInColumnList(k.FColumnNames, from, item.NewName);
      for (TVlmForeignKeyDef &fk : foreignKeys) {
        fk.ColumnNames = RenameInColumnList(fk.ColumnNames, from, item.NewName);
        if (SameName(fk.ParentTable, table->StdName()))
          fk.ParentColumnNames = RenameInColumnList(fk.ParentColumnNames, from, item.NewName);
      }
      for (TVlmCheckDef &c : checks)
        c.FCondition = RenameInSource(c.FCondition, from, item.NewName, true);
      break;
    }
    case taaAddColumn:
      break;
    }
  }

  // The constraints: the table's, less those dropped, plus those added.
  for (const std::string &name : command.FDeletedConstraintNames) {
    const size_t before = keys.size() + checks.size() + foreignKeys.size();
    std::erase_if(keys, [&](const TVlmCandidateKeyDef &K) { return SameName(K.Name, name); });
    std::erase_if(checks, [&](const TVlmCheckDef &C) { return SameName(C.Name, name); });
    std::erase_if(foreignKeys, [&](const TVlmForeignKeyDef &F) { return SameName(F.Name, name); });
    if (keys.size() + checks.size() + foreignKeys.size() == before)
      return Fail(vrcCannotExecuteSql, vecUnknownIdentifier, TVlmArgs{name});
  }
  for (TVlmCandidateKeyDef &k : keys)
    k.IndexDef.reset(); // computed again for the new columns
  keys.insert(keys.end(), command.FCandidateKeys.begin(), command.FCandidateKeys.end());
  for (const TVlmForeignKeyDef &fk : command.FForeignKeys) {
    if (!SameName(fk.ParentTable, table->StdName())) {
      TVlmKeepLastError keep(FCatalog.Services()); // the creation reports a missing parent
      (void)FCatalog.TryOpenTable(fk.ParentTable, "", false, false, kDdlRights);
    }
    foreignKeys.push_back(fk);
  }
  const std::vector<TVlmCheckDef> added = CheckDefsOf(command.FCheckConstraints);
  checks.insert(checks.end(), added.begin(), added.end());
  // Unnamed checks and foreign keys get their names by position again:
  // the table's own keep theirs.
  std::vector<std::string> checkNames, fkNames;
  for (const TVlmCheckDef &c : checks)
    checkNames.push_back(c.Name);
  for (const TVlmForeignKeyDef &f : foreignKeys)
    fkNames.push_back(f.Name);
  for (size_t i = 0; i < checks.size(); ++i)
    if (checks[i].Name.empty())
      for (int n = 1; checks[i].Name.empty(); ++n)
        if (!SameNameIn(checkNames, "Check" + std::to_string(n)))
          checkNames.push_back(checks[i].Name = "Check" + std::to_string(n));
  for (size_t i = 0; i < foreignKeys.size(); ++i)
    if (foreignKeys[i].Name.empty())
      for (int n = 1; foreignKeys[i].Name.empty(); ++n)
        if (!SameNameIn(fkNames, "FK" + std::to_string(n)))
          fkNames.push_back(foreignKeys[i].Name = "FK" + std::to_string(n));

  TVlmAlterOptions options;
  options.Level = command.FLevel;
  options.Capacity = command.FCapacity;
  options.Collation = command.FLanguage;
  // Without an ENCRYPTION clause the table keeps its method and key.
  options.ChangeEncryption = command.FEncryptionGiven;
  options.EncryptionMethod = command.FEncryptionMethod;
  options.Key = command.FKey;
  const std::string name = table->StdName();
  return FCatalog.AlterTable(name, columns, keys, checks, foreignKeys, options);
}

// ------------------------------------------------------------ DROP

void TVlmDropCommand::Setup() {
  if (static_cast<TVlmSqlDropCommand &>(*FSqlCommand).FIsFulltext)
    RaiseNotSupported("Full-text index");
}

int32_t TVlmDropCommand::Run() {
  auto &command = static_cast<TVlmSqlDropCommand &>(*FSqlCommand);
  TVlmBaseTable *table = OpenBaseTable(command.FTableName, !command.ForIndex(), vecTableNotFound);
  if (!table)
    return vrcCannotOpenTable;
  if (!command.ForIndex()) {
    if (const int32_t r = RequireSoleUser(*table); r < 0)
      return r;
    const std::string name = table->StdName();
    return FCatalog.DeleteTable(name);
  }
  const int indexNo = table->GetIndexNo(command.FIndexName);
  if (indexNo < 0)
    return Fail(vrcIndexDoesNotExist, vecIndexNotFound, TVlmArgs{command.FIndexName});
  // A named key keeps its index under the key's name: without it the key
  // would go unchecked and the table would not open for writing again.
  for (const TVlmCandidateKeyDef &key : table->KeyDefs())
    if (SameName(key.Name, command.FIndexName))
      return Fail(vrcCannotExecuteSql, vecNotSupported,
                  TVlmArgs{"Dropping the index of key \"" + key.Name +
                           "\" (ALTER TABLE ... DROP CONSTRAINT drops the key)"});
  return table->DeleteIndex(indexNo) < 0 ? vrcCannotExecuteSql : 0;
}

// ------------------------------------------------------------ UPDATE INDEX

void TVlmUpdateIndexCommand::Setup() {
  if (static_cast<TVlmSqlUpdateIndexCommand &>(*FSqlCommand).FIsFulltext)
    RaiseNotSupported("Full-text index");
}

int32_t TVlmUpdateIndexCommand::Run() {
  auto &command = static_cast<TVlmSqlUpdateIndexCommand &>(*FSqlCommand);
  TVlmBaseTable *table = OpenBaseTable(command.FTableName, false, vecTableNotFound);
  if (!table)
    return vrcCannotOpenTable;
  // a table opened without the index right would rebuild nothing and
  // report success
  if (!table->HasRight(tarIndex))
    return Fail(vrcCannotExecuteSql, vecNoIndexRight, TVlmArgs{table->StdName()});
  if (command.FIndexName == "*")
    return table->RegenIndex({}) < 0 ? vrcCannotExecuteSql : 0;
  const int indexNo = table->GetIndexNo(command.FIndexName);
  if (indexNo < 0)
    return Fail(vrcIndexDoesNotExist, vecIndexNotFound, TVlmArgs{command.FIndexName});
  return table->RegenIndex(indexNo, {}) < 0 ? vrcCannotExecuteSql : 0;
}

// ------------------------------------------------------------ factory

std::unique_ptr<TVlmCommand> VlmDefinitionCommand(TVlmStatement &Statement,
                                                  std::unique_ptr<TVlmSqlCommand> &Command) {
  TVlmSqlCommand *c = Command.get();
  if (dynamic_cast<TVlmSqlCreateTableCommand *>(c) || dynamic_cast<TVlmSqlCreateIndexCommand *>(c) ||
      dynamic_cast<TVlmSqlCreateFulltextIndexCommand *>(c))
    return std::make_unique<TVlmCreateCommand>(Statement, std::move(Command));
  if (dynamic_cast<TVlmSqlAlterTableCommand *>(c))
    return std::make_unique<TVlmAlterTableCommand>(Statement, std::move(Command));
  if (dynamic_cast<TVlmSqlDropCommand *>(c))
    return std::make_unique<TVlmDropCommand>(Statement, std::move(Command));
  if (dynamic_cast<TVlmSqlUpdateIndexCommand *>(c))
    return std::make_unique<TVlmUpdateIndexCommand>(Statement, std::move(Command));
  return nullptr;
}
