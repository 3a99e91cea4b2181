// The SQL-logic case format (tests/sql/logic/README.md), read into blocks:
// one reader for every driver of such files (the flat statement functions in
// tests/sql, the vlmsql shell in tests/tools). In short, blocks separated by
// blank lines:
//
//   statement ok | statement error CODE | statement count N
//   SQL...
//
//   query TYPES [nosort|rowsort]
//   SQL...
//   ----
//   expected rows
//
//   query TYPES rows N
//   SQL... (gives N rows, not listed)
//
//   table NAME [COLLATE c] (column TYPE, ...)
//   rows of the new table, values separated by a tab
//
// "database NAME" picks the database of the blocks after it; each driver
// names the databases it knows.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct TLogicBlock {
  enum TKind { lbStatementOk, lbStatementError, lbStatementCount, lbQuery, lbTable };
  TKind Kind = lbStatementOk;
  int Line = 0;                  // of the block's first line
  std::string Database;          // the database named last by "database" above the block
  long long RowCount = -1;       // lbQuery with "rows N": N, the rows not listed
  std::string Sql;               // statement or query text; the table's column list
  std::string TableName;         // lbTable
  long long Expected = 0;        // error code (lbStatementError) or row count
  std::string Types;             // lbQuery: one letter per column
  bool RowSort = false;          // lbQuery
  std::vector<std::string> Rows; // lbQuery: expected; lbTable: the rows
  std::string KnownFault;        // non-empty: skipped
};

struct TLogicFile {
  std::string Name;
  bool SingleFile = false; // "database single-file"
  std::vector<TLogicBlock> Blocks;
  std::vector<std::string> Problems; // format errors with their lines
};

inline std::vector<std::string> SplitWords(const std::string &Line) {
  std::istringstream in(Line);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

// Reads Dir/Name. Databases: the names "database" may give (the first is the
// default of a file that names none).
inline TLogicFile LoadLogicFile(const std::string &Dir, const std::string &Name,
                                const std::vector<std::string> &Databases) {
  TLogicFile file;
  file.Name = Name;
  std::ifstream in(Dir + "/" + Name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  std::string fault;
  bool onlySqlite = false;
  std::string database = Databases.empty() ? std::string() : Databases.front();
  auto problem = [&](size_t At, const std::string &What) {
    file.Problems.push_back(Name + ":" + std::to_string(At + 1) + ": " + What);
  };
  for (size_t i = 0; i < lines.size();) {
    const std::string &line = lines[i];
    if (line.empty()) {
      fault.clear();
      onlySqlite = false;
      ++i;
      continue;
    }
    if (line[0] == '#') {
      const std::string mark = "# known fault:";
      if (line.rfind(mark, 0) == 0)
        fault = line.substr(mark.size());
      ++i;
      continue;
    }
    const std::vector<std::string> words = SplitWords(line);
    if (words[0] == "onlyif" || words[0] == "skipif") {
      if (words.size() != 2 || words[1] != "sqlite")
        problem(i, "only \"onlyif sqlite\" and \"skipif sqlite\" are known");
      onlySqlite = words[0] == "onlyif";
      ++i;
      continue;
    }
    if (words[0] == "database") {
      if (words.size() == 2 && std::find(Databases.begin(), Databases.end(), words[1]) != Databases.end())
        database = words[1];
      else {
        std::string known;
        for (const std::string &d : Databases)
          known += (known.empty() ? "\"database " : " or \"database ") + d + "\"";
        problem(i, known);
      }
      file.SingleFile = database == "single-file";
      ++i;
      continue;
    }
    TLogicBlock b;
    b.Line = static_cast<int>(i + 1);
    b.Database = database;
    b.KnownFault = fault;
    const size_t head = i++;
    // the block's body: up to the blank line (a query's "----" splits it)
    std::vector<std::string> body;
    for (; i < lines.size() && !lines[i].empty(); ++i)
      body.push_back(lines[i]);
    auto joinSql = [](const std::vector<std::string> &L, size_t From, size_t To) {
      std::string s;
      for (size_t k = From; k < To; ++k)
        s += (s.empty() ? "" : "\n") + L[k];
      return s;
    };
    if (words[0] == "statement" && words.size() >= 2) {
      if (words[1] == "ok" && words.size() == 2)
        b.Kind = TLogicBlock::lbStatementOk;
      else if ((words[1] == "error" || words[1] == "count") && words.size() == 3) {
        b.Kind = words[1] == "error" ? TLogicBlock::lbStatementError : TLogicBlock::lbStatementCount;
        b.Expected = std::atoll(words[2].c_str());
      } else
        problem(head, "\"statement ok\", \"statement error CODE\" or \"statement count N\"");
      b.Sql = joinSql(body, 0, body.size());
    } else if (words[0] == "query" && words.size() == 4 && words[2] == "rows") {
      // only the number of rows: the SQL is the whole body
      b.Kind = TLogicBlock::lbQuery;
      b.Types = words[1];
      b.RowCount = std::atoll(words[3].c_str());
      b.Sql = joinSql(body, 0, body.size());
    } else if (words[0] == "query" && words.size() >= 2 && words.size() <= 3) {
      b.Kind = TLogicBlock::lbQuery;
      b.Types = words[1];
      if (words.size() == 3) {
        if (words[2] != "rowsort" && words[2] != "nosort")
          problem(head, "the sort mode is \"nosort\", \"rowsort\" or \"rows N\"");
        b.RowSort = words[2] == "rowsort";
      }
      const auto sep = std::find(body.begin(), body.end(), "----");
      if (sep == body.end())
        problem(head, "a query needs \"----\" before its rows");
      const size_t at = static_cast<size_t>(sep - body.begin());
      b.Sql = joinSql(body, 0, at);
      if (sep != body.end())
        b.Rows.assign(sep + 1, body.end());
    } else if (words[0] == "table" && words.size() >= 3) {
      b.Kind = TLogicBlock::lbTable;
      b.TableName = words[1];
      const size_t name = line.find(words[1], line.find("table") + 5);
      b.Sql = line.substr(name + words[1].size());
      b.Rows = body;
    } else {
      problem(head, "unknown block \"" + line + "\"");
      continue;
    }
    if (b.Sql.empty() && b.Kind != TLogicBlock::lbTable)
      problem(head, "the block has no SQL text");
    if (!onlySqlite)
      file.Blocks.push_back(std::move(b));
    fault.clear();
    onlySqlite = false;
  }
  return file;
}

// The names of the "*.test" files of Dir, sorted.
inline std::vector<std::string> LogicFiles(const std::string &Dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(Dir, ec))
    if (e.path().extension() == ".test")
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
