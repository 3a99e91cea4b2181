// VlmDefinitionCommands: the commands of a statement that change what the
// database holds rather than its rows: CREATE TABLE, CREATE [UNIQUE] INDEX,
// ALTER TABLE, DROP TABLE, DROP INDEX and UPDATE INDEX (common base
// TVlmDdlCommand). They turn the syntax tree of the parser into the
// arguments of the catalog's and the base table's operations (CreateTable,
// AlterTable, DeleteTable, CreateUserIndex, DeleteIndex, RegenIndex).
//
// Results of Execute: 0 on success (a definition command reports no row
// count), else a negative flat result code with the engine error recorded
// as the session's last error:
//   -14  CREATE TABLE failed (the creation's error recorded)
//   -50  CREATE INDEX on a table that cannot be opened (50, or the open's
//        own error when the table exists but does not open)
//   -16  DROP or UPDATE INDEX of an index the table lacks (36)
//   -60  another session has the table open for ALTER or DROP TABLE (103);
//        ALTER TABLE names a column (14) or a constraint (50) the table
//        lacks; an index could not be created, deleted or rebuilt (the
//        table's error recorded)
//   -1   ALTER, DROP TABLE or UPDATE INDEX on a name that is no table of
//        the database (88, or the open's own error)
//   otherwise the negative code of the catalog or the table (-175 while
//   another statement, handle or result of the session uses the table;
//   the table is then left as it was).
// The table is opened when the command runs, not while it is prepared, so
// one text may create a table and then index or alter it.
//
// While the session's transaction runs, every definition command fails
// with -60 (engine error 187): restructuring would lose the rows written
// in the transaction, and a rollback could not undo a created, altered or
// dropped table or index.
//
// Full-text indexes are not built by this engine: CREATE, DROP and UPDATE
// FULLTEXTINDEX fail while being prepared with engine error 187.
//
// A definition command reports no relation to the statement's locks: the
// catalog and the table take what they need themselves.
//
// Thread-safety: like its statement, used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "engine/sql/VlmStatement.h"

class TVlmBaseTable;

class TVlmDdlCommand : public TVlmCommand {
public:
  using TVlmCommand::TVlmCommand;
  // Refuses to run while the session's transaction runs (-60, engine
  // error 187), else Run.
  int32_t Execute() final;

protected:
  virtual int32_t Run() = 0;
  // The open base table named Name, opened for writing (rights 15, its
  // related tables too unless Related is false) when it is not open yet.
  // Null when there is none: engine error MissingCode with the name is
  // then recorded, unless the table exists and failed to open for another
  // reason (that error stays recorded).
  TVlmBaseTable *OpenBaseTable(const std::string &Name, bool Related, int16_t MissingCode);
  // 0 when no other session (of this process or another) has Table open;
  // else -60 with engine error 103 recorded. Deleting or restructuring a
  // table under another session would pull its files away from it (in a
  // directory database the files go while it still writes to them).
  int32_t RequireSoleUser(TVlmBaseTable &Table);
  // Records engine error Code with Args and answers Result.
  int32_t Fail(int32_t Result, int16_t Code, const TVlmArgs &Args);
};

// CREATE TABLE and CREATE [UNIQUE] INDEX.
class TVlmCreateCommand : public TVlmDdlCommand {
public:
  using TVlmDdlCommand::TVlmDdlCommand;
  void Setup() override;

protected:
  int32_t Run() override;

private:
  int32_t CreateTable(TVlmSqlCreateTableCommand &Command);
  int32_t CreateIndex(TVlmSqlCreateIndexCommand &Command);
};

class TVlmAlterTableCommand : public TVlmDdlCommand {
public:
  using TVlmDdlCommand::TVlmDdlCommand;
  void Setup() override {}

protected:
  int32_t Run() override;
};

// DROP TABLE and DROP INDEX.
class TVlmDropCommand : public TVlmDdlCommand {
public:
  using TVlmDdlCommand::TVlmDdlCommand;
  void Setup() override;

protected:
  int32_t Run() override;
};

// UPDATE INDEX t.name (rebuilds one index) and UPDATE INDEX t.* (all).
class TVlmUpdateIndexCommand : public TVlmDdlCommand {
public:
  using TVlmDdlCommand::TVlmDdlCommand;
  void Setup() override;

protected:
  int32_t Run() override;
};

// The definition command for Command, which it takes over; null (Command
// untouched) when Command is no definition command.
std::unique_ptr<TVlmCommand> VlmDefinitionCommand(TVlmStatement &Statement,
                                                  std::unique_ptr<TVlmSqlCommand> &Command);
