/*
 * Turns the catalog of an open session back into SQL text and name lists for the shell.
 * VlmListTables scans the data file system for table files. VlmDescribeTable and
 * VlmDescribeIndexes each reach a relation through TTableUse, which borrows an already open
 * relation or opens the table for the length of the call. TypeText, NameList, SqlString and
 * ActionText render the columns, keys, checks and foreign keys, and every identifier passes
 * through VlmSqlName. VlmDescribeTable calls VlmDescribeIndexes last, to append the CREATE INDEX
 * lines.
 */
#include "SchemaCommands.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmData.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmSession.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmBaseTable.h"

namespace {

// The reserved words of the SQL scanner.
// clang-format off
constexpr std::array<std::string_view, 92> kKeywords = {
    "ACTION",     "ADD",        "ALL",        "ALTER",         "AND",        "ANY",           "AS",
    "ASC",        "ASCENDING",  "AT",         "BETWEEN",       "BOTH",       "BY",            "CASCADE",
    "CASE",       "CHECK",      "COLLATE",    "COLUMN",        "CONSTRAINT", "CONTAINING",    "CONTAINS",
    "CORRESPONDING", "CREATE",  "CROSS",      "DAT",           "DEFAULT",    "DELETE",        "DESC",
    "DESCENDING", "DICTIONARY", "DIV",        "DISTINCT",      "DROP",       "ENCRYPTION",    "ELSE",
    "END",        "ESCAPE",     "EXCEPT",     "EXISTS",        "FALSE",      "FOR",           "FOREIGN",
    "FROM",       "FULL",       "FULLTEXTINDEX", "GROUP",      "HAS",        "HAVING",        "IN",
    "INDEX",      "INNER",      "INSERT",     "INTERSECT",     "INTO",       "IS",            "JOIN",
    "KEY",        "LEADING",    "LEFT",       "LEVEL",         "LIKE",       "MOD",           "MODIFY",
    "NO",         "NOT",        "NULL",       "NUMERIC",       "ON",         "OR",            "ORDER",
    "OUTER",      "PASSWORD",   "PRECISION",  "PRIMARY",       "REFERENCES", "RENAME",        "RIGHT",
    "SELECT",     "SET",        "SOME",       "TABLE",         "THEN",       "TO",            "TOP",
    "TRAILING",   "TRUE",       "UNION",      "UNIQUE",        "UPDATE",     "VALUES",        "WHEN",
    "WHERE"};
// clang-format on

bool IsAsciiLetter(unsigned char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
// The second bytes, after a 0xC3 lead byte, of the two-byte sequences that IsPlainWord takes as
// letters anywhere in a word.
bool IsUmlautTail(unsigned char C) {
  return C == 0x84 || C == 0x96 || C == 0x9C || C == 0xA4 || C == 0xB6 || C == 0xBC;
}

// One word of the scanner: a letter, then identifier characters.
bool IsPlainWord(const std::string &Name) {
  // Walks the name byte by byte. Digits, '-' and '_' count only after the first byte, so "1a" and
  // "_x" are not plain words while "a-1" is.
  for (size_t i = 0; i < Name.size();) {
    const auto c = static_cast<unsigned char>(Name[i]);
    if (IsAsciiLetter(c) || (i > 0 && ((c >= '0' && c <= '9') || c == '-' || c == '_'))) {
      ++i;
      continue;
    }
    // A 0xC3 byte counts only together with an accepted second byte: one in IsUmlautTail, or 0x9F
    // when it is not at the start. Both bytes are consumed at once; any other byte ends the test
    // with false.
    if (c == 0xC3 && i + 1 < Name.size()) {
      const auto t = static_cast<unsigned char>(Name[i + 1]);
      if (IsUmlautTail(t) || (i > 0 && t == 0x9F)) {
        i += 2;
        continue;
      }
    }
    return false;
  }
  // An empty name gets through the loop and is rejected here, so VlmSqlName writes it as two
  // double quotes.
  return !Name.empty();
}

// Raises only ASCII letters and leaves bytes of multi-byte UTF-8 unchanged, which is all the
// all-ASCII keyword list needs.
std::string Upper(std::string S) {
  for (char &c : S)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return S;
}

// A comma-separated list of names written as names.
std::string NameList(const std::string &Names) {
  // Example: " id ,, Name " splits at the commas into " id ", "" and " Name "; after trimming, the
  // empty piece is dropped and the result is "id, Name". A trailing comma makes one more empty
  // piece, which is dropped as well.
  std::string out;
  size_t start = 0;
  while (start <= Names.size()) {
    size_t end = Names.find(',', start);
    if (end == std::string::npos)
      end = Names.size();
    std::string n = Names.substr(start, end - start);
    // On an all-blank piece find_first_not_of gives npos, so everything is erased. The next erase
    // then starts at npos + 1, which is 0, and removes nothing.
    n.erase(0, n.find_first_not_of(' '));
    n.erase(n.find_last_not_of(' ') + 1);
    if (!n.empty())
      out += (out.empty() ? "" : ", ") + VlmSqlName(n);
    start = end + 1;
  }
  return out;
}

// Doubles each single quote, so it's becomes 'it''s'.
std::string SqlString(const std::string &Text) {
  std::string s = "'";
  for (char c : Text) {
    if (c == '\'')
      s += '\'';
    s += c;
  }
  return s + "'";
}

// The column's type as a column definition writes it. NextId: where the
// table's numbering of a RecordId column stands (a table made from the
// description goes on numbering from there).
std::string TypeText(const TVlmColumnDef &Col, int32_t NextId) {
  // The static_casts below rely on ColumnType agreeing with the dynamic type of DataType. The
  // COLLATE clause comes only from text column definitions that name a collation, and only the
  // string and memo types append it.
  const TVlmDataType *type = Col.DataType;
  std::string collate;
  if (const auto *text = dynamic_cast<const TVlmTextColumnDef *>(&Col); text && !text->FCollationName.empty())
    collate = " COLLATE " + VlmSqlName(text->FCollationName);
  switch (Col.ColumnType()) {
  case ctChar:
    return "CHAR(1)";
  case ctString:
    return "VARCHAR(" + std::to_string(static_cast<const TVlmStringType *>(type)->MaxLength()) + ")" +
           collate;
  case ctWideString:
    return "VARWCHAR(" + std::to_string(static_cast<const TVlmStringType *>(type)->MaxLength()) + ")" +
           collate;
  case ctMemo:
    return "LONGVARCHAR" + collate;
  case ctWideMemo:
    return "LONGVARWCHAR" + collate;
  case ctInt16:
    return "SMALLINT";
  case ctFloat:
    // The scale goes in the parentheses; for example, scale 2 gives DOUBLE(2).
    return "DOUBLE(" + std::to_string(static_cast<const TVlmFloatType *>(type)->Scale()) + ")";
  case ctByte:
    return "BYTE";
  case ctBoolean:
    return "BOOLEAN";
  case ctDate:
    return "DATE";
  case ctTime:
    return "TIME(" + std::to_string(static_cast<const TVlmDateTimeType *>(type)->Precision()) + ")";
  case ctDateTime:
    return "TIMESTAMP";
  case ctLongInt:
    return "INTEGER";
  case ctInt64:
    return "BIGINT";
  case ctGuid:
    return "GUID";
  case ctBlob:
    return "LONGVARBINARY";
  case ctEnum: {
    const auto *e = static_cast<const TVlmEnumType *>(type);
    std::string s = "ENUM(";
    for (int i = 0; i < e->ItemCount(); ++i)
      s += (i ? ", " : "") + VlmSqlName(e->Item(i).Name);
    return s + ")";
  }
  case ctRecordId: {
    // AUTOINC[('index expression', start)] [UNIQUE]; never null
    const auto *id = dynamic_cast<const TVlmRecordIdColumnDef *>(&Col);
    // A RecordId column whose definition is not a TVlmRecordIdColumnDef gets plain AUTOINC with no
    // arguments.
    if (!id)
      return "AUTOINC";
    std::string args;
    if (!id->IndexSpec.empty())
      args = SqlString(id->IndexSpec);
    // A NextId of 0 (what VlmDescribeTable passes for tables without a RecordId) or 1 adds
    // nothing. Example: IndexSpec "CODE" with NextId 42 gives AUTOINC('CODE', 42); no spec with
    // NextId 42 gives AUTOINC(42).
    if (NextId > 1)
      args += (args.empty() ? "" : ", ") + std::to_string(NextId);
    return "AUTOINC" + (args.empty() ? "" : "(" + args + ")") +
           ((id->Options & kVlmColUniqueId) != 0 ? " UNIQUE" : "");
  }
  case ctLink:
  case ctRelation: {
    const auto *link = dynamic_cast<const TVlmAdlColumnDef *>(&Col);
    // Without an ADL definition the linked name is empty, and VlmSqlName writes that as two double
    // quotes.
    return std::string(Col.ColumnType() == ctLink ? "LINK(" : "RELATION(") +
           VlmSqlName(link ? link->LinkedTable : std::string()) + ")";
  }
  default:
    // Types without a case of their own are written with the engine's type name.
    return VlmColumnTypeName(Col.ColumnType());
  }
}

// Codes 0 to 2 map as listed; every other value is written as CASCADE.
std::string ActionText(uint8_t Action) {
  switch (Action) {
  case 0:
    return "NO ACTION";
  case 1:
    return "SET NULL";
  case 2:
    return "SET DEFAULT";
  default:
    return "CASCADE";
  }
}

// The kind names shown by .indexes. VlmDescribeTable writes CREATE INDEX lines only for "user"
// indexes.
std::string KindText(TVlmIndexKind Kind) {
  switch (Kind) {
  case tikUser:
    return "user";
  case tikTemporary:
    return "temporary";
  case tikAdl:
    return "link";
  case tikConstraint:
    return "constraint";
  default:
    return "unknown";
  }
}

// A table of the session for the time of a description: the open relation
// of that name, or the table opened read-only and closed again.
class TTableUse {
public:
  // A relation already open in the session is borrowed and left open. The destructor closes only a
  // table this object opened itself, which is what FOpened records.
  TTableUse(int16_t SessHdl, const std::string &Name) : FSessHdl(SessHdl) {
    FHandle = VlmSessFindRltnHdl(SessHdl, Name);
    if (FHandle <= 0) {
      // A failed open leaves its negative result in FHandle, and Result() passes that on.
      FHandle = VlmSessOpenTable(SessHdl, Name, "", 0, false, false);
      FOpened = FHandle > 0;
    }
  }
  ~TTableUse() {
    if (FOpened)
      (void)VlmSessCloseRelation(FSessHdl, FHandle);
  }
  TTableUse(const TTableUse &) = delete;
  TTableUse &operator=(const TTableUse &) = delete;

  // Gives 0 on success or the negative open result. A handle of 0 also gives 0, so callers fall
  // back to vrcInvalidRelationHandle when Relation() is null.
  int32_t Result() const { return FHandle > 0 ? 0 : FHandle; }
  TVlmRelation *Relation() const {
    // Looked up again from the session list on each call, so it is null when there is no local
    // session or the handle is not positive.
    TVlmLocalSession *s = TSessionList::Instance().FindLocal(FSessHdl);
    return s && FHandle > 0 ? s->Catalog().GetRelation(FHandle % 256) : nullptr;
  }

private:
  int16_t FSessHdl;
  int32_t FHandle = 0;
  bool FOpened = false;
};

} // namespace

// Examples: Name comes back as it is; order matches the keyword ORDER once raised, so it is
// quoted; "my col" is not one word, so it is quoted too. Double quotes inside the name are
// doubled.
std::string VlmSqlName(const std::string &Name) {
  const std::string upper = Upper(Name);
  if (IsPlainWord(Name) && std::find(kKeywords.begin(), kKeywords.end(), upper) == kKeywords.end())
    return Name;
  std::string s = "\"";
  for (char c : Name) {
    if (c == '"')
      s += '"';
    s += c;
  }
  return s + "\"";
}

// Makes one pass over the data file system for each extension. Without a local session or file
// system the list is empty.
std::vector<std::string> VlmListTables(int16_t SessHdl) {
  std::vector<std::string> names;
  TVlmLocalSession *s = TSessionList::Instance().FindLocal(SessHdl);
  TLxFileSystem *fs = s ? s->Services().DataFileSystem() : nullptr;
  if (!fs)
    return names;
  for (const char *ext : {".vlmt", ".dat"}) {
    TLxFindFileRec rec;
    for (bool ok = fs->FindFirstFile(std::string("*") + ext, 0, rec); ok; ok = fs->FindNextFile(rec)) {
      const std::string &n = rec.Name;
      const size_t len = std::string_view(ext).size();
      // The suffix is checked again here and must leave a non-empty stem, so a file named just
      // ".dat" is skipped, and so are directories.
      if ((rec.Attr & lfaDirectory) == 0 && n.size() > len && SameName(n.substr(n.size() - len), ext))
        names.push_back(n.substr(0, n.size() - len));
    }
    fs->FindFileClose(rec);
  }
  // Names that are equal once raised to upper case are ordered by their exact bytes, so "ABC"
  // comes before "abc" and the order is fixed.
  std::sort(names.begin(), names.end(), [](const std::string &A, const std::string &B) {
    const std::string a = Upper(A), b = Upper(B);
    return a != b ? a < b : A < B;
  });
  return names;
}

// Returns the open error, or vrcInvalidRelationHandle when the handle gave no relation. If
// VlmDescribeIndexes fails, its result is returned after Ddl already holds the CREATE TABLE text.
int32_t VlmDescribeTable(int16_t SessHdl, const std::string &Table, std::string &Ddl) {
  TTableUse use(SessHdl, Table);
  TVlmRelation *rel = use.Relation();
  if (!rel)
    return use.Result() < 0 ? use.Result() : vrcInvalidRelationHandle;
  auto *base = dynamic_cast<TVlmBaseTable *>(rel);
  // nextId stays 0 when the relation is not a base table or has no RecordId column, and TypeText
  // then leaves the number out.
  const int32_t nextId = base && base->HasRecordId() ? base->ReadNextRecordId() : 0;

  std::string head = "CREATE TABLE " + VlmSqlName(rel->StdName().empty() ? Table : rel->StdName());
  if (base && !base->CollationName().empty())
    head += " COLLATE " + VlmSqlName(base->CollationName());
  // A table at the newest level gets no LEVEL clause.
  if (rel->Level() != kVlmNewestLevel)
    head += " LEVEL " + std::to_string(rel->Level());

  std::vector<std::string> elements;
  for (int f = 1; f <= rel->ColumnCount(); ++f) {
    const TVlmColumnDef &col = rel->GetColumnDef(f);
    std::string line = VlmSqlName(col.Name) + " " + TypeText(col, nextId);
    // NOT NULL is left off RecordId columns and off types that cannot be nullable at the
    // relation's level. A calculation that follows is written as DEFAULT when bit 1 of FPurposes
    // is set, and as SET otherwise.
    if (!col.IsNullable() && col.ColumnType() != ctRecordId &&
        TVlmDataType::MayBeNullable(col.ColumnType(), rel->Level()))
      line += " NOT NULL";
    // a constant default (option 0x02) is kept as the value's text: written
    // as a string literal, which the column's type converts
    if (col.FCalculation && !col.FCalculation->Source().empty())
      line +=
          std::string((col.FCalculation->FPurposes & 1) != 0 ? " DEFAULT " : " SET ") +
          ((col.Options & 0x02) != 0 ? SqlString(col.FCalculation->Source()) : col.FCalculation->Source());
    elements.push_back(line);
  }
  // names the engine gives ("sys_Primary", "sys_Unique1") are not written
  auto constraint = [](const std::string &Name) {
    // Example: a key named sys_Primary, or one with no name, gets no prefix; a key named pk_orders
    // gets "CONSTRAINT pk_orders " before it.
    return Name.empty() || SameName(Name.substr(0, 4), "sys_") ? std::string()
                                                               : "CONSTRAINT " + VlmSqlName(Name) + " ";
  };
  // Elements come in this order: columns, candidate keys, checks, foreign keys. Candidate keys are
  // read only from base tables.
  if (base)
    for (const TVlmCandidateKeyDef &k : base->KeyDefs())
      elements.push_back(constraint(k.Name) + (k.FIsPrimary ? "PRIMARY KEY (" : "UNIQUE (") +
                         NameList(k.FColumnNames) + ")");
  for (int32_t i = 0; i < rel->ConstraintCount(); ++i) {
    const TVlmCheckDef &c = rel->GetConstraint(i);
    elements.push_back(constraint(c.Name) + "CHECK (" + c.FCondition + ")");
  }
  for (int32_t i = 0; i < rel->IntegrityRuleCount(); ++i) {
    const TVlmForeignKeyDef &k = rel->GetIntegrityRule(i);
    std::string line = constraint(k.Name) + "FOREIGN KEY (" + NameList(k.ColumnNames) + ") REFERENCES " +
                       VlmSqlName(k.ParentTable);
    // Parent columns are written only when they are given. Both actions are always written, NO
    // ACTION included.
    if (!k.ParentColumnNames.empty())
      line += " (" + NameList(k.ParentColumnNames) + ")";
    line += " ON DELETE " + ActionText(k.DeleteAction) + " ON UPDATE " + ActionText(k.UpdateAction);
    elements.push_back(line);
  }

  // Example: elements "a INTEGER" and "b BOOLEAN" give "CREATE TABLE T (\n  a INTEGER,\n  b
  // BOOLEAN\n);\n". Only the last element has no comma.
  Ddl = head + " (\n";
  for (size_t i = 0; i < elements.size(); ++i)
    Ddl += "  " + elements[i] + (i + 1 < elements.size() ? ",\n" : "\n");
  Ddl += ");\n";

  std::vector<TIndexDescription> indexes;
  if (int32_t r = VlmDescribeIndexes(SessHdl, Table, indexes); r < 0)
    return r;
  // a named candidate key has an index of its own name: made with the key
  auto keyIndex = [&](const std::string &Name) {
    return base && std::any_of(base->KeyDefs().begin(), base->KeyDefs().end(),
                               [&](const TVlmCandidateKeyDef &K) { return SameName(K.Name, Name); });
  };
  // Temporary, link and constraint indexes, and user indexes made by a named key, are left out.
  for (const auto &ix : indexes)
    if (ix.Kind == "user" && !keyIndex(ix.Name))
      Ddl += std::string("CREATE ") + (ix.Unique ? "UNIQUE " : "") + "INDEX " + VlmSqlName(ix.Name) + " ON " +
             VlmSqlName(rel->StdName().empty() ? Table : rel->StdName()) + " (" + ix.SqlColumns + ");\n";
  return 0;
}

int32_t VlmDescribeIndexes(int16_t SessHdl, const std::string &Table,
                           std::vector<TIndexDescription> &Indexes) {
  // The list is cleared first, so the caller gets an empty list when the open fails.
  Indexes.clear();
  TTableUse use(SessHdl, Table);
  TVlmRelation *rel = use.Relation();
  if (!rel)
    return use.Result() < 0 ? use.Result() : vrcInvalidRelationHandle;
  // Index numbers run from FirstIndexNo to LastIndexNo inclusive; numbers that have no index file
  // are skipped.
  for (int i = rel->FirstIndexNo(); i <= rel->LastIndexNo(); ++i) {
    TVlmIndexFile *index = rel->GetIndexFile(i);
    if (!index)
      continue;
    TIndexDescription d;
    d.Name = index->Name();
    d.Kind = KindText(index->Kind());
    d.Unique = index->MustBeUnique();
    // When the specification cannot be read, the readable expression is left empty.
    if (rel->GetIndexSpecification(i, d.Expression) < 0)
      d.Expression.clear();
    const TVlmSortDef *def = index->HasIndexDef() ? &index->IndexDef() : nullptr;
    // A missing, calculated or empty sort definition is written as the expression in a string
    // literal; an empty expression gives ''.
    if (!def || def->IsCalculated || def->Items.empty()) {
      d.SqlColumns = SqlString(d.Expression);
    } else {
      for (const TVlmSortDef::TItem &item : def->Items) {
        // A column number outside 1..ColumnCount is written as the bare number. Example: items for
        // column 2 named Name and for column 3 named City with the descending flag give "Name,
        // City DESC".
        const bool named = item.ColumnNo >= 1 && item.ColumnNo <= rel->ColumnCount();
        d.SqlColumns +=
            (d.SqlColumns.empty() ? "" : ", ") +
            (named ? VlmSqlName(rel->GetFieldName(item.ColumnNo)) : std::to_string(item.ColumnNo)) +
            ((item.Flags & kVlmSortItemDescending) != 0 ? " DESC" : "");
      }
    }
    Indexes.push_back(std::move(d));
  }
  return 0;
}
