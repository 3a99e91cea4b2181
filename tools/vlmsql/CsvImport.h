// CsvImport: the shell's .import — loads a CSV file (CsvReader.h) into a
// table of the open database, in one transaction.
//   - The first record names the columns. Into an existing table the names
//     must be its columns (any order, case ignored; columns not named get
//     no value). A table that does not exist is created with a wide-string
//     column per name, WIDESTRING(n) with n the longest value of the
//     column in the file (at least 1), a wide memo for a column with a
//     value over kImportMaxWideLength characters.
//   - A value goes in through the column's text conversion; an empty field
//     that is not quoted is NULL.
//   - The first bad record (malformed CSV, wrong field count, text that is
//     not UTF-8, a value the column refuses or that is longer than the
//     column, a duplicate key) cancels the transaction: the table stays as
//     it was (a table the import created is deleted again) and the error
//     names the record's line: "line N: reason".
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

constexpr uint32_t kImportMaxWideLength = 1000;
// Progress is reported every this many rows.
constexpr int64_t kImportProgressRows = 10000;

// A failed import: the message is the text to report ("line N: ..." when it
// concerns a record of the file).
class EImportError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TImportOptions {
  // Writes "\rimported N rows" to Progress every kImportProgressRows rows
  // (and a line end when the import ends) when set.
  std::ostream *Progress = nullptr;
};

// Imports FileName into Table of session SessHdl: the number of rows
// imported. Raises EImportError with nothing of the import left behind.
int64_t VlmImportCsv(int16_t SessHdl, const std::string &FileName, const std::string &Table,
                     const TImportOptions &Options = {});
