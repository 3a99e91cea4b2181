// VlmInfoTables: the generated information tables of an unmanaged database.
// When a session opens one of eight reserved names ("sys_UserTables",
// "sys_UserColumns", "sys_UserTableConstraints", "sys_UserKeyColumns",
// "sys_UserCheckConstraints", "sys_UserReferentialConstraints",
// "sys_UserIndexes", "sys_UserIndexColumns") and no stored table of that
// name exists, the catalog builds a temporary level-6 table of the name's
// columns and fills it with one row per table, column, index, key column or
// constraint of the database's tables.
//
// Bytes on disk: none of its own. Each generated table is a temporary table
// of the catalog (reserved name + "_" + 8 letters, in the session's private
// directory or, without one, in the data file system); the catalog deletes
// its files once no statement or handle uses it.
//
// What the rows say where the columns cannot say it literally:
//  - "Key" of sys_UserTables never shows a table's key: it reads "********"
//    for a table whose file is protected by a key (any encryption method)
//    and "" for one that is not. The column carries option bit 0x10, which
//    marks a column holding a secret; nothing else reads the bit.
//  - "ExpressionType" of sys_UserColumns cannot be null: a column without a
//    calculation or default has 0 there (and "Expression" null).
//  - Full-text indexes give "IndexKind" 3 and "SortDirection" 0, which the
//    enumerations have no item for: 3 reads as the number 3, and 0 (the
//    empty value of an enumeration) reads as NULL. "UpdateRule" and
//    "DeleteRule" of an action other than no action or cascade read as
//    NULL for the same reason.
//  - The record-id index "sys_Inr" is listed once in sys_UserKeyColumns,
//    under its column.
//
// Reading a source table has no side effects: a table that is not open is
// opened without write rights, without its related or parent tables, and
// closed again; indexes are listed as registered, never opened or built.
// A source table that cannot be opened contributes no rows and leaves the
// session's last error as it was.
//
// Thread-safety: runs on the session's thread, like the catalog.
#pragma once

#include <string>

#include "engine/session/VlmCatalog.h"

// Builds and opens the generated information table Name (one of the eight
// reserved names, any case) in Catalog: the new relation's index, or the
// failure of creating the temporary table or of writing a row (the table
// is deleted again).
[[nodiscard]] TVlmResult VlmOpenInformationTable(TVlmCatalog &Catalog, const std::string &Name);
