// VlmQuery: TVlmQuery, the dataset whose table handle is the result of an
// SQL statement, and the string list that holds its text.
//
// Life of a statement: Prepare (explicit, or implicit inside Open) creates
// and prepares an engine statement; Open executes it and takes a table
// handle on its result; a statement prepared implicitly is released as soon
// as that handle exists (the handle keeps the result alive). Changing SQL
// closes and unprepares the query and parses its parameters again.
//
// Parameters (":name" outside literals, "::" being a colon) are sent as
// texts: integers and strings as they are; floating-point values in plain
// decimal notation with "."; booleans "true" / "false"; dates
// "dd.mm.yyyy", times "hh:nn:ss.zzz", date-times "d.m.yyyy_hh:nn:ss.zzz".
//
// Thread-safety: a query is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "components/VlmDataSet.h"

// Lines of text; Text() joins them with line breaks. OnChange runs after
// every change.
class TStrings {
public:
  void Clear();
  void Add(const std::string &Line);
  // Splits Value at CR LF, LF or CR.
  void SetText(const std::string &Value);
  std::string Text() const;
  int Count() const { return static_cast<int>(FLines.size()); }
  const std::string &operator[](int Index) const { return FLines.at(static_cast<size_t>(Index)); }
  std::function<void()> OnChange;

private:
  void Changed() const {
    if (OnChange)
      OnChange();
  }
  std::vector<std::string> FLines;
};

// The text of a parameter value as the statement takes it; false (Text
// untouched) for a value of no known type.
bool VlmParamText(const TParam &Param, std::u16string &Text, bool &IsNull);

// The component lives in the namespace of its unit: the statement layer's
// query command (VlmStatement.h) bears the same class name.
namespace VlmQuery {

class TVlmQuery : public TVlmDataSet {
public:
  TVlmQuery();
  ~TVlmQuery() override;

  TStrings &SQL() { return FSQL; }
  // The text handed to the engine and the text after parameter parsing.
  const std::string &SQLW() const { return FSQLW; }
  const std::string &Text() const { return FText; }

  TParams &Params() { return FParams; }
  TParam &ParamByName(const std::string &Name) { return FParams.ParamByName(Name); }
  bool ParamCheck = true;
  bool RequestLive = true;
  bool RequestStable = false;
  bool UniDirectional = false;
  bool Local() const { return true; }
  // A dataset whose current row gives parameter values (by column name).
  TDataSource *DataSource = nullptr;

  bool Prepared() const { return FPrepared; }
  void Prepare();
  void UnPrepare();
  // Runs a statement that returns no rows; RowsAffected is its count.
  void ExecSQL();
  int32_t RowsAffected() const { return FRowsAffected; }
  int16_t StmtHandle() const { return FStmtHandle; }
  // The cursor type the statement is prepared with: 0 static, 1 key set,
  // 2 live result.
  int16_t CursorType() const { return RequestLive ? (RequestStable ? 1 : 2) : 0; }

  std::string Version() const { return "6.1.13/8.1.2"; }
  void SetVersion(const std::string &) {}

protected:
  int16_t CreateHandle() override;
  void InternalClose() override;

private:
  void SQLChanged();
  void CopyMasterParams();
  void SendParams();
  // Executes the prepared statement: the result count; RowsAffected set.
  int32_t Execute();

  TStrings FSQL;
  std::string FSQLW;
  std::string FText;
  TParams FParams;
  bool FPrepared = false;
  int16_t FStmtHandle = 0;
  int32_t FRowsAffected = 0;
};

} // namespace VlmQuery
