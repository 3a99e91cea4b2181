// SchemaCommands: what the shell's catalog commands (.tables, .schema,
// .indexes) read from an open session.
//
// Tables are the data files of the database (NAME.vlmt, and NAME.dat of
// older levels) in the container's root or the database directory. A table
// that is not open in the session is opened read-only for the description
// and closed again.
//
// A table is described as the CREATE TABLE statement that would make it
// again, in the engine's SQL dialect: its collation and level (when not
// the newest) as table options, one line per column with its SQL type
// (VARCHAR(n), LONGVARCHAR, LONGVARBINARY, ...; an AUTOINC column with the
// number the table would give next), NOT NULL, DEFAULT or SET,
// then its candidate keys, check constraints and foreign keys; followed by
// one CREATE [UNIQUE] INDEX statement per user index. Names that the
// scanner would not read as one plain word are written as delimited names.
//
// Results: 0, or the negative flat result of opening the table (the engine
// error is then the session's last error).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TIndexDescription {
  std::string Name;
  std::string Kind; // "user", "temporary", "link", "constraint"
  bool Unique = false;
  std::string Expression; // the index expression, readable
  std::string SqlColumns; // its sort specifications as CREATE INDEX takes them
};

// The database's table names, sorted without regard to case.
std::vector<std::string> VlmListTables(int16_t SessHdl);
int32_t VlmDescribeTable(int16_t SessHdl, const std::string &Table, std::string &Ddl);
int32_t VlmDescribeIndexes(int16_t SessHdl, const std::string &Table,
                           std::vector<TIndexDescription> &Indexes);

// Name as the scanner reads it back: as it is when it is one plain word
// that is no keyword, else in double quotes (inner quotes doubled).
std::string VlmSqlName(const std::string &Name);
