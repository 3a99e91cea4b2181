// VlmTableCalculations: the calculated columns of a stored table
// (TVlmBaseTable::BerechneFormeln; the class is declared in VlmBaseTable.h).
// A calculated column's value is computed when a record is initialised (a
// default), appended or changed, per the column's purpose bits, and stored
// in the record like any other value; readers see no difference.
#include <cstring>
#include <vector>

#include "engine/tables/VlmBaseTable.h"
#include "platform/IcuText.h"

namespace {

// A column option: the column's source is a constant default in the
// column type's text form, not an expression.
constexpr uint32_t kOptionConstantDefault = 0x02;

} // namespace

// The columns are computed in column order; a column that reads a later
// one sees that column's value of the previous pass, so passes are repeated
// until one changes nothing (at most as many passes as there are columns).
// No table lock is taken here: the change operations call this under their
// own lock, and a record being initialised is not in the table yet.
TVlmResult TVlmBaseTable::BerechneFormeln(uint8_t *ARecordPtr, TVlmCalculationPurposes Purposes) {
  if ((FCalculationPurposes & Purposes) == 0)
    return 0;
  return Guard([&]() -> TVlmResult {
    std::vector<int> columns;
    for (int i = 1; i <= ColumnCount(); ++i) {
      const TVlmColumnDef &c = GetColumnDef(i);
      if (!c.FCalculation || (c.FCalculation->FPurposes & Purposes) == 0 || c.FCalculation->FSource.empty())
        continue;
      columns.push_back(i);
      if ((c.Options & kOptionConstantDefault) != 0)
        continue;
      IVlmRecordCalculation &calculation = PreparedCalculation(*c.FCalculation);
      if (!TVlmDataType::CanConvert(calculation.ResultType(), c.DataType, true))
        RaiseEngineError(vecTypeMismatch,
                         TVlmArgs{calculation.ResultType()->SqlName() + "->" + c.DataType->SqlName()});
    }
    const size_t size = static_cast<size_t>(RecordSize());
    std::vector<uint8_t> before(size);
    for (int pass = 0; pass < std::max(ColumnCount(), 1); ++pass) {
      std::memcpy(before.data(), ARecordPtr, size);
      for (int i : columns) {
        const TVlmColumnDef &c = GetColumnDef(i);
        if ((c.Options & kOptionConstantDefault) != 0) {
          VlmCheckRecorded(*FServices, SetAsStringW(ARecordPtr, i, IcuUtf8ToUtf16(c.FCalculation->FSource)));
          continue;
        }
        TVlmValueHolder value;
        if (!PreparedCalculation(*c.FCalculation).Calculate(ARecordPtr, c.DataType, *value) &&
            !c.IsNullable())
          RaiseEngineError(vecNullNotAllowed, TVlmArgs{c.Name});
        VlmCheckRecorded(*FServices, SetValue(ARecordPtr, i, *value, c.DataType));
      }
      bool changed = false;
      for (int i : columns) {
        const TVlmColumnDef &c = GetColumnDef(i);
        changed = changed || std::memcmp(before.data() + c.Position, ARecordPtr + c.Position, c.Size) != 0;
      }
      if (!changed)
        break;
    }
    return 0;
  });
}
