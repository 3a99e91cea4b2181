// The number types of VlmData: the integer family (Int16 (2), Byte (4),
// Boolean (5), RecordId (9), Link (10), LongInt (16), Int64 (20)) and
// Float (3), with their ranges, arithmetic and text forms.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmData.h"

namespace {

// Width rank of an integer type for arithmetic; Boolean 0.
int IntegerRank(int16_t C) {
  // Ranks integer codes by width so a binary result can take the wider operand. Byte is 1, Int16
  // is 2, the 32-bit RecordId, Link and LongInt are 3, and Int64 is 4. Boolean and any other code
  // fall to 0, so Boolean never wins the comparison against a real integer.
  switch (C) {
  case ctByte:
    return 1;
  case ctInt16:
    return 2;
  case ctRecordId:
  case ctLink:
  case ctLongInt:
    return 3;
  case ctInt64:
    return 4;
  default:
    return 0;
  }
}

} // namespace

// ---------------------------------------------------------------- integers

uint32_t TVlmIntegerType::ValueSize() const {
  // Bytes the value takes in the image: Byte and Boolean 1, Int16 2, Int64 8. Every other code,
  // LongInt, RecordId and Link included, takes 4. SetInteger and GetInteger pick their store and
  // load width from this.
  switch (ColumnType()) {
  case ctByte:
  case ctBoolean:
    return 1;
  case ctInt16:
    return 2;
  case ctInt64:
    return 8;
  default:
    return 4;
  }
}

// RecordId and Link have no separate null byte even when nullable, so IsNull falls back to
// treating a stored 0 as null for them.
bool TVlmIntegerType::HasNullByte() const {
  return Nullable() && ColumnType() != ctRecordId && ColumnType() != ctLink;
}

// Any code not listed, Int64 among them, reports BigInt.
std::string TVlmIntegerType::SqlName() const {
  switch (ColumnType()) {
  case ctInt16:
    return "SmallInt";
  case ctByte:
    return "Byte";
  case ctBoolean:
    return "Boolean";
  case ctRecordId:
    return "RecordId";
  case ctLink:
    return "Link";
  case ctLongInt:
    return "Integer";
  default:
    return "BigInt";
  }
}

// Lower bound that SetInteger enforces. Byte, Boolean, RecordId and Link start at 0, so storing a
// negative number into them raises a range error.
int64_t TVlmIntegerType::MinValue() const {
  switch (ColumnType()) {
  case ctInt16:
    return -32768;
  case ctByte:
  case ctBoolean:
  case ctRecordId:
  case ctLink:
    return 0;
  case ctLongInt:
    return std::numeric_limits<int32_t>::min();
  default:
    return std::numeric_limits<int64_t>::min();
  }
}

// RecordId and Link share the 32-bit signed maximum with LongInt, while Boolean only reaches 1.
int64_t TVlmIntegerType::MaxValue() const {
  switch (ColumnType()) {
  case ctInt16:
    return 32767;
  case ctByte:
    return 255;
  case ctBoolean:
    return 1;
  case ctRecordId:
  case ctLink:
  case ctLongInt:
    return std::numeric_limits<int32_t>::max();
  default:
    return std::numeric_limits<int64_t>::max();
  }
}

void TVlmIntegerType::GetMaximum(TVlmDataValue &Value) const { SetInteger(Value, MaxValue()); }

// A nullable type at level 4 or above uses null as its minimum instead of the smallest number;
// lower levels get MinValue.
void TVlmIntegerType::GetMinimum(TVlmDataValue &Value) const {
  if (Nullable() && Level() >= 4)
    SetNull(Value);
  else
    SetInteger(Value, MinValue());
}

// A non-nullable type is never null. With a null byte, the flag in the image decides. Otherwise,
// for nullable RecordId or Link, the value 0 counts as null.
bool TVlmIntegerType::IsNull(const TVlmDataValue &Value) const {
  if (!Nullable())
    return false;
  if (HasNullByte())
    return NullByteClear(ImageOf(Value));
  return GetInteger(Value) == 0;
}

// Resets the image through PrepareInline without calling MarkAssigned, which is how SetInteger
// records that a value is present.
void TVlmIntegerType::SetNull(TVlmDataValue &Value) const {
  RequireNullable();
  PrepareInline(Value);
}

// A null source goes to SetNullOrDefault. Any other source is read as int64 and passed through
// SetInteger, so a value outside this type's range raises; for example, 300 from an Int16 into a
// Byte.
void TVlmIntegerType::Assign(TVlmDataValue &Value, const TVlmDataValue &Other,
                             const TVlmDataType *OtherType) const {
  if (OtherType->IsNull(Other))
    return SetNullOrDefault(Value, this);
  SetInteger(Value, OtherType->GetInteger(Other));
}

void TVlmIntegerType::SetInteger(TVlmDataValue &Value, int64_t V) const {
  // The range check comes before the image is prepared, so an out-of-range value leaves the target
  // untouched. For example, 70000 into Int16 raises with the bounds -32768 and 32767.
  if (V < MinValue() || V > MaxValue())
    RaiseRange(VlmIntToStr(V), VlmIntToStr(MinValue()), VlmIntToStr(MaxValue()));
  uint8_t *img = PrepareInline(Value);
  uint8_t *p = img + ValueOffset();
  switch (ValueSize()) {
  case 1:
    // The narrowing casts here are exact because the range check has already passed.
    p[0] = static_cast<uint8_t>(V);
    break;
  case 2:
    VlmStore<int16_t>(p, static_cast<int16_t>(V));
    break;
  case 4:
    VlmStore<int32_t>(p, static_cast<int32_t>(V));
    break;
  default:
    VlmStore<int64_t>(p, V);
  }
  // Marks the image as holding a value, which the null-byte test in IsNull reads.
  MarkAssigned(img);
}

// Reads at the same width SetInteger wrote. A 1-byte value is read unsigned, so a stored Byte 200
// comes back as 200, not -56.
int64_t TVlmIntegerType::GetInteger(const TVlmDataValue &Value) const {
  const uint8_t *p = ImageOf(Value) + ValueOffset();
  switch (ValueSize()) {
  case 1:
    return p[0];
  case 2:
    return VlmLoad<int16_t>(p);
  case 4:
    return VlmLoad<int32_t>(p);
  default:
    return VlmLoad<int64_t>(p);
  }
}

double TVlmIntegerType::GetDouble(const TVlmDataValue &Value) const {
  return static_cast<double>(GetInteger(Value));
}

// Integers compare directly only with other integer types; any other type goes to the base
// CompareTo.
bool TVlmIntegerType::CanCompareTo(const TVlmDataType *OtherType) const { return OtherType->IsIntegerType(); }

int TVlmIntegerType::CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue,
                               const TVlmDataType *OtherType, TStrCmpOptions) const {
  if (!OtherType->IsIntegerType())
    return TVlmDataType::CompareTo(Value, OtherValue, OtherType, 0);
  // A null on either side yields vcrNull instead of an ordering.
  if (IsNull(Value) || OtherType->IsNull(OtherValue))
    return vcrNull;
  int64_t a = GetInteger(Value), b = OtherType->GetInteger(OtherValue);
  return a < b ? vcrLess : a > b ? vcrGreater : vcrEqual;
}

bool TVlmIntegerType::CanConvertTo(const TVlmDataType *OtherType, bool Explicitly) const {
  // Integer-to-integer checks are delegated to the target's CanConvertFrom, so both directions use
  // one table.
  if (OtherType->IsIntegerType())
    return OtherType->CanConvertFrom(this, Explicitly);
  return TVlmDataType::CanConvertTo(OtherType, Explicitly);
}

bool TVlmIntegerType::CanConvertFrom(const TVlmDataType *OtherType, bool Explicitly) const {
  // Identity and the null type always convert. After the base rules, any integer converts
  // explicitly, while implicit conversion only widens. Byte accepts Boolean but not Int16; the
  // 32-bit kinds accept everything except Int64; Int64 accepts all.
  if (OtherType == this || OtherType->ColumnType() == ctNull)
    return true;
  if (TVlmDataType::CanConvertFrom(OtherType, Explicitly))
    return true;
  if (!OtherType->IsIntegerType())
    return false;
  if (Explicitly)
    return true;
  int16_t o = OtherType->ColumnType();
  switch (ColumnType()) {
  case ctInt16:
    return o == ctInt16 || o == ctByte || o == ctBoolean;
  case ctByte:
    return o == ctByte || o == ctBoolean;
  case ctBoolean:
    return o == ctBoolean;
  case ctRecordId:
  case ctLink:
  case ctLongInt:
    return o != ctInt64;
  default:
    return true;
  }
}

std::string TVlmIntegerType::ConvertToString(const TVlmDataValue &Value) const {
  if (IsNull(Value))
    return {};
  // Boolean prints as True or False, and any nonzero stored value prints True.
  if (ColumnType() == ctBoolean)
    return GetInteger(Value) ? "True" : "False";
  return VlmIntToStr(GetInteger(Value));
}

void TVlmIntegerType::ConvertFromString(TVlmDataValue &Value, std::string_view Str) const {
  // Empty text means null and goes through SetNull, so it needs a nullable type.
  if (Str.empty())
    return SetNull(Value);
  if (ColumnType() == ctBoolean) {
    // Compared without regard to case and accents.
    if (SameName(Str, "True"))
      return SetInteger(Value, 1);
    if (SameName(Str, "False"))
      return SetInteger(Value, 0);
    RaiseRange(std::string(Str), "False", "True");
  }
  int64_t v = 0;
  const char *b = Str.data(), *e = Str.data() + Str.size();
  // from_chars does not accept a leading plus sign, so one is skipped: "+42" parses as 42.
  if (b != e && *b == '+')
    ++b;
  auto [ptr, ec] = std::from_chars(b, e, v);
  // Rejects non-numeric text, trailing characters (for example "42 ", where ptr stops before the
  // end) and values beyond int64. The column's own range is then checked by SetInteger.
  if (ec != std::errc() || ptr != e)
    throw EConvertError("'" + std::string(Str) + "' is not a valid integer value");
  SetInteger(Value, v);
}

// Negating Boolean is undefined. Byte widens to Int16, and RecordId and Link widen to LongInt,
// because their minimum of 0 would reject every negative result. Not and increment keep the type.
const TVlmDataType *TVlmIntegerType::GetResultDataType(TVlmDataUnaryOperator Op) const {
  switch (Op) {
  case duoMinus:
    if (ColumnType() == ctBoolean)
      return nullptr;
    if (ColumnType() == ctByte)
      return GetDataType(ctInt16, Nullable(), Level());
    if (ColumnType() == ctRecordId || ColumnType() == ctLink)
      return GetDataType(ctLongInt, Nullable(), Level());
    return this;
  case duoNot:
  case duoInc:
    return this;
  default:
    return nullptr;
  }
}

const TVlmDataType *TVlmIntegerType::GetResultDataTypeWith(TVlmDataBinaryOperator Op,
                                                           const TVlmDataType *DataType1,
                                                           const TVlmDataType *DataType2) const {
  // Both operands must be integers. Mixing Boolean with a number yields nullptr. The result is
  // nullable when either side is, and it takes the left operand's level.
  if (!DataType1->IsIntegerType() || !DataType2->IsIntegerType())
    return nullptr;
  int16_t c1 = DataType1->ColumnType(), c2 = DataType2->ColumnType();
  bool nullable = DataType1->Nullable() || DataType2->Nullable();
  int16_t level = DataType1->Level();
  if ((c1 == ctBoolean) != (c2 == ctBoolean))
    return nullptr;
  // Picks the wider operand by rank; on a tie the left code wins.
  int16_t wide = IntegerRank(c1) >= IntegerRank(c2) ? c1 : c2;
  int rank = IntegerRank(wide);
  int16_t result;
  switch (Op) {
  case dboPlus:
  case dboMinus:
    if (wide == ctBoolean)
      return nullptr;
    // Plus and minus widen one step so the result usually fits. Byte gives Int16, Int16 gives
    // LongInt, and the 32-bit kinds and Int64 give Int64, where CalculateWith still checks the
    // exact value.
    result = rank == 1 ? int16_t{ctInt16} : rank == 2 ? int16_t{ctLongInt} : int16_t{ctInt64};
    break;
  case dboMultiply:
    if (wide == ctBoolean)
      return nullptr;
    // Multiplication of ranks up to 2 goes to LongInt, since 32767 * 32767 already needs 30 bits.
    result = rank <= 2 ? int16_t{ctLongInt} : int16_t{ctInt64};
    break;
  case dboDivide:
    if (wide == ctBoolean)
      return nullptr;
    // Division of integers always yields Float, created with parameter 2 and the left operand's
    // level.
    return GetFloatType(ctFloat, nullable, 2, level);
  default:
    // Div, mod and the bitwise operators keep the wider type, except that RecordId and Link become
    // LongInt. Boolean operands are allowed here except for div and mod.
    result = (wide == ctRecordId || wide == ctLink) ? int16_t{ctLongInt} : wide;
    if (wide == ctBoolean && (Op == dboDiv || Op == dboMod))
      return nullptr;
  }
  return GetDataType(result, nullable, level);
}

namespace {

// Formats the exact 128-bit value as decimal by repeated division by 10, then raises a range error
// with the result type's SQL name and bounds. A non-integer result type shows the int64 limits.
[[noreturn]] void RaiseOverflow(const TVlmDataType *ResultType, __int128 V) {
  // The exact value, written without a 128-bit formatter.
  bool neg = V < 0;
  // V comes from int64 operands, so its 128-bit negation cannot overflow.
  unsigned __int128 u = neg ? static_cast<unsigned __int128>(-V) : static_cast<unsigned __int128>(V);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u);
  if (neg)
    digits.insert(digits.begin(), '-');
  const auto *it = dynamic_cast<const TVlmIntegerType *>(ResultType);
  RaiseEngineError(vecRangeExceeded,
                   TVlmArgs{digits, ResultType->SqlName(), VlmIntToStr(it ? it->MinValue() : INT64_MIN),
                            VlmIntToStr(it ? it->MaxValue() : INT64_MAX)});
}

[[noreturn]] void RaiseDivisionByZero() { RaiseEngineError(vecDivisionByZero, std::string()); }

} // namespace

void TVlmIntegerType::CalculateWith(TVlmDataBinaryOperator Op, const TVlmDataValue &Value1,
                                    const TVlmDataValue &Value2, TVlmDataValue &Result,
                                    const TVlmDataType *DataType1, const TVlmDataType *DataType2,
                                    const TVlmDataType *ResultType) const {
  // Both operands are read as int64 and combined in 128 bits, so the exact result is known before
  // the range test. For example, INT64_MAX + 1 is held exactly and reported instead of wrapping.
  int64_t a = DataType1->GetInteger(Value1), b = DataType2->GetInteger(Value2);
  __int128 exact;
  switch (Op) {
  case dboPlus:
    exact = static_cast<__int128>(a) + b;
    break;
  case dboMinus:
    exact = static_cast<__int128>(a) - b;
    break;
  case dboMultiply:
    exact = static_cast<__int128>(a) * b;
    break;
  case dboDivide:
    if (b == 0)
      RaiseDivisionByZero();
    // Real division bypasses the integer range test and stores into the result type as a double: 7
    // / 2 gives 3.5.
    return ResultType->SetDouble(Result, static_cast<double>(a) / static_cast<double>(b));
  case dboDiv:
    if (b == 0)
      RaiseDivisionByZero();
    // Truncates toward zero: -7 div 2 is -3, and -7 mod 2 is -1. Working in 128 bits means
    // INT64_MIN div -1 produces 2^63, which then fails the range test instead of trapping.
    exact = static_cast<__int128>(a) / b;
    break;
  case dboMod:
    if (b == 0)
      RaiseDivisionByZero();
    exact = static_cast<__int128>(a) % b;
    break;
  case dboAnd:
    exact = a & b;
    break;
  default:
    // Every operator not listed above falls to bitwise or.
    exact = a | b;
  }
  const auto *rt = dynamic_cast<const TVlmIntegerType *>(ResultType);
  // The result is checked against the integer result type's own bounds. For example, Byte 200 +
  // Byte 100 gives 300, which fits the Int16 result.
  if (rt && (exact < rt->MinValue() || exact > rt->MaxValue()))
    RaiseOverflow(ResultType, exact);
  // A non-integer result type only needs the value to fit in int64.
  if (!rt && (exact < INT64_MIN || exact > INT64_MAX))
    RaiseOverflow(ResultType, exact);
  ResultType->SetInteger(Result, static_cast<int64_t>(exact));
}

void TVlmIntegerType::CalculateWith(TVlmDataUnaryOperator Op, TVlmDataValue &Value,
                                    const TVlmDataValue &ArgumentValue,
                                    const TVlmDataType *ArgumentType) const {
  // A null argument short-circuits to SetNullOrDefault before any arithmetic.
  if (ArgumentType->IsNull(ArgumentValue))
    return SetNullOrDefault(Value, this);
  int64_t a = ArgumentType->GetInteger(ArgumentValue);
  __int128 exact;
  switch (Op) {
  case duoMinus:
    exact = -static_cast<__int128>(a);
    break;
  case duoNot:
    // For Boolean, not flips between 0 and 1; for other types it is the bitwise complement,
    // range-checked like any other result.
    exact = ColumnType() == ctBoolean ? (a ? 0 : 1) : ~a;
    break;
  case duoInc:
    exact = static_cast<__int128>(a) + 1;
    break;
  default:
    // Other unary operators are left to the base type.
    return TVlmDataType::CalculateWith(Op, Value, ArgumentValue, ArgumentType);
  }
  // Checked against this type's bounds; for example, incrementing Int16 32767 gives 32768 and
  // raises.
  if (exact < MinValue() || exact > MaxValue())
    RaiseOverflow(this, exact);
  SetInteger(Value, static_cast<int64_t>(exact));
}

// ---------------------------------------------------------------- float

void TVlmFloatType::GetMaximum(TVlmDataValue &Value) const { SetDouble(Value, DBL_MAX); }
// Uses the same null-first minimum as integers for nullable types at level 4 or above.
void TVlmFloatType::GetMinimum(TVlmDataValue &Value) const {
  if (Nullable() && Level() >= 4)
    SetNull(Value);
  else
    SetDouble(Value, -DBL_MAX);
}

void TVlmFloatType::Assign(TVlmDataValue &Value, const TVlmDataValue &Other,
                           const TVlmDataType *OtherType) const {
  // Any non-null source is read through its GetDouble, so integers convert here.
  if (OtherType->IsNull(Other))
    return SetNullOrDefault(Value, this);
  SetDouble(Value, OtherType->GetDouble(Other));
}

void TVlmFloatType::SetInteger(TVlmDataValue &Value, int64_t V) const {
  // int64 values beyond 2^53 can lose low bits in this conversion.
  SetDouble(Value, static_cast<double>(V));
}

void TVlmFloatType::SetDouble(TVlmDataValue &Value, double V) const {
  uint8_t *img = PrepareInline(Value);
  VlmStore<double>(img + ValueOffset(), V);
  MarkAssigned(img);
}

double TVlmFloatType::GetDouble(const TVlmDataValue &Value) const {
  return VlmLoad<double>(ImageOf(Value) + ValueOffset());
}

bool TVlmFloatType::CanCompareTo(const TVlmDataType *OtherType) const {
  // Floats compare with the null type and any numeric type, integers included.
  return OtherType->ColumnType() == ctNull || OtherType->IsNumericType();
}

int TVlmFloatType::CompareTo(const TVlmDataValue &Value, const TVlmDataValue &OtherValue,
                             const TVlmDataType *OtherType, TStrCmpOptions) const {
  if (!CanCompareTo(OtherType))
    return TVlmDataType::CompareTo(Value, OtherValue, OtherType, 0);
  if (IsNull(Value) || OtherType->IsNull(OtherValue))
    return vcrNull;
  double a = GetDouble(Value), b = OtherType->GetDouble(OtherValue);
  // Uses relative tolerance: values are equal when the difference is within 1e-15 of the sum of
  // magnitudes, or both are near zero. For example, 0.1+0.2 against 0.3 differ by about 5.6e-17
  // over a sum of 0.6, so they compare equal.
  double sum = std::fabs(a) + std::fabs(b);
  if (sum <= 1e-15 || std::fabs(a - b) / sum <= 1e-15)
    return vcrEqual;
  return a < b ? vcrLess : vcrGreater;
}

bool TVlmFloatType::CanConvertFrom(const TVlmDataType *OtherType, bool Explicitly) const {
  // A float accepts any numeric source, in addition to the base rules.
  return TVlmDataType::CanConvertFrom(OtherType, Explicitly) || OtherType->IsNumericType();
}

std::string TVlmFloatType::ConvertToString(const TVlmDataValue &Value) const {
  if (IsNull(Value))
    return {};
  double v = GetDouble(Value);
  char buf[64];
  // Writes 15 significant digits in general format. If to_chars fails, the string stays empty.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  std::string s(buf, ec == std::errc() ? end : buf);
  // Exponents are written as "E20" / "E-5".
  size_t e = s.find('e');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    size_t first = exp.find_first_not_of("+-0");
    s = mant + "E" + (neg ? "-" : "") + (first == std::string::npos ? "0" : exp.substr(first));
  }
  return s;
}

// Empty text means null. A leading plus is skipped as for integers. Trailing text, out-of-range
// input such as 1e400, and parsed inf or nan all raise EConvertError.
void TVlmFloatType::ConvertFromString(TVlmDataValue &Value, std::string_view Str) const {
  if (Str.empty())
    return SetNull(Value);
  double v = 0;
  const char *b = Str.data(), *e = Str.data() + Str.size();
  if (b != e && *b == '+')
    ++b;
  auto [ptr, ec] = std::from_chars(b, e, v, std::chars_format::general);
  if (ec != std::errc() || ptr != e || !std::isfinite(v))
    throw EConvertError("Invalid double: \"" + std::string(Str) + "\"");
  SetDouble(Value, v);
}

const TVlmDataType *TVlmFloatType::GetResultDataType(TVlmDataUnaryOperator Op) const {
  // Only negation and increment are defined for floats.
  return Op == duoMinus || Op == duoInc ? this : nullptr;
}

const TVlmDataType *TVlmFloatType::GetResultDataTypeWith(TVlmDataBinaryOperator Op,
                                                         const TVlmDataType *DataType1,
                                                         const TVlmDataType *DataType2) const {
  // Operators ordered after dboDivide in the enum, non-numeric operands and Boolean operands yield
  // nullptr. Any accepted pair gives Float, nullable when either side is.
  if (Op > dboDivide || !DataType1->IsNumericType() || !DataType2->IsNumericType())
    return nullptr;
  if (DataType1->ColumnType() == ctBoolean || DataType2->ColumnType() == ctBoolean)
    return nullptr;
  return GetFloatType(ctFloat, DataType1->Nullable() || DataType2->Nullable(), 2, DataType1->Level());
}

void TVlmFloatType::CalculateWith(TVlmDataBinaryOperator Op, const TVlmDataValue &Value1,
                                  const TVlmDataValue &Value2, TVlmDataValue &Result,
                                  const TVlmDataType *DataType1, const TVlmDataType *DataType2,
                                  const TVlmDataType *ResultType) const {
  double a = DataType1->GetDouble(Value1), b = DataType2->GetDouble(Value2), r;
  switch (Op) {
  case dboPlus:
    r = a + b;
    break;
  case dboMinus:
    r = a - b;
    break;
  case dboMultiply:
    r = a * b;
    break;
  default:
    // Every operator other than plus, minus and multiply is treated as division here, and a zero
    // divisor raises.
    if (b == 0)
      RaiseDivisionByZero();
    r = a / b;
  }
  // An infinite or NaN result, such as 1e308 * 10, raises a range error with bounds ±1.7E308
  // instead of being stored.
  if (!std::isfinite(r))
    RaiseEngineError(vecRangeExceeded, TVlmArgs{"overflow", ResultType->SqlName(), "-1.7E308", "1.7E308"});
  ResultType->SetDouble(Result, r);
}

void TVlmFloatType::CalculateWith(TVlmDataUnaryOperator Op, TVlmDataValue &Value,
                                  const TVlmDataValue &ArgumentValue,
                                  const TVlmDataType *ArgumentType) const {
  if (ArgumentType->IsNull(ArgumentValue))
    return SetNullOrDefault(Value, this);
  double a = ArgumentType->GetDouble(ArgumentValue);
  // Negation and increment need no range check here; every other operator goes to the base class.
  if (Op == duoMinus)
    SetDouble(Value, -a);
  else if (Op == duoInc)
    SetDouble(Value, a + 1);
  else
    TVlmDataType::CalculateWith(Op, Value, ArgumentValue, ArgumentType);
}
