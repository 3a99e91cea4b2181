// The SQL functions (TSqlStdFunction and its CAST and CURRENTRECORDID
// forms) and the library functions (TVelscriptFunction): argument checks,
// result types, computation and the aggregate accumulators.
//
// Every function result is nullable except those of COUNT, CURRENT_DATE,
// CURRENT_TIME, CURRENT_TIMESTAMP, CURRENTRECORDID and NewGuid: a NULL
// argument makes any other call NULL, whatever the nullability of its
// first argument.
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>

#include "engine/sql/VlmDataFuncs.h"
#include "engine/sql/VlmExpressionSupport.h"
#include "engine/sql/VlmSqlCommand.h"
#include "engine/sql/VscContext.h"
#include "engine/tables/VlmRelation.h"
#include "platform/IcuText.h"

namespace {

constexpr int16_t kLevel = 6;
// The longest text a string function builds for an unbounded result type.
constexpr size_t kMaxBuiltText = 65535;

enum TArgKind : uint8_t { akAny, akNumber, akText, akDate, akTime, akTimeStamp };

bool IsNullType(const TVlmDataType *T) { return T->ColumnType() == ctNull; }

void RequireKind(const TVlmExpression &E, TArgKind Kind) {
  const TVlmDataType *t = E.FDataType;
  if (!t)
    RaiseEngineError(vecTypeUnknown, TVlmArgs{E.SqlText()});
  if (IsNullType(t))
    return;
  int16_t c = t->ColumnType();
  switch (Kind) {
  case akAny:
    return;
  case akNumber:
    if (!t->IsNumericType())
      VlmRaiseTypeMismatch(t, "DOUBLE");
    return;
  case akText:
    if (!t->IsStringType())
      VlmRaiseTypeMismatch(t, "String");
    return;
  case akDate:
    if (c != ctDate && c != ctDateTime)
      VlmRaiseTypeMismatch(t, "DATE");
    return;
  case akTime:
    if (c != ctTime && c != ctDateTime)
      VlmRaiseTypeMismatch(t, "TIME");
    return;
  case akTimeStamp:
    if (c != ctDate && c != ctTime && c != ctDateTime)
      VlmRaiseTypeMismatch(t, "TIMESTAMP");
    return;
  }
}

TArgKind KindOfColumnType(int16_t ColumnType) {
  switch (ColumnType) {
  case ctWideString:
  case ctString:
    return akText;
  case ctDate:
    return akDate;
  case ctTime:
    return akTime;
  case ctDateTime:
    return akTimeStamp;
  case ctFloat:
  case ctByte:
  case ctInt16:
  case ctLongInt:
  case ctInt64:
    return akNumber;
  default:
    return akAny;
  }
}

const TVlmDataType *TypeOf(int16_t ColumnType, bool Nullable = true, uint32_t Length = 0) {
  switch (ColumnType) {
  case ctString:
  case ctWideString:
    return TVlmDataType::GetStringType(ColumnType, Nullable, Length, "", kLevel);
  case ctDate:
    return TVlmDataType::GetDateTimeType(ctDate, Nullable, 0, kLevel);
  case ctTime:
  case ctDateTime:
    return TVlmDataType::GetDateTimeType(ColumnType, Nullable, 4, kLevel);
  default:
    return TVlmDataType::GetDataType(ColumnType, Nullable, kLevel);
  }
}

double AsDouble(const TVlmDataType *T, const TVlmDataValue &V) {
  return T->IsIntegerType() ? static_cast<double>(T->GetInteger(V)) : T->GetDouble(V);
}

int64_t AsInteger(const TVlmDataType *T, const TVlmDataValue &V, const TVlmExpressionTextFn &Text) {
  if (T->IsIntegerType())
    return T->GetInteger(V);
  double d = std::trunc(T->GetDouble(V));
  if (!(d >= -9.2e18 && d <= 9.2e18))
    RaiseEngineError(vecValueOutOfRange, TVlmArgs{Text()});
  return static_cast<int64_t>(d);
}

std::u16string AsText(const TVlmDataType *T, const TVlmDataValue &V) {
  if (T->IsStringType())
    return static_cast<const TVlmStringType *>(T)->GetText16(V);
  return IcuUtf8ToUtf16(T->ConvertToString(V));
}

TVlmTimeStamp AsTimeStamp(const TVlmDataType *T, const TVlmDataValue &V) {
  switch (T->ColumnType()) {
  case ctDate:
    return {T->GetDate(V), 0};
  case ctTime:
    return {kVlmMinPackedDate, static_cast<int32_t>(T->GetTime(V) / kVlmTicksPerMs)};
  default:
    return T->GetTimeStamp(V);
  }
}

// Monday = 1 .. Sunday = 7 (0001-01-01, day number 367, was a Monday).
int WeekDayOf(int32_t Packed) { return static_cast<int>((VlmDateToDayNumber(Packed) - 367) % 7) + 1; }

// The ISO week number: the week (Monday to Sunday) whose Thursday lies in
// the year counts from the year's first Thursday.
int IsoWeekOf(int32_t Packed) {
  int32_t day = VlmDateToDayNumber(Packed);
  int32_t thursday = day - (WeekDayOf(Packed) - 1) + 3;
  int y, m, d;
  VlmUnpackDate(VlmDayNumberToDate(thursday), y, m, d);
  return static_cast<int>((thursday - VlmDateToDayNumber(VlmPackDate(y, 1, 1))) / 7) + 1;
}

const char16_t *const kDayNames[] = {u"Monday", u"Tuesday",  u"Wednesday", u"Thursday",
                                     u"Friday", u"Saturday", u"Sunday"};

std::u16string Trimmed(std::u16string S, char16_t C, bool Leading, bool Trailing) {
  size_t b = 0, e = S.size();
  while (Leading && b < e && S[b] == C)
    ++b;
  while (Trailing && e > b && S[e - 1] == C)
    --e;
  return S.substr(b, e - b);
}

// The literal prefix of a LIKE pattern: up to the first wildcard that does
// not follow the escape character, escapes left out.
std::u16string LikePrefix(const std::u16string &Pattern, char16_t Escape) {
  std::u16string prefix;
  for (size_t i = 0; i < Pattern.size(); ++i) {
    char16_t c = Pattern[i];
    if (Escape != 0 && c == Escape && i + 1 < Pattern.size()) {
      prefix += Pattern[++i];
      continue;
    }
    if (c == u'%' || c == u'_')
      break;
    prefix += c;
  }
  return prefix;
}

size_t TextLimit(const TVlmDataType *T) {
  if (!T->IsStringType())
    return kMaxBuiltText;
  auto *s = static_cast<const TVlmStringType *>(T);
  return s->IsUnlimited() ? kMaxBuiltText : s->MaxLength();
}

std::u16string Ascii16(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

void RequireFinite(double D, const TVlmExpressionTextFn &Text) {
  if (!std::isfinite(D))
    RaiseEngineError(vecNoValue, TVlmArgs{Text()});
}

TVlmTimeStamp Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return {VlmPackDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
          static_cast<int32_t>(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + ms)};
}

std::mt19937_64 &RandomEngine() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

// The kind of string of T (a string type), long enough for what a call
// builds: a padded or replaced text cut to the argument's length would be
// wrong.
const TVlmDataType *GrownStringType(const TVlmDataType *T) {
  auto *s = static_cast<const TVlmStringType *>(T);
  if (s->IsUnlimited())
    return T;
  uint32_t max = s->ColumnType() == ctString ? kVlmMaxAnsiLength : kVlmMaxWideLength;
  return TVlmDataType::GetStringType(s->ColumnType(), true, max, s->CollationName(), s->Level());
}

bool HasAccumulator(TFunctionId Id) {
  return Id == sftMax || Id == sftMin || Id == sftAvg || Id == sftSum || Id == sftCount;
}

// The computed arguments of one call (none NULL) and the setters of its
// result.
class TCall {
public:
  TCall(TVlmFunction &AFunction, const std::vector<const TVlmDataValue *> &AValues)
      : FFunction(AFunction), FValues(AValues) {}
  const TVlmDataType *Type(size_t I) const { return FFunction.FArgumentList[static_cast<int>(I)]->FDataType; }
  // "" for a missing argument.
  std::u16string Text(size_t I) const { return I < FValues.size() ? AsText(Type(I), *FValues[I]) : std::u16string(); }
  int64_t Integer(size_t I, int64_t Default) const {
    return I < FValues.size() ? AsInteger(Type(I), *FValues[I], [this] { return FFunction.SqlText(); }) : Default;
  }
  double Number(size_t I) const { return AsDouble(Type(I), *FValues[I]); }
  TVlmTimeStamp Stamp(size_t I) const { return AsTimeStamp(Type(I), *FValues[I]); }
  // The longest text the result may take.
  size_t Limit() const { return TextLimit(FFunction.FResultType); }
  void SetText(const std::u16string &S) const { FFunction.FResultType->SetWideString(*FFunction.FValue, S); }
  void SetInteger(int64_t V) const { FFunction.FResultType->SetInteger(*FFunction.FValue, V); }
  // A result that is no number (NaN, infinite) is engine error 161.
  void SetFloat(double D) const {
    RequireFinite(D, [this] { return FFunction.SqlText(); });
    FFunction.FResultType->SetDouble(*FFunction.FValue, D);
  }

private:
  TVlmFunction &FFunction;
  const std::vector<const TVlmDataValue *> &FValues;
};

} // namespace

// ------------------------------------------------------------ base

void TVlmFunction::PrepareArguments(const TVlmPrepareArgs &Args) {
  for (TVlmExpression *a : FArgumentList)
    a->Prepare(Args);
}

bool TVlmFunction::ComputeArguments(std::vector<const TVlmDataValue *> &Values, TVlmRltnIdxSet *RelationSet) {
  Values.clear();
  for (TVlmExpression *a : FArgumentList) {
    const TVlmDataValue &v = a->Compute(RelationSet);
    if (a->FDataType->IsNull(v)) {
      TVlmDataType::SetNullOrDefault(*FValue, FResultType);
      return false;
    }
    Values.push_back(&v);
  }
  return true;
}

// ------------------------------------------------------------ SQL functions

bool TSqlStdFunction::IsAggregate() const {
  return HasAccumulator(FSqlFunction) || FSqlFunction == sftMaxN || FSqlFunction == sftMinN ||
         FSqlFunction == sftFirst || FSqlFunction == sftLast || FSqlFunction == sftPick;
}

void TSqlStdFunction::Prepare(const TVlmPrepareArgs &Args) {
  PrepareArguments(Args);
  auto arg = [&](int I) -> const TVlmExpression & { return *FArgumentList[I]; };
  auto kinds = [&](std::initializer_list<TArgKind> Kinds) {
    int i = 0;
    for (TArgKind k : Kinds)
      if (i < FArgumentList.Count())
        RequireKind(arg(i++), k);
  };
  for (TVlmExpression *a : FArgumentList)
    RequireKind(*a, akAny);
  auto firstType = [&] {
    const TVlmDataType *t = arg(0).FDataType;
    return IsNullType(t) ? TypeOf(ctWideString, true, kVlmMaxWideLength) : t->GetNullableType(true);
  };
  auto grownType = [&] { return GrownStringType(firstType()); };
  switch (FSqlFunction) {
  case sftMax:
  case sftMin:
  case sftMaxN:
  case sftMinN:
  case sftFirst:
  case sftLast:
  case sftPick:
    FResultType = arg(0).FDataType->GetNullableType(true);
    break;
  case sftAvg:
    kinds({akNumber});
    FResultType = TypeOf(ctFloat);
    break;
  case sftSum: {
    const TVlmDataType *t = arg(0).FDataType;
    if (t->IsIntegerType())
      FResultType = TypeOf(ctInt64);
    else if (t->ColumnType() == ctFloat || IsNullType(t))
      FResultType = TypeOf(ctFloat);
    else
      VlmRaiseTypeMismatch(t, "DOUBLE");
    break;
  }
  case sftCount:
    FResultType = TypeOf(ctLongInt, false);
    break;
  case sftExtractYear:
  case sftExtractMonth:
  case sftExtractDay:
  case sftExtractWeekDay:
  case sftExtractHour:
  case sftExtractMinute:
  case sftExtractSecond:
  case sftExtractMillisecond:
  case sftExtractWeek:
    kinds({akTimeStamp});
    FResultType = TypeOf(ctLongInt);
    break;
  case sftExtractWeekDayName:
    kinds({akTimeStamp});
    FResultType = TVlmDataType::GetStringType(ctWideString, true, 20, "English", kLevel);
    break;
  case sftSubString:
    kinds({akText, akNumber, akNumber});
    FResultType = firstType();
    break;
  case sftUpper:
  case sftLower:
  case sftTrimBoth:
  case sftTrimLeading:
  case sftTrimTrailing:
  case sftLikeLower:
  case sftLikeUpper:
    kinds({akText, akText});
    FResultType = firstType();
    break;
  case sftExchange:
    kinds({akText, akText, akText});
    FResultType = grownType();
    break;
  case sftFillStr:
    kinds({akText, akNumber, akText});
    FResultType = grownType();
    break;
  case sftChr:
    kinds({akNumber});
    FResultType = TypeOf(ctWideString, true, 1);
    break;
  case sftLen:
  case sftChar_Length:
    kinds({akText});
    FResultType = TypeOf(ctLongInt);
    break;
  case sftRandom:
    kinds({akNumber});
    FResultType = TypeOf(ctInt64);
    break;
  case sftStr:
    kinds({akAny, akNumber, akNumber, akText, akText, akText});
    FResultType = TypeOf(arg(0).FDataType->ColumnType() == ctEnum ? ctWideString : ctString, true, 40);
    break;
  case sftDigitStr:
    kinds({akNumber});
    FResultType = TypeOf(ctString, true, 255);
    break;
  case sftNTimes:
    kinds({akText, akNumber});
    FResultType = TypeOf(ctString, true, 255);
    break;
  case sftCurrent_Date:
    FResultType = TypeOf(ctDate, false);
    break;
  case sftCurrent_Time:
    FResultType = TypeOf(ctTime, false);
    break;
  case sftCurrent_Timestamp:
    FResultType = TypeOf(ctDateTime, false);
    break;
  case sftCeiling:
  case sftFloor:
  case sftLog:
  case sftRealVal:
  case sftAbs:
  case sftExp:
  case sftFrac:
  case sftInt:
  case sftSqrt:
    kinds({akNumber});
    FResultType = TypeOf(ctFloat);
    break;
  case sftRound:
    kinds({akNumber, akNumber});
    FResultType = TypeOf(ctFloat);
    break;
  default:
    RaiseEngineError(vecNotSupported, TVlmArgs{SqlText()});
  }
  ResetAggregation();
}

void TSqlStdFunction::ResetAggregation() {
  DoneValue(*FAccumulator);
  FAccumulatorSet = false;
  FSum = 0;
  FCount = 0;
}

void TSqlStdFunction::CalcAggregation() {
  if (!HasAccumulator(FSqlFunction))
    return;
  TVlmExpression &a = *FArgumentList[0];
  const TVlmDataValue &v = a.Compute(nullptr);
  const TVlmDataType *t = a.FDataType;
  if (t->IsNull(v))
    return;
  switch (FSqlFunction) {
  case sftCount:
    ++FCount;
    return;
  case sftAvg:
    FSum += AsDouble(t, v);
    ++FCount;
    return;
  case sftSum:
    if (FAccumulatorSet) {
      TVlmValueHolder sum;
      VlmGuardOverflow(
          [&] { TVlmDataType::Calculate(dboPlus, *FAccumulator, v, *sum, FResultType, t, FResultType); },
          [this] { return SqlText(); });
      VlmMoveValue(*FAccumulator, *sum);
      return;
    }
    break;
  default: {
    if (FAccumulatorSet) {
      int cmp = TVlmDataType::Compare(v, *FAccumulator, t, FResultType);
      bool better = FSqlFunction == sftMax ? cmp == vcrGreater : cmp == vcrLess;
      if (!better)
        return;
    }
    break;
  }
  }
  VlmConvertValue(v, t, *FAccumulator, FResultType);
  FAccumulatorSet = true;
}

const TVlmDataValue &TSqlStdFunction::Compute(TVlmRltnIdxSet *RelationSet) {
  switch (FSqlFunction) {
  case sftCount:
    FResultType->SetInteger(*FValue, FCount);
    return *FValue;
  case sftAvg:
    if (FCount == 0)
      FResultType->SetNull(*FValue);
    else
      FResultType->SetDouble(*FValue, FSum / static_cast<double>(FCount));
    return *FValue;
  case sftMax:
  case sftMin:
  case sftSum:
    if (!FAccumulatorSet)
      FResultType->SetNull(*FValue);
    else
      FResultType->CopyTo(*FAccumulator, *FValue);
    return *FValue;
  case sftMaxN:
  case sftMinN:
  case sftFirst:
  case sftLast:
  case sftPick: {
    TVlmExpression &a = *FArgumentList[0];
    const TVlmDataValue &v = a.Compute(RelationSet);
    if (a.FDataType->IsNull(v))
      FResultType->SetNull(*FValue);
    else
      VlmConvertValue(v, a.FDataType, *FValue, FResultType);
    return *FValue;
  }
  case sftCurrent_Date:
    FResultType->SetDate(*FValue, Now().Date);
    return *FValue;
  case sftCurrent_Time:
    FResultType->SetTime(*FValue, int64_t{Now().Time} * kVlmTicksPerMs);
    return *FValue;
  case sftCurrent_Timestamp:
    FResultType->SetTimeStamp(*FValue, Now());
    return *FValue;
  default:
    break;
  }
  std::vector<const TVlmDataValue *> values;
  if (ComputeArguments(values, RelationSet))
    ComputeScalar(values);
  return *FValue;
}

void TSqlStdFunction::ComputeScalar(const std::vector<const TVlmDataValue *> &Values) {
  TCall call(*this, Values);
  const size_t limit = call.Limit();
  switch (FSqlFunction) {
  case sftUpper:
  case sftLower: {
    TVlmValueHolder r;
    FResultType->CalculateWith(FSqlFunction == sftUpper ? duoStringUpper : duoStringLower, *r, *Values[0], call.Type(0));
    VlmMoveValue(*FValue, *r);
    return;
  }
  case sftSubString: {
    std::u16string s = call.Text(0);
    int64_t start = call.Integer(1, 1), length = call.Integer(2, -1);
    if (start < 1) {
      // The positions before the first character count against the length.
      // start < 1 <= length + 1 keeps length + start inside the range; the
      // "- 1" comes after the check, so the lowest start cannot overflow.
      if (length >= 0) {
        int64_t reach = length + start;
        length = reach > 1 ? reach - 1 : 0;
      }
      start = 1;
    }
    size_t from = static_cast<size_t>(std::min<int64_t>(start - 1, static_cast<int64_t>(s.size())));
    call.SetText(length < 0 ? s.substr(from) : s.substr(from, static_cast<size_t>(length)));
    return;
  }
  case sftTrimBoth:
  case sftTrimLeading:
  case sftTrimTrailing: {
    std::u16string chars = call.Text(1);
    char16_t c = chars.empty() ? u' ' : chars[0];
    call.SetText(Trimmed(call.Text(0), c, FSqlFunction != sftTrimTrailing, FSqlFunction != sftTrimLeading));
    return;
  }
  case sftExchange: {
    std::u16string s = call.Text(0), from = call.Text(1), to = call.Text(2), r;
    if (from.empty()) {
      call.SetText(s);
      return;
    }
    for (size_t p = 0;;) {
      size_t q = s.find(from, p);
      r += s.substr(p, q == std::u16string::npos ? std::u16string::npos : q - p);
      if (q == std::u16string::npos || r.size() > limit)
        break;
      r += to;
      p = q + from.size();
    }
    call.SetText(r.substr(0, std::min(r.size(), limit)));
    return;
  }
  case sftFillStr: {
    std::u16string s = call.Text(0), fill = call.Text(2);
    size_t want = static_cast<size_t>(std::clamp<int64_t>(call.Integer(1, 0), 0, static_cast<int64_t>(limit)));
    if (s.size() < want)
      s.append(want - s.size(), fill.empty() ? u' ' : fill[0]);
    call.SetText(s);
    return;
  }
  case sftLikeLower:
  case sftLikeUpper: {
    std::u16string escape = call.Text(1);
    std::u16string prefix = LikePrefix(call.Text(0), escape.empty() ? 0 : escape[0]);
    if (FSqlFunction == sftLikeUpper && prefix.size() < limit)
      prefix += u'\0';
    call.SetText(prefix);
    return;
  }
  case sftChr: {
    int64_t code = call.Integer(0, 0);
    if (code < 0 || code > 0xFFFF)
      RaiseEngineError(vecValueOutOfRange, TVlmArgs{SqlText()});
    call.SetText(std::u16string(1, static_cast<char16_t>(code)));
    return;
  }
  case sftLen:
  case sftChar_Length:
    call.SetInteger(static_cast<int64_t>(call.Text(0).size()));
    return;
  case sftRandom: {
    int64_t n = call.Integer(0, 0);
    call.SetInteger(n <= 0 ? 0 : std::uniform_int_distribution<int64_t>(0, n - 1)(RandomEngine()));
    return;
  }
  case sftStr: {
    // STR(value [, width [, digits]]): a number with that many decimals,
    // padded on the left to width; any other value as its text form.
    std::string s;
    const TVlmDataType *t = call.Type(0);
    int64_t digits = call.Integer(2, 0);
    if (t->IsNumericType() && !(t->IsIntegerType() && digits == 0)) {
      // A number whose fixed-point form does not fit the result (1e50 has 51
      // digits) takes the exponent form instead of being cut.
      const int places = static_cast<int>(std::clamp<int64_t>(digits, 0, 20));
      const double d = call.Number(0);
      auto format = [&](const char *Fmt) {
        int n = std::snprintf(nullptr, 0, Fmt, places, d);
        std::string r(static_cast<size_t>(std::max(n, 0)), '\0');
        std::snprintf(r.data(), r.size() + 1, Fmt, places, d);
        return r;
      };
      s = format("%.*f");
      if (s.size() > limit)
        s = format("%.*E");
    } else {
      s = t->ConvertToString(*Values[0]);
    }
    int64_t width = std::clamp<int64_t>(call.Integer(1, 0), 0, 40);
    if (static_cast<int64_t>(s.size()) < width)
      s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
    call.SetText(IcuUtf8ToUtf16(s));
    return;
  }
  case sftDigitStr: {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", std::trunc(call.Number(0)));
    call.SetText(Ascii16(buf));
    return;
  }
  case sftNTimes: {
    std::u16string s = call.Text(0), r;
    for (int64_t i = call.Integer(1, 0); i > 0 && !s.empty() && r.size() < limit; --i)
      r += s;
    call.SetText(r.substr(0, std::min(r.size(), limit)));
    return;
  }
  case sftCeiling:
    call.SetFloat(std::ceil(call.Number(0)));
    return;
  case sftFloor:
    call.SetFloat(std::floor(call.Number(0)));
    return;
  case sftLog:
    call.SetFloat(std::log(call.Number(0)));
    return;
  case sftRealVal:
    call.SetFloat(call.Number(0));
    return;
  case sftAbs:
    call.SetFloat(std::fabs(call.Number(0)));
    return;
  case sftExp:
    call.SetFloat(std::exp(call.Number(0)));
    return;
  case sftFrac: {
    double d = call.Number(0);
    call.SetFloat(d - std::trunc(d));
    return;
  }
  case sftInt:
    call.SetFloat(std::trunc(call.Number(0)));
    return;
  case sftSqrt:
    call.SetFloat(std::sqrt(call.Number(0)));
    return;
  case sftRound: {
    double scale = std::pow(10.0, static_cast<double>(std::clamp<int64_t>(call.Integer(1, 0), -300, 300)));
    call.SetFloat(std::round(call.Number(0) * scale) / scale);
    return;
  }
  default:
    break;
  }
  // The EXTRACT family.
  TVlmTimeStamp ts = AsTimeStamp(call.Type(0), *Values[0]);
  int y = 0, m = 0, d = 0;
  if (ts.Date != 0)
    VlmUnpackDate(ts.Date, y, m, d);
  int64_t part = 0;
  switch (FSqlFunction) {
  case sftExtractYear:
    part = y;
    break;
  case sftExtractMonth:
    part = m;
    break;
  case sftExtractDay:
    part = d;
    break;
  case sftExtractWeekDay:
    part = ts.Date ? WeekDayOf(ts.Date) : 0;
    break;
  case sftExtractWeek:
    part = ts.Date ? IsoWeekOf(ts.Date) : 0;
    break;
  case sftExtractHour:
    part = ts.Time / 3600000;
    break;
  case sftExtractMinute:
    part = ts.Time / 60000 % 60;
    break;
  case sftExtractSecond:
    part = ts.Time / 1000 % 60;
    break;
  case sftExtractMillisecond:
    part = ts.Time % 1000;
    break;
  case sftExtractWeekDayName:
    call.SetText(ts.Date ? kDayNames[WeekDayOf(ts.Date) - 1] : u"");
    return;
  default:
    RaiseEngineError(vecNotSupported, TVlmArgs{SqlText()});
  }
  call.SetInteger(part);
}

// ------------------------------------------------------------ CAST

void TSqlCastFunction::Prepare(const TVlmPrepareArgs &Args) {
  PrepareArguments(Args);
  RequireKind(*FArgumentList[0], akAny);
  const TVlmSqlColumnDefinition &def = *FTargetType;
  int16_t ct = GetVlmType(def.FSqlType);
  switch (ct) {
  case ctString:
  case ctWideString: {
    uint32_t max = ct == ctString ? kVlmMaxAnsiLength : kVlmMaxWideLength;
    uint32_t size = def.FSize > 0 ? std::min<uint32_t>(static_cast<uint32_t>(def.FSize), max) : max;
    FResultType = TVlmDataType::GetStringType(ct, true, size, def.FStringParam, kLevel);
    break;
  }
  case ctMemo:
  case ctWideMemo:
    FResultType = TVlmDataType::GetVariableType(
        TVlmDataType::GetStringType(ct, true, kVlmUnlimitedLength, def.FStringParam, kLevel));
    break;
  case ctEnum:
  case ctBlob:
  case ctLink:
  case ctRelation:
  case 255:
    RaiseEngineError(vecNotSupported, TVlmArgs{SqlText()});
  default:
    FResultType = TypeOf(ct);
  }
  const TVlmDataType *from = FArgumentList[0]->FDataType;
  if (!IsNullType(from) && !TVlmDataType::CanConvert(from, FResultType, true))
    VlmRaiseTypeMismatch(from, FResultType->SqlName());
}

const TVlmDataValue &TSqlCastFunction::Compute(TVlmRltnIdxSet *RelationSet) {
  TVlmExpression &a = *FArgumentList[0];
  const TVlmDataValue &v = a.Compute(RelationSet);
  TVlmValueHolder r;
  if (a.FDataType->IsNull(v))
    FResultType->SetNull(*r);
  else
    VlmGuardOverflow([&] { VlmConvertValue(v, a.FDataType, *r, FResultType); }, [this] { return SqlText(); });
  VlmMoveValue(*FValue, *r);
  return *FValue;
}

// ------------------------------------------------------------ CURRENTRECORDID

void TSqlCurrentRecordIdFunction::Prepare(const TVlmPrepareArgs &Args) {
  std::string name = FArgumentList[0]->ColumnName();
  FTable = Args.Context ? Args.Context->FindTable(name) : nullptr;
  if (!FTable)
    RaiseEngineError(vecTableNotFound, TVlmArgs{name});
  FResultType = TypeOf(ctLongInt, false);
}

const TVlmDataValue &TSqlCurrentRecordIdFunction::Compute(TVlmRltnIdxSet *RelationSet) {
  int32_t id = 0;
  if (RelationSet) {
    int idx = FTable->FRelation->RltnIdx();
    if (idx >= 0 && idx < 256)
      RelationSet->set(static_cast<size_t>(idx));
  }
  if (FTable->FRecord && FTable->FRelation->GetRecordId(FTable->FRecord, id) < 0)
    id = 0;
  FResultType->SetInteger(*FValue, id);
  return *FValue;
}

// ------------------------------------------------------------ library functions

void TVelscriptFunction::Prepare(const TVlmPrepareArgs &Args) {
  PrepareArguments(Args);
  for (int i = 0; i < FArgumentList.Count(); ++i)
    RequireKind(*FArgumentList[i], i < FDataFunc->MaxParams()
                                       ? KindOfColumnType(FDataFunc->FParameterColumnTypes[static_cast<size_t>(i)])
                                       : akAny);
  int16_t rt = FDataFunc->FResultColumnType;
  if (rt < 0) {
    const TVlmDataType *t = FArgumentList[0]->FDataType;
    FResultType = IsNullType(t) ? TypeOf(ctWideString, true, kVlmMaxWideLength) : t->GetNullableType(true);
    if (FDataFunc->FId == dfiFillStr)
      FResultType = GrownStringType(FResultType);
  } else {
    FResultType = TypeOf(rt, FDataFunc->FId != dfiNewGuid, FDataFunc->FResultLength);
  }
}

const TVlmDataValue &TVelscriptFunction::Compute(TVlmRltnIdxSet *RelationSet) {
  if (FDataFunc->FId == dfiNewGuid) {
    TVlmGuid g;
    std::uniform_int_distribution<uint32_t> word;
    g.D1 = word(RandomEngine());
    g.D2 = static_cast<uint16_t>(word(RandomEngine()));
    g.D3 = static_cast<uint16_t>((word(RandomEngine()) & 0x0FFF) | 0x4000);
    for (uint8_t &b : g.D4)
      b = static_cast<uint8_t>(word(RandomEngine()));
    g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
    FResultType->SetGuid(*FValue, g);
    return *FValue;
  }
  std::vector<const TVlmDataValue *> values;
  if (!ComputeArguments(values, RelationSet))
    return *FValue;
  TCall call(*this, values);
  auto packed = [&](int64_t Y, int64_t M, int64_t D) {
    if (Y < 1 || Y > 9999 || M < 1 || M > 12 || D < 1 || D > VlmDaysInMonth(static_cast<int>(Y), static_cast<int>(M)))
      RaiseEngineError(vecValueOutOfRange, TVlmArgs{SqlText()});
    return VlmPackDate(static_cast<int>(Y), static_cast<int>(M), static_cast<int>(D));
  };
  auto ms = [&](int64_t H, int64_t M, int64_t S, int64_t Ms) {
    if (H < 0 || H > 23 || M < 0 || M > 59 || S < 0 || S > 59 || Ms < 0 || Ms > 999)
      RaiseEngineError(vecValueOutOfRange, TVlmArgs{SqlText()});
    return static_cast<int32_t>(((H * 60 + M) * 60 + S) * 1000 + Ms);
  };
  auto datePart = [&](int Which) {
    int y, m, d;
    VlmUnpackDate(call.Stamp(0).Date, y, m, d);
    return Which == 0 ? y : Which == 1 ? m : d;
  };
  const size_t limit = call.Limit();
  switch (FDataFunc->FId) {
  case dfiSin:
    call.SetFloat(std::sin(call.Number(0)));
    break;
  case dfiCos:
    call.SetFloat(std::cos(call.Number(0)));
    break;
  case dfiAtan:
    call.SetFloat(std::atan(call.Number(0)));
    break;
  case dfiAscii: {
    std::u16string s = call.Text(0);
    call.SetInteger(s.empty() ? 0 : s[0]);
    break;
  }
  case dfiPos: {
    size_t p = call.Text(1).find(call.Text(0));
    call.SetInteger(p == std::u16string::npos ? 0 : static_cast<int64_t>(p) + 1);
    break;
  }
  case dfiScan: {
    size_t p = call.Text(0).find_first_of(call.Text(1));
    call.SetInteger(p == std::u16string::npos ? 0 : static_cast<int64_t>(p) + 1);
    break;
  }
  case dfiLeftStr:
  case dfiRightStr: {
    std::u16string s = call.Text(0);
    size_t n = static_cast<size_t>(std::clamp<int64_t>(call.Integer(1, 0), 0, static_cast<int64_t>(s.size())));
    call.SetText(FDataFunc->FId == dfiLeftStr ? s.substr(0, n) : s.substr(s.size() - n));
    break;
  }
  case dfiFillStr: {
    std::u16string s = call.Text(0);
    size_t want = static_cast<size_t>(std::clamp<int64_t>(call.Integer(1, 0), 0, static_cast<int64_t>(limit)));
    if (s.size() < want)
      s.append(want - s.size(), u' ');
    call.SetText(s);
    break;
  }
  case dfiHexStr: {
    char buf[32];
    int digits = static_cast<int>(std::clamp<int64_t>(call.Integer(1, 1), 1, 16));
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(call.Integer(0, 0)));
    call.SetText(Ascii16(buf));
    break;
  }
  case dfiYear:
    call.SetInteger(datePart(0));
    break;
  case dfiMonth:
    call.SetInteger(datePart(1));
    break;
  case dfiDay:
    call.SetInteger(datePart(2));
    break;
  case dfiWeek:
    call.SetInteger(IsoWeekOf(call.Stamp(0).Date));
    break;
  case dfiDayOfWeek:
    call.SetText(kDayNames[WeekDayOf(call.Stamp(0).Date) - 1]);
    break;
  case dfiWeekDayNo:
    call.SetInteger(WeekDayOf(call.Stamp(0).Date));
    break;
  case dfiHour:
    call.SetInteger(call.Stamp(0).Time / 3600000);
    break;
  case dfiMinute:
    call.SetInteger(call.Stamp(0).Time / 60000 % 60);
    break;
  case dfiSecond:
    call.SetInteger(call.Stamp(0).Time / 1000 % 60);
    break;
  case dfiMillisecond:
    call.SetInteger(call.Stamp(0).Time % 1000);
    break;
  case dfiCombineDateTime:
    FResultType->SetTimeStamp(*FValue, {call.Stamp(0).Date, call.Stamp(1).Time});
    break;
  case dfiMakeTime:
    FResultType->SetTime(*FValue,
                         int64_t{ms(call.Integer(0, 0), call.Integer(1, 0), call.Integer(2, 0), call.Integer(3, 0))} * kVlmTicksPerMs);
    break;
  case dfiMakeDate:
    FResultType->SetDate(*FValue, packed(call.Integer(0, 0), call.Integer(1, 0), call.Integer(2, 0)));
    break;
  case dfiMakeTimeStamp:
    FResultType->SetTimeStamp(*FValue, {packed(call.Integer(0, 0), call.Integer(1, 0), call.Integer(2, 0)),
                                        ms(call.Integer(3, 0), call.Integer(4, 0), call.Integer(5, 0), call.Integer(6, 0))});
    break;
  case dfiTimeStr:
    call.SetText(Ascii16(VlmTimeToStr(int64_t{call.Stamp(0).Time} * kVlmTicksPerMs,
                                 static_cast<int>(std::clamp<int64_t>(call.Integer(1, 3), 1, 4)))));
    break;
  case dfiDateStr:
    call.SetText(Ascii16(VlmDateToStr(call.Stamp(0).Date)));
    break;
  case dfiDateTimeStr:
    call.SetText(Ascii16(VlmTimeStampToStr(call.Stamp(0))));
    break;
  case dfiNewGuid:
    break;
  }
  return *FValue;
}
