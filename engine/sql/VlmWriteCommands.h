// VlmWriteCommands: the commands of a statement that write rows — INSERT
// (with VALUES or with a query), UPDATE and DELETE — over their syntax trees
// (TVlmSqlInsertCommand, TVlmSqlUpdateCommand, TVlmSqlDeleteCommand).
//
// Every write command opens its target table for writing through the
// catalog and holds one accessor on it ("WriteCommand_Base"); its
// expressions are prepared against a context holding that table (under its
// name) and the statement's parameters. Subqueries become query commands of
// their own (sub-commands): the source of INSERT ... SELECT, the
// "(" query ")" values of UPDATE SET, and the rows UPDATE and DELETE with
// WHERE act on (a "SELECT * FROM t WHERE ..." made from the command's
// condition), so that the rows to change are fixed before the first one
// changes.
//
// Execute returns the number of rows written (32-bit), or a negative
// result code with the engine error recorded as the session's last error:
//   INSERT   the failure of the append, an assignment or the post;
//   UPDATE   -31 a row cannot be edited, -25 a value cannot be assigned or
//            the row cannot be posted;
//   DELETE   -60 the table cannot be emptied or a row cannot be deleted.
// A command stops at its first failing row; rows written before stay
// written (a transaction of the session undoes them on rollback).
//
// INSERT without a column list fills the table's columns in column order,
// skipping the auto-numbered column and calculated columns: the table
// numbers and computes those itself.
//
// Thread-safety: a command belongs to its statement's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sql/VlmStatement.h"

class TVlmAccessor;

// The common part of INSERT, UPDATE and DELETE: the target table, its
// accessor, the context and the sub-commands.
class TVlmWriteCommand : public TVlmCommand {
public:
  using TVlmCommand::TVlmCommand;
  ~TVlmWriteCommand() override;

  void Setup() override;
  // Computes the sub-commands that do not depend on the row, then writes.
  // Engine errors are recorded and answered as their negated code.
  int32_t Execute() final;
  void Unprepare() override;
  void GetTouchedRelations(std::vector<int16_t> &ReadRelations,
                           std::vector<int16_t> &WriteRelations) override;

  // The accessor on the target table (null while unprepared).
  TVlmAccessor *Target() const { return FTarget.get(); }

protected:
  // The command's own set-up after the target is open.
  virtual void SetupWrite() = 0;
  virtual int32_t ExecuteWrite() = 0;
  // A query command over Tree, set up and initialised; with Outer it may
  // read the target's current row as outer references.
  TVlmQueryCommand &AddSubCommand(TVlmSqlQuery &Tree, TVlmCursorType CursorType, bool Outer);
  // The record numbers of the target's rows that a "SELECT * FROM t
  // WHERE ..." sub-command selected, ascending.
  std::vector<int32_t> SelectedRecords(TVlmQueryCommand &Selection);
  // Every record number of the target, ascending.
  std::vector<int32_t> AllRecords();
  // Column FieldNo of the target's work record := Value of Type. A value
  // the column cannot take is engine error 44 (recorded). 0 or the negated
  // recorded code.
  TVlmResult Assign(int FieldNo, const TVlmDataValue &Value, const TVlmDataType *Type);
  // Makes every scalar subquery of E (not those inside its subqueries) a
  // sub-command that may read the target's current row, and gives the
  // factor its type and its computation.
  void SetupScalarSubQueries(TVlmExpression &E);
  // The recorded error is kept; answers Result.
  int32_t Failed(int32_t Result);
  // A "SELECT * FROM <target> WHERE Condition" tree (the condition moved
  // over).
  std::unique_ptr<TVlmSqlQuery> SelectionTree(std::unique_ptr<TVlmSearchCondition> Condition);

  // Trees made once by the split and kept across preparations: the WHERE
  // condition as "SELECT * FROM t WHERE ..." (before the sub-commands that
  // read it, so that it goes after them).
  bool FSplitDone = false;
  std::unique_ptr<TVlmSqlQuery> FSelectionTree;
  int FTargetIndex = 0;
  std::unique_ptr<TVlmAccessor> FTarget;
  std::unique_ptr<TVscContext> FContext;
  TVscContextTable *FTargetEntry = nullptr;
  std::vector<std::unique_ptr<TVlmQueryCommand>> FSubCommands;
  // The scalar subqueries set up, to be cut off from their sub-commands
  // when the command is unprepared.
  std::vector<std::shared_ptr<TVlmScalarSubQuery>> FScalars;
  TVlmPrepareArgs PrepareArgs() const;
};

class TVlmInsertCommand : public TVlmWriteCommand {
public:
  using TVlmWriteCommand::TVlmWriteCommand;
  TVlmSqlInsertCommand &Insert() const { return static_cast<TVlmSqlInsertCommand &>(*FSqlCommand); }
  void Unprepare() override;

protected:
  void SetupWrite() override;
  int32_t ExecuteWrite() override;

private:
  int32_t ExecuteValues();
  int32_t ExecuteQuery();
  // The target column of each value (VALUES) or of each source column
  // (query), 1-based.
  std::vector<int> FColumns;
  TVlmQueryCommand *FSource = nullptr;
  // What the VALUES are prepared against: the parameters, no table.
  std::unique_ptr<TVscContext> FValuesContext;
};

class TVlmUpdateCommand : public TVlmWriteCommand {
public:
  using TVlmWriteCommand::TVlmWriteCommand;
  TVlmSqlUpdateCommand &Update() const { return static_cast<TVlmSqlUpdateCommand &>(*FSqlCommand); }
  void Split() override;
  void Unprepare() override;

protected:
  void SetupWrite() override;
  int32_t ExecuteWrite() override;

private:
  TVlmQueryCommand *FSelection = nullptr;
  std::vector<int> FColumns;
  // Per assignment: its subquery command, or null for an expression.
  std::vector<TVlmQueryCommand *> FValueQueries;
};

class TVlmDeleteCommand : public TVlmWriteCommand {
public:
  using TVlmWriteCommand::TVlmWriteCommand;
  TVlmSqlDeleteCommand &Delete() const { return static_cast<TVlmSqlDeleteCommand &>(*FSqlCommand); }
  void Split() override;
  void Unprepare() override;

protected:
  void SetupWrite() override;
  int32_t ExecuteWrite() override;

private:
  TVlmQueryCommand *FSelection = nullptr;
};

// The command for an INSERT, UPDATE or DELETE tree (taking it over), or
// null (SqlCommand untouched) for any other tree.
std::unique_ptr<TVlmCommand> VlmCreateWriteCommand(TVlmStatement &Statement,
                                                   std::unique_ptr<TVlmSqlCommand> &SqlCommand);
