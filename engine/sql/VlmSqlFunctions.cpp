// The call nodes of the SQL functions (TSqlStdFunction and its CAST and
// CURRENTRECORDID forms) and of the library functions (TVelscriptFunction),
// and the function table whose rows they follow: argument checks, result
// types, the computing routines and the aggregate accumulators.
//
// Every function result is nullable except those of COUNT, CURRENT_DATE,
// CURRENT_TIME, CURRENT_TIMESTAMP, CURRENTRECORDID and NewGuid: a NULL
// argument makes any other call NULL, whatever the nullability of its
// first argument.
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>

#include "engine/foundation/VlmCollation.h"
#include "engine/sql/VlmDataFuncs.h"
#include "engine/sql/VlmExpressionSupport.h"
#include "engine/sql/VlmSqlCommand.h"
#include "engine/sql/VlmSqlFunctions.h"
#include "engine/sql/VscContext.h"
#include "engine/tables/VlmRelation.h"
#include "platform/IcuText.h"

namespace {

// The level passed to every type that TypeOf builds and to the string types CAST builds.
// GrownStringType keeps the level of the type it widens.
constexpr int16_t kLevel = 6;
// The longest text a string function builds for an unbounded result type.
constexpr size_t kMaxBuiltText = 65535;

// What a parameter demands of its argument. akAny demands only that the argument's type be known.
enum TArgKind : uint8_t { akAny, akNumber, akText, akDate, akTime, akTimeStamp };

// The type of the NULL literal. Such an argument passes every kind check in RequireKind and counts
// as text, number or float in ResultTypeOf.
bool IsNullType(const TVlmDataType *T) { return T->ColumnType() == ctNull; }

// Raises when the argument has no type yet, then lets a NULL-typed argument through whatever the
// kind. The date and time kinds overlap: akDate takes DATE or a time stamp, akTime takes TIME or a
// time stamp, and akTimeStamp takes any of the three. A mismatch names the SQL type expected.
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

// Maps a parameter's column type to the kind its argument must have. kAny and every type not
// listed demand nothing. ctDateTime maps to akTimeStamp, so a TS parameter such as EXTRACT's also
// accepts a bare DATE or TIME.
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

// Results are nullable unless asked otherwise. Dates are built with 0 and times and time stamps
// with 4 as the figure GetDateTimeType takes. Length and Collation matter only for strings.
const TVlmDataType *TypeOf(int16_t ColumnType, bool Nullable = true, uint32_t Length = 0,
                           const char *Collation = "") {
  switch (ColumnType) {
  case ctString:
  case ctWideString:
    return TVlmDataType::GetStringType(ColumnType, Nullable, Length, Collation, kLevel);
  case ctDate:
    return TVlmDataType::GetDateTimeType(ctDate, Nullable, 0, kLevel);
  case ctTime:
  case ctDateTime:
    return TVlmDataType::GetDateTimeType(ColumnType, Nullable, 4, kLevel);
  default:
    return TVlmDataType::GetDataType(ColumnType, Nullable, kLevel);
  }
}

// Integer types are read through GetInteger and widened, so they never go through GetDouble.
double AsDouble(const TVlmDataType *T, const TVlmDataValue &V) {
  return T->IsIntegerType() ? static_cast<double>(T->GetInteger(V)) : T->GetDouble(V);
}

// Non-integers are truncated toward zero, so 3.7 gives 3 and -3.7 gives -3. The ±9.2e18 bound lies
// inside int64's range, so the cast cannot overflow. A NaN fails both comparisons and also raises.
// Text is called only to name the call in the error.
int64_t AsInteger(const TVlmDataType *T, const TVlmDataValue &V, const TVlmExpressionTextFn &Text) {
  if (T->IsIntegerType())
    return T->GetInteger(V);
  double d = std::trunc(T->GetDouble(V));
  if (!(d >= -9.2e18 && d <= 9.2e18))
    RaiseEngineError(vecValueOutOfRange, TVlmArgs{Text()});
  return static_cast<int64_t>(d);
}

// Strings are read directly as UTF-16. Any other value goes through its UTF-8 text form, which is
// then converted.
std::u16string AsText(const TVlmDataType *T, const TVlmDataValue &V) {
  if (T->IsStringType())
    return static_cast<const TVlmStringType *>(T)->GetText16(V);
  return IcuUtf8ToUtf16(T->ConvertToString(V));
}

// A date gets time 0. A time gets kVlmMinPackedDate and its ticks divided down to milliseconds. A
// time stamp is read as it is.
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
  // The day number of the argument, so that weeks can be counted in whole days.
  int32_t day = VlmDateToDayNumber(Packed);
  // Stepping back to Monday (weekday - 1 days) and on 3 days reaches that week's Thursday. For a
  // Sunday (weekday 7) that is day - 6 + 3 = day - 3.
  int32_t thursday = day - (WeekDayOf(Packed) - 1) + 3;
  int y, m, d;
  // Only the year of that Thursday is used: a day late in one year can belong to week 1 of the
  // next.
  VlmUnpackDate(VlmDayNumberToDate(thursday), y, m, d);
  // Whole weeks from January 1 of the Thursday's year, plus one. A Thursday on January 1 gives 0 /
  // 7 + 1 = 1, and one on January 8 gives 2.
  return static_cast<int>((thursday - VlmDateToDayNumber(VlmPackDate(y, 1, 1))) / 7) + 1;
}

// Indexed by WeekDayOf - 1, so Monday comes first.
const char16_t *const kDayNames[] = {u"Monday", u"Tuesday",  u"Wednesday", u"Thursday",
                                     u"Friday", u"Saturday", u"Sunday"};

// Removes runs of C only. b never passes e, so a text made only of C yields an empty string rather
// than a bad substring.
std::u16string Trimmed(std::u16string S, char16_t C, bool Leading, bool Trailing) {
  size_t b = 0, e = S.size();
  while (Leading && b < e && S[b] == C)
    ++b;
  while (Trailing && e > b && S[e - 1] == C)
    --e;
  return S.substr(b, e - b);
}

// A non-string type or an unlimited string gets kMaxBuiltText. A bounded string gets its own
// MaxLength.
size_t TextLimit(const TVlmDataType *T) {
  if (!T->IsStringType())
    return kMaxBuiltText;
  auto *s = static_cast<const TVlmStringType *>(T);
  return s->IsUnlimited() ? kMaxBuiltText : s->MaxLength();
}

// Each byte becomes one UTF-16 unit as it stands, without the UTF-8 decoding that AsText and Str
// use.
std::u16string Ascii16(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// NaN and both infinities raise vecNoValue. LOG(0) gives -infinity and SQRT(-1) gives NaN, so both
// raise here.
void RequireFinite(double D, const TVlmExpressionTextFn &Text) {
  if (!std::isfinite(D))
    RaiseEngineError(vecNoValue, TVlmArgs{Text()});
}

// Local wall-clock date and milliseconds since midnight. The seconds come from localtime and the
// milliseconds from the epoch count modulo 1000. 13:05:09.250 gives ((13 * 60 + 5) * 60 + 9) *
// 1000 + 250 = 47109250. Each call reads the clock again.
TVlmTimeStamp Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return {VlmPackDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
          static_cast<int32_t>(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + ms)};
}

// One engine per thread, seeded from random_device the first time that thread asks. RANDOM and
// NewGuid share it.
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
  // A bounded string widens to the largest length of its own kind, keeping its kind, collation and
  // level, and becomes nullable.
  uint32_t max = s->ColumnType() == ctString ? kVlmMaxAnsiLength : kVlmMaxWideLength;
  return TVlmDataType::GetStringType(s->ColumnType(), true, max, s->CollationName(), s->Level());
}

} // namespace

// ------------------------------------------------------------ one call

// The computed arguments of one call (none NULL) and the setters of its
// result. Node is the SQL call node, null for a library call.
class TVlmFunctionCall {
public:
  // Holds references only: the function node and the caller's values vector must outlive the call
  // object, which lives for one routine call. For an accumulator row AValues is empty, and its
  // routines read only Node.
  TVlmFunctionCall(TVlmFunction &AFunction, const std::vector<const TVlmDataValue *> &AValues,
                   TSqlStdFunction *ANode = nullptr)
      : FFunction(AFunction), FValues(AValues), FNode(ANode) {}
  // The declared type of argument I. Type, Value, Number and Stamp do not check I, so routines use
  // them only at positions below their row's MinArgs.
  const TVlmDataType *Type(size_t I) const { return FFunction.FArgumentList[static_cast<int>(I)]->FDataType; }
  const TVlmDataValue &Value(size_t I) const { return *FValues[I]; }
  // "" for a missing argument.
  std::u16string Text(size_t I) const {
    return I < FValues.size() ? AsText(Type(I), *FValues[I]) : std::u16string();
  }
  // Default stands for a missing optional argument. SUBSTRING('abc', 2) has no third argument, so
  // its length is -1, meaning "to the end".
  int64_t Integer(size_t I, int64_t Default) const {
    return I < FValues.size() ? AsInteger(Type(I), *FValues[I], [this] { return SqlText(); }) : Default;
  }
  double Number(size_t I) const { return AsDouble(Type(I), *FValues[I]); }
  TVlmTimeStamp Stamp(size_t I) const { return AsTimeStamp(Type(I), *FValues[I]); }
  std::string SqlText() const { return FFunction.SqlText(); }
  // Engine error 43 naming the call: an argument outside what the function
  // takes.
  [[noreturn]] void RaiseOutOfRange() const { RaiseEngineError(vecValueOutOfRange, TVlmArgs{SqlText()}); }

  // The type chosen at Prepare and the node's own value slot. Every setter below writes into that
  // slot.
  const TVlmDataType *ResultType() const { return FFunction.FResultType; }
  TVlmDataValue &Result() const { return *FFunction.FValue; }
  // The longest text the result may take.
  size_t Limit() const { return TextLimit(ResultType()); }
  void SetText(const std::u16string &S) const { ResultType()->SetWideString(Result(), S); }
  // The row's result type converts the value in its own SetInteger.
  void SetInteger(int64_t V) const { ResultType()->SetInteger(Result(), V); }
  // A result that is no number (NaN, infinite) is engine error 161.
  void SetFloat(double D) const {
    RequireFinite(D, [this] { return SqlText(); });
    ResultType()->SetDouble(Result(), D);
  }
  // The SQL node of an aggregate with an accumulator.
  TSqlStdFunction &Node() const { return *FNode; }

private:
  // The node whose FArgumentList, result type and value this call uses.
  TVlmFunction &FFunction;
  // Points at Compute's local vector. Its entries point at the argument expressions' computed
  // values.
  const std::vector<const TVlmDataValue *> &FValues;
  // Null for a library call. Only the accumulator yields dereference it, through Node.
  TSqlStdFunction *FNode;
};

namespace {

// ------------------------------------------------------------ aggregates

void StoreAccumulator(TSqlStdFunction &Node, const TVlmDataValue &Value, const TVlmDataType *Type) {
  // The value is converted into the result type as it is stored, so later compares and sums work
  // in one type. SUM of integers, for example, keeps an Int64.
  VlmConvertValue(Value, Type, *Node.FAccumulator, Node.FResultType);
  // Marks the accumulator as holding a value, so the first non-NULL value is always stored
  // whatever it is.
  Node.FAccumulatorSet = true;
}

// MAX and MIN keep the greater or smaller of accumulator and value.
template <int Better>
void AccumulateExtreme(TSqlStdFunction &Node, const TVlmDataValue &Value, const TVlmDataType *Type) {
  // Stores only when the new value compares as Better (vcrGreater for MAX, vcrLess for MIN). An
  // equal value leaves the earlier one in place.
  if (Node.FAccumulatorSet &&
      TVlmDataType::Compare(Value, *Node.FAccumulator, Type, Node.FResultType) != Better)
    return;
  StoreAccumulator(Node, Value, Type);
}

void AccumulateSum(TSqlStdFunction &Node, const TVlmDataValue &Value, const TVlmDataType *Type) {
  // The first value is stored converted to the rrSum type (Int64 or Float) rather than added to an
  // empty accumulator.
  if (!Node.FAccumulatorSet) {
    StoreAccumulator(Node, Value, Type);
    return;
  }
  // The sum is built in a holder and moved in only after Calculate returns. A raise from inside
  // the guard therefore leaves the previous total untouched.
  TVlmValueHolder sum;
  VlmGuardOverflow(
      [&] {
        TVlmDataType::Calculate(dboPlus, *Node.FAccumulator, Value, *sum, Node.FResultType, Type,
                                Node.FResultType);
      },
      [&Node] { return Node.SqlText(); });
  VlmMoveValue(*Node.FAccumulator, *sum);
}

void AccumulateAverage(TSqlStdFunction &Node, const TVlmDataValue &Value, const TVlmDataType *Type) {
  // Every argument type is summed as a double, whatever its column type. NULLs never arrive,
  // because CalcAggregation filters them.
  Node.FSum += AsDouble(Type, Value);
  ++Node.FCount;
}

// Counts only the values CalcAggregation passes on, which are the non-NULL ones.
void AccumulateCount(TSqlStdFunction &Node, const TVlmDataValue &, const TVlmDataType *) { ++Node.FCount; }

// MAX, MIN and SUM: NULL until a value came.
void YieldAccumulator(const TVlmFunctionCall &C) {
  // The node holds the state that CalcAggregation filled for the current group.
  TSqlStdFunction &n = C.Node();
  if (!n.FAccumulatorSet)
    C.ResultType()->SetNull(C.Result());
  else
    C.ResultType()->CopyTo(*n.FAccumulator, C.Result());
}

void YieldAverage(const TVlmFunctionCall &C) {
  TSqlStdFunction &n = C.Node();
  // No values gives NULL rather than a division by zero. The values 2, 3 and 7 give 12 / 3 = 4.
  if (n.FCount == 0)
    C.ResultType()->SetNull(C.Result());
  else
    C.ResultType()->SetDouble(C.Result(), n.FSum / static_cast<double>(n.FCount));
}

// An empty group gives 0, since the COUNT row is NotNull.
void YieldCount(const TVlmFunctionCall &C) { C.SetInteger(C.Node().FCount); }

// FIRST, LAST, MAXN, MINN, PICK: the argument of the current row.
void PassOn(const TVlmFunctionCall &C) { VlmConvertValue(C.Value(0), C.Type(0), C.Result(), C.ResultType()); }

// ------------------------------------------------------------ strings

template <TVlmDataUnaryOperator Operation> void ChangeCase(const TVlmFunctionCall &C) {
  // CalculateWith applies the case operation on the result type. The result is built in a holder
  // and only then moved into the node's value.
  TVlmValueHolder r;
  C.ResultType()->CalculateWith(Operation, *r, C.Value(0), C.Type(0));
  VlmMoveValue(C.Result(), *r);
}

void SubString(const TVlmFunctionCall &C) {
  std::u16string s = C.Text(0);
  // Start defaults to 1, and length defaults to -1, which like any negative length means the rest
  // of the text.
  int64_t start = C.Integer(1, 1), length = C.Integer(2, -1);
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
  // Clamped to the text's size, so a start past the end gives "" instead of an out-of-range
  // substr. SUBSTRING('abc', 5) starts at 3 and returns "". SUBSTRING('abcdef', -1, 4) has reach
  // 3, so length 2 from position 1 gives "ab".
  size_t from = static_cast<size_t>(std::min<int64_t>(start - 1, static_cast<int64_t>(s.size())));
  C.SetText(length < 0 ? s.substr(from) : s.substr(from, static_cast<size_t>(length)));
}

template <bool Leading, bool Trailing> void Trim(const TVlmFunctionCall &C) {
  // Only the first character of the second argument is trimmed. A missing or empty second argument
  // means a blank. With BOTH and 'x', 'xxax' gives 'a'.
  std::u16string chars = C.Text(1);
  char16_t c = chars.empty() ? u' ' : chars[0];
  C.SetText(Trimmed(C.Text(0), c, Leading, Trailing));
}

void Exchange(const TVlmFunctionCall &C) {
  // The limit of the grown result type, which caps the output however many replacements are made.
  const size_t limit = C.Limit();
  std::u16string s = C.Text(0), from = C.Text(1), to = C.Text(2), r;
  // An empty search text would match at p forever without advancing, so the text is returned
  // unchanged.
  if (from.empty()) {
    C.SetText(s);
    return;
  }
  // Each pass copies the text up to the next match, then the replacement. The loop stops at the
  // last piece or as soon as r passes the limit. EXCHANGE('a-b-c', '-', '+') builds "a", "a+",
  // "a+b", "a+b+", then "a+b+c".
  for (size_t p = 0;;) {
    size_t q = s.find(from, p);
    r += s.substr(p, q == std::u16string::npos ? std::u16string::npos : q - p);
    if (q == std::u16string::npos || r.size() > limit)
      break;
    r += to;
    p = q + from.size();
  }
  C.SetText(r.substr(0, std::min(r.size(), limit)));
}

void FillStr(const TVlmFunctionCall &C) {
  std::u16string s = C.Text(0), fill = C.Text(2);
  // The width is clamped between 0 and the result's limit. A text already as long or longer is
  // returned as it is, not cut. Only the fill's first character is used, and a blank when it is
  // empty. FILLSTR('ab', 5, '*') gives 'ab***'.
  size_t want = static_cast<size_t>(std::clamp<int64_t>(C.Integer(1, 0), 0, static_cast<int64_t>(C.Limit())));
  if (s.size() < want)
    s.append(want - s.size(), fill.empty() ? u' ' : fill[0]);
  C.SetText(s);
}

// LIKELOWER: the pattern's literal prefix; LIKEUPPER: the prefix followed
// by the character 0 (room allowing), which sorts after every text
// beginning with the prefix.
template <bool Upper> void LikeBound(const TVlmFunctionCall &C) {
  std::u16string escape = C.Text(1);
  // the escape character 0 stands for none, as in LIKE ... ESCAPE
  std::u16string prefix =
      VlmLikePrefix(C.Text(0), escape.empty() || escape[0] == 0 ? kVlmNoEscape : int{escape[0]});
  if (Upper && prefix.size() < C.Limit())
    prefix += u'\0';
  C.SetText(prefix);
}

void Chr(const TVlmFunctionCall &C) {
  int64_t code = C.Integer(0, 0);
  // The code must fit one UTF-16 unit, from 0 to 0xFFFF. CHR(65) gives "A", and -1 or 0x10000
  // raise error 43.
  if (code < 0 || code > 0xFFFF)
    C.RaiseOutOfRange();
  C.SetText(std::u16string(1, static_cast<char16_t>(code)));
}

// Counts UTF-16 units, so a character outside the basic plane counts as 2.
void Length(const TVlmFunctionCall &C) { C.SetInteger(static_cast<int64_t>(C.Text(0).size())); }

void Random(const TVlmFunctionCall &C) {
  int64_t n = C.Integer(0, 0);
  // n of 0 or less gives 0. Otherwise the result is uniform over 0 .. n-1, so RANDOM(6) gives 0 to
  // 5.
  C.SetInteger(n <= 0 ? 0 : std::uniform_int_distribution<int64_t>(0, n - 1)(RandomEngine()));
}

// STR(value [, width [, digits]]): a number with that many decimals, padded
// on the left to width; any other value as its text form.
void Str(const TVlmFunctionCall &C) {
  std::string s;
  const TVlmDataType *t = C.Type(0);
  // Digits default to 0. An integer with no digits skips the fixed-point formatting and keeps its
  // own text form.
  int64_t digits = C.Integer(2, 0);
  if (t->IsNumericType() && !(t->IsIntegerType() && digits == 0)) {
    // A number whose fixed-point form does not fit the result (1e50 has 51
    // digits) takes the exponent form instead of being cut.
    const int places = static_cast<int>(std::clamp<int64_t>(digits, 0, 20));
    const double d = C.Number(0);
    // The first snprintf only measures. The second writes into a string of that size, and the + 1
    // leaves room for the terminator the string keeps anyway.
    auto format = [&](const char *Fmt) {
      int n = std::snprintf(nullptr, 0, Fmt, places, d);
      std::string r(static_cast<size_t>(std::max(n, 0)), '\0');
      std::snprintf(r.data(), r.size() + 1, Fmt, places, d);
      return r;
    };
    s = format("%.*f");
    if (s.size() > C.Limit())
      s = format("%.*E");
  } else {
    s = t->ConvertToString(C.Value(0));
  }
  // The width is clamped to 0..40, the length rrStr gives the result.
  int64_t width = std::clamp<int64_t>(C.Integer(1, 0), 0, 40);
  if (static_cast<int64_t>(s.size()) < width)
    s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  C.SetText(IcuUtf8ToUtf16(s));
}

void DigitStr(const TVlmFunctionCall &C) {
  char buf[64];
  // Truncated toward zero and printed with no decimals, so 12.9 gives "12".
  std::snprintf(buf, sizeof buf, "%.0f", std::trunc(C.Number(0)));
  C.SetText(Ascii16(buf));
}

void NTimes(const TVlmFunctionCall &C) {
  const size_t limit = C.Limit();
  std::u16string s = C.Text(0), r;
  // Stops when the count runs out, when the text is empty (repeating it adds nothing), or once r
  // reaches the limit. The final substr trims any overshoot. NTIMES('ab', 3) gives 'ababab'.
  for (int64_t i = C.Integer(1, 0); i > 0 && !s.empty() && r.size() < limit; --i)
    r += s;
  C.SetText(r.substr(0, std::min(r.size(), limit)));
}

// ------------------------------------------------------------ numbers

template <double (*F)(double)> void Float(const TVlmFunctionCall &C) { C.SetFloat(F(C.Number(0))); }

// REALVAL only converts its argument to a float.
double Same(double D) { return D; }
// The fraction keeps the argument's sign: -2.75 gives -0.75.
double Frac(double D) { return D - std::trunc(D); }
double Ceil(double D) { return std::ceil(D); }
double Floor(double D) { return std::floor(D); }
double Log(double D) { return std::log(D); }
double Abs(double D) { return std::fabs(D); }
double Exp(double D) { return std::exp(D); }
// INT truncates toward zero but stays a float: -2.5 gives -2.0.
double Trunc(double D) { return std::trunc(D); }
double Sqrt(double D) { return std::sqrt(D); }
double Sin(double D) { return std::sin(D); }
double Cos(double D) { return std::cos(D); }
double Atan(double D) { return std::atan(D); }

void Round(const TVlmFunctionCall &C) {
  // Digits are clamped to -300..300 so the power stays finite. A negative digit count rounds to
  // tens, hundreds and so on.
  double scale = std::pow(10.0, static_cast<double>(std::clamp<int64_t>(C.Integer(1, 0), -300, 300)));
  // std::round rounds halves away from zero, so ROUND(2.5, 0) gives 3 and ROUND(-2.5, 0) gives -3.
  // An overflowing product turns infinite and raises in SetFloat.
  C.SetFloat(std::round(C.Number(0) * scale) / scale);
}

// ------------------------------------------------------------ dates and times

void CurrentDate(const TVlmFunctionCall &C) { C.ResultType()->SetDate(C.Result(), Now().Date); }
void CurrentTime(const TVlmFunctionCall &C) {
  // Milliseconds of the day are widened to int64 before scaling to ticks.
  C.ResultType()->SetTime(C.Result(), int64_t{Now().Time} * kVlmTicksPerMs);
}
void CurrentTimeStamp(const TVlmFunctionCall &C) { C.ResultType()->SetTimeStamp(C.Result(), Now()); }

// The parts of a time stamp EXTRACT takes; a time alone has no date (its
// year, month and day are 0).
struct TStampParts {
  TVlmTimeStamp Stamp;
  int Year = 0, Month = 0, Day = 0;

  explicit TStampParts(TVlmTimeStamp S) : Stamp(S) {
    // Date 0 skips unpacking, leaving year, month and day at 0.
    if (Stamp.Date != 0)
      VlmUnpackDate(Stamp.Date, Year, Month, Day);
  }
};

template <int64_t (*Part)(const TStampParts &)> void Extract(const TVlmFunctionCall &C) {
  // Each EXTRACT row shares this routine. Part picks one field from the split time stamp.
  C.SetInteger(Part(TStampParts(C.Stamp(0))));
}

int64_t YearOf(const TStampParts &P) { return P.Year; }
int64_t MonthOf(const TStampParts &P) { return P.Month; }
int64_t DayOf(const TStampParts &P) { return P.Day; }
// 0 when there is no date, since WeekDayOf needs a real day.
int64_t WeekDayNoOf(const TStampParts &P) { return P.Stamp.Date ? WeekDayOf(P.Stamp.Date) : 0; }
int64_t WeekOf(const TStampParts &P) { return P.Stamp.Date ? IsoWeekOf(P.Stamp.Date) : 0; }
// Stamp.Time counts milliseconds of the day. 47109250 gives hour 13, minute 785 % 60 = 5, second
// 47109 % 60 = 9 and millisecond 250.
int64_t HourOf(const TStampParts &P) { return P.Stamp.Time / 3600000; }
int64_t MinuteOf(const TStampParts &P) { return P.Stamp.Time / 60000 % 60; }
int64_t SecondOf(const TStampParts &P) { return P.Stamp.Time / 1000 % 60; }
int64_t MillisecondOf(const TStampParts &P) { return P.Stamp.Time % 1000; }

void ExtractWeekDayName(const TVlmFunctionCall &C) {
  TVlmTimeStamp ts = C.Stamp(0);
  // An empty name when there is no date, matching the 0 of the numeric parts.
  C.SetText(ts.Date ? kDayNames[WeekDayOf(ts.Date) - 1] : u"");
}

// ------------------------------------------------------------ library functions

void Ascii(const TVlmFunctionCall &C) {
  std::u16string s = C.Text(0);
  // The first UTF-16 unit's code, or 0 for an empty text.
  C.SetInteger(s.empty() ? 0 : s[0]);
}

void Pos(const TVlmFunctionCall &C) {
  // Looks for the first argument inside the second and reports a 1-based position, with 0 for not
  // found. Pos('b', 'abc') gives 2, and an empty first argument gives 1.
  size_t p = C.Text(1).find(C.Text(0));
  C.SetInteger(p == std::u16string::npos ? 0 : static_cast<int64_t>(p) + 1);
}

void Scan(const TVlmFunctionCall &C) {
  // The 1-based position in the first argument of the first character found anywhere in the
  // second. Scan('hello', 'lo') gives 3.
  size_t p = C.Text(0).find_first_of(C.Text(1));
  C.SetInteger(p == std::u16string::npos ? 0 : static_cast<int64_t>(p) + 1);
}

template <bool Left> void SideStr(const TVlmFunctionCall &C) {
  std::u16string s = C.Text(0);
  // n is clamped to the text's length, so both substr calls stay in range. LeftStr('abc', 5) gives
  // 'abc', and RightStr('abcde', 2) gives 'de'.
  size_t n = static_cast<size_t>(std::clamp<int64_t>(C.Integer(1, 0), 0, static_cast<int64_t>(s.size())));
  C.SetText(Left ? s.substr(0, n) : s.substr(s.size() - n));
}

// FillStr of the library pads with blanks only.
void FillBlanks(const TVlmFunctionCall &C) {
  std::u16string s = C.Text(0);
  // As in FillStr, the width is clamped to the limit, and longer texts are kept whole.
  size_t want = static_cast<size_t>(std::clamp<int64_t>(C.Integer(1, 0), 0, static_cast<int64_t>(C.Limit())));
  if (s.size() < want)
    s.append(want - s.size(), u' ');
  C.SetText(s);
}

void HexStr(const TVlmFunctionCall &C) {
  char buf[32];
  // Digits default to 1 and are clamped to 1..16. The value is printed as unsigned 64 bits,
  // zero-padded to that width: 255 with 4 gives "00FF", and -1 gives sixteen F's.
  int digits = static_cast<int>(std::clamp<int64_t>(C.Integer(1, 1), 1, 16));
  std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(C.Integer(0, 0)));
  C.SetText(Ascii16(buf));
}

template <int Which> void DatePart(const TVlmFunctionCall &C) {
  int y, m, d;
  // Which picks the field: 0 the year, 1 the month, 2 the day.
  VlmUnpackDate(C.Stamp(0).Date, y, m, d);
  C.SetInteger(Which == 0 ? y : Which == 1 ? m : d);
}

void Week(const TVlmFunctionCall &C) { C.SetInteger(IsoWeekOf(C.Stamp(0).Date)); }
void DayOfWeek(const TVlmFunctionCall &C) { C.SetText(kDayNames[WeekDayOf(C.Stamp(0).Date) - 1]); }
void WeekDayNo(const TVlmFunctionCall &C) { C.SetInteger(WeekDayOf(C.Stamp(0).Date)); }
void Hour(const TVlmFunctionCall &C) { C.SetInteger(C.Stamp(0).Time / 3600000); }
void Minute(const TVlmFunctionCall &C) { C.SetInteger(C.Stamp(0).Time / 60000 % 60); }
void Second(const TVlmFunctionCall &C) { C.SetInteger(C.Stamp(0).Time / 1000 % 60); }
void Millisecond(const TVlmFunctionCall &C) { C.SetInteger(C.Stamp(0).Time % 1000); }

void CombineDateTime(const TVlmFunctionCall &C) {
  // The date comes from the first argument and the time from the second.
  C.ResultType()->SetTimeStamp(C.Result(), {C.Stamp(0).Date, C.Stamp(1).Time});
}

// The packed date of Y, M, D; engine error 43 when there is no such day.
int32_t PackedDate(const TVlmFunctionCall &C, int64_t Y, int64_t M, int64_t D) {
  // The day is checked against VlmDaysInMonth, so a 29th of February in a year without a leap day
  // raises.
  if (Y < 1 || Y > 9999 || M < 1 || M > 12 || D < 1 ||
      D > VlmDaysInMonth(static_cast<int>(Y), static_cast<int>(M)))
    C.RaiseOutOfRange();
  return VlmPackDate(static_cast<int>(Y), static_cast<int>(M), static_cast<int>(D));
}

// The milliseconds of the day of H:M:S.Ms; engine error 43 outside a day.
int32_t DayMilliseconds(const TVlmFunctionCall &C, int64_t H, int64_t M, int64_t S, int64_t Ms) {
  if (H < 0 || H > 23 || M < 0 || M > 59 || S < 0 || S > 59 || Ms < 0 || Ms > 999)
    C.RaiseOutOfRange();
  // At most 86399999, which fits int32. 13, 5, 9, 250 gives 47109250.
  return static_cast<int32_t>(((H * 60 + M) * 60 + S) * 1000 + Ms);
}

void MakeTime(const TVlmFunctionCall &C) {
  // MinArgs is 2 for this row, so missing seconds and milliseconds default to 0.
  C.ResultType()->SetTime(C.Result(), int64_t{DayMilliseconds(C, C.Integer(0, 0), C.Integer(1, 0),
                                                              C.Integer(2, 0), C.Integer(3, 0))} *
                                          kVlmTicksPerMs);
}

void MakeDate(const TVlmFunctionCall &C) {
  // All three parts are required by the row's MinArgs.
  C.ResultType()->SetDate(C.Result(), PackedDate(C, C.Integer(0, 0), C.Integer(1, 0), C.Integer(2, 0)));
}

void MakeTimeStamp(const TVlmFunctionCall &C) {
  // MinArgs is 5, so seconds and milliseconds may be left out and default to 0. The date is
  // checked before the time.
  C.ResultType()->SetTimeStamp(
      C.Result(), {PackedDate(C, C.Integer(0, 0), C.Integer(1, 0), C.Integer(2, 0)),
                   DayMilliseconds(C, C.Integer(3, 0), C.Integer(4, 0), C.Integer(5, 0), C.Integer(6, 0))});
}

void TimeStr(const TVlmFunctionCall &C) {
  // The second argument defaults to 3 and is clamped to 1..4 before VlmTimeToStr gets it.
  C.SetText(Ascii16(VlmTimeToStr(int64_t{C.Stamp(0).Time} * kVlmTicksPerMs,
                                 static_cast<int>(std::clamp<int64_t>(C.Integer(1, 3), 1, 4)))));
}

void DateStr(const TVlmFunctionCall &C) { C.SetText(Ascii16(VlmDateToStr(C.Stamp(0).Date))); }
void DateTimeStr(const TVlmFunctionCall &C) { C.SetText(Ascii16(VlmTimeStampToStr(C.Stamp(0)))); }

// A version 4 GUID.
void NewGuid(const TVlmFunctionCall &C) {
  TVlmGuid g;
  // The default distribution covers the whole uint32 range. Each part takes a fresh draw from the
  // thread's engine.
  std::uniform_int_distribution<uint32_t> word;
  g.D1 = word(RandomEngine());
  g.D2 = static_cast<uint16_t>(word(RandomEngine()));
  // Keeps 12 random bits and puts version 4 in the top nibble of D3.
  g.D3 = static_cast<uint16_t>((word(RandomEngine()) & 0x0FFF) | 0x4000);
  for (uint8_t &b : g.D4)
    b = static_cast<uint8_t>(word(RandomEngine()));
  // Sets the top two bits of D4[0] to 10, the RFC 4122 variant.
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  C.ResultType()->SetGuid(C.Result(), g);
}

// ------------------------------------------------------------ the table

constexpr int16_t kAny = kVlmAnyParameter;

// Row makers: an SQL function and a library function.
TVlmFunctionRow Sql(const char *Name, TFunctionId Id, int MinArgs, std::vector<int16_t> Parameters,
                    TVlmComputeRoutine Compute) {
  // Every field the caller doesn't pass keeps the row's defaults. Only the result rules below
  // change them.
  TVlmFunctionRow r;
  r.Name = Name;
  r.Id = Id;
  r.MinArgs = static_cast<int8_t>(MinArgs);
  r.Parameters = std::move(Parameters);
  r.Compute = Compute;
  return r;
}

TVlmFunctionRow Library(TVlmDataFuncId Id, const char *Category, const char *Name,
                        std::vector<int16_t> Parameters, int MinArgs, TVlmComputeRoutine Compute) {
  // A library row carries sftNone as its SQL id, so IsLibrary decides which index slot it takes.
  TVlmFunctionRow r = Sql(Name, sftNone, MinArgs, std::move(Parameters), Compute);
  r.LibraryId = Id;
  r.Category = Category;
  return r;
}

// Result rules.
TVlmFunctionRow &&Fixed(TVlmFunctionRow &&R, int16_t ColumnType, uint32_t Length = 0) {
  // A fixed result type, optionally with a string length. Each rule takes and returns an rvalue
  // reference, so rules chain on the temporary row built inside one add call. That temporary lives
  // until add has moved it.
  R.Result = rrFixed;
  R.ResultColumnType = ColumnType;
  R.ResultLength = Length;
  return std::move(R);
}
TVlmFunctionRow &&NotNull(TVlmFunctionRow &&R) {
  R.ResultNullable = false;
  return std::move(R);
}
TVlmFunctionRow &&Rule(TVlmFunctionRow &&R, TVlmResultRule Result) {
  R.Result = Result;
  return std::move(R);
}
TVlmFunctionRow &&Volatile(TVlmFunctionRow &&R) {
  R.Volatile = true;
  return std::move(R);
}
// A per-row aggregate without an accumulator: its routine runs like a scalar on the current row's
// argument.
TVlmFunctionRow &&Aggregate(TVlmFunctionRow &&R) {
  R.Class = fcAggregate;
  return std::move(R);
}
// The accumulator runs in CalcAggregation for each non-NULL value, and Compute then only yields
// the state.
TVlmFunctionRow &&Accumulator(TVlmFunctionRow &&R, TVlmAccumulateRoutine Accumulate) {
  R.Class = fcAccumulator;
  R.Accumulate = Accumulate;
  return std::move(R);
}

std::vector<TVlmFunctionRow> BuildTable() {
  // Short names for the parameter and result types used most.
  constexpr int16_t W = ctWideString, F = ctFloat, I = ctInt64, TS = ctDateTime;
  std::vector<TVlmFunctionRow> t;
  auto add = [&t](TVlmFunctionRow &&R) { t.push_back(std::move(R)); };

  // Aggregates.
  add(Accumulator(Rule(Sql("MAX", sftMax, 1, {kAny}, YieldAccumulator), rrArgument),
                  AccumulateExtreme<vcrGreater>));
  add(Accumulator(Rule(Sql("MIN", sftMin, 1, {kAny}, YieldAccumulator), rrArgument),
                  AccumulateExtreme<vcrLess>));
  // AVG's single parameter is F, so its argument must be numeric (or NULL). The average is always
  // a float.
  add(Accumulator(Fixed(Sql("AVG", sftAvg, 1, {F}, YieldAverage), ctFloat), AccumulateAverage));
  // rrSum decides Int64 or Float from the argument's type at Prepare.
  add(Accumulator(Rule(Sql("SUM", sftSum, 1, {kAny}, YieldAccumulator), rrSum), AccumulateSum));
  add(Accumulator(NotNull(Fixed(Sql("COUNT", sftCount, 1, {kAny}, YieldCount), ctLongInt)), AccumulateCount));
  // These five only pass each row's value on.
  add(Aggregate(Rule(Sql("MAXN", sftMaxN, 1, {kAny}, PassOn), rrArgument)));
  add(Aggregate(Rule(Sql("MINN", sftMinN, 1, {kAny}, PassOn), rrArgument)));
  add(Aggregate(Rule(Sql("FIRST", sftFirst, 1, {kAny}, PassOn), rrArgument)));
  add(Aggregate(Rule(Sql("LAST", sftLast, 1, {kAny}, PassOn), rrArgument)));
  add(Aggregate(Rule(Sql("PICK", sftPick, 1, {kAny}, PassOn), rrArgument)));

  // Numbers.
  add(Fixed(Sql("CEILING", sftCeiling, 1, {F}, Float<Ceil>), ctFloat));
  add(Fixed(Sql("FLOOR", sftFloor, 1, {F}, Float<Floor>), ctFloat));
  add(Fixed(Sql("LOG", sftLog, 1, {F}, Float<Log>), ctFloat));
  add(Fixed(Sql("REALVAL", sftRealVal, 1, {F}, Float<Same>), ctFloat));
  add(Fixed(Sql("ABS", sftAbs, 1, {F}, Float<Abs>), ctFloat));
  add(Fixed(Sql("EXP", sftExp, 1, {F}, Float<Exp>), ctFloat));
  add(Fixed(Sql("FRAC", sftFrac, 1, {F}, Float<Frac>), ctFloat));
  add(Fixed(Sql("INT", sftInt, 1, {F}, Float<Trunc>), ctFloat));
  add(Fixed(Sql("SQRT", sftSqrt, 1, {F}, Float<Sqrt>), ctFloat));
  // ROUND's row asks for both arguments.
  add(Fixed(Sql("ROUND", sftRound, 2, {F, I}, Round), ctFloat));
  add(Volatile(Fixed(Sql("RANDOM", sftRandom, 1, {I}, Random), ctInt64)));

  // Texts.
  add(Rule(Sql("UPPER", sftUpper, 1, {W}, ChangeCase<duoStringUpper>), rrFirstText));
  add(Rule(Sql("LOWER", sftLower, 1, {W}, ChangeCase<duoStringLower>), rrFirstText));
  add(Rule(Sql("SUBSTRING", sftSubString, 2, {W, I, I}, SubString), rrFirstText));
  add(Rule(Sql("TRIM(BOTH)", sftTrimBoth, 1, {W, W}, Trim<true, true>), rrFirstText));
  add(Rule(Sql("TRIM(LEADING)", sftTrimLeading, 1, {W, W}, Trim<true, false>), rrFirstText));
  add(Rule(Sql("TRIM(TRAILING)", sftTrimTrailing, 1, {W, W}, Trim<false, true>), rrFirstText));
  add(Rule(Sql("LIKELOWER", sftLikeLower, 2, {W, W}, LikeBound<false>), rrFirstText));
  add(Rule(Sql("LIKEUPPER", sftLikeUpper, 2, {W, W}, LikeBound<true>), rrFirstText));
  add(Rule(Sql("EXCHANGE", sftExchange, 3, {W, W, W}, Exchange), rrGrownText));
  add(Rule(Sql("FILLSTR", sftFillStr, 3, {W, I, W}, FillStr), rrGrownText));
  add(Fixed(Sql("CHR", sftChr, 1, {I}, Chr), ctWideString, 1));
  add(Fixed(Sql("LEN", sftLen, 1, {W}, Length), ctLongInt));
  add(Fixed(Sql("CHAR_LENGTH", sftChar_Length, 1, {W}, Length), ctLongInt));
  add(Rule(Sql("STR", sftStr, 1, {kAny, I, I, W, W, W}, Str), rrStr));
  add(Fixed(Sql("DIGITSTR", sftDigitStr, 1, {F}, DigitStr), ctString, 255));
  add(Fixed(Sql("NTIMES", sftNTimes, 2, {W, I}, NTimes), ctString, 255));

  // Dates and times.
  add(Fixed(Sql("EXTRACT(YEAR)", sftExtractYear, 1, {TS}, Extract<YearOf>), ctLongInt));
  add(Fixed(Sql("EXTRACT(MONTH)", sftExtractMonth, 1, {TS}, Extract<MonthOf>), ctLongInt));
  add(Fixed(Sql("EXTRACT(DAY)", sftExtractDay, 1, {TS}, Extract<DayOf>), ctLongInt));
  add(Fixed(Sql("EXTRACT(WEEKDAY)", sftExtractWeekDay, 1, {TS}, Extract<WeekDayNoOf>), ctLongInt));
  add(Fixed(Sql("EXTRACT(WEEK)", sftExtractWeek, 1, {TS}, Extract<WeekOf>), ctLongInt));
  add(Fixed(Sql("EXTRACT(HOUR)", sftExtractHour, 1, {TS}, Extract<HourOf>), ctLongInt));
  add(Fixed(Sql("EXTRACT(MINUTE)", sftExtractMinute, 1, {TS}, Extract<MinuteOf>), ctLongInt));
  add(Fixed(Sql("EXTRACT(SECOND)", sftExtractSecond, 1, {TS}, Extract<SecondOf>), ctLongInt));
  add(Fixed(Sql("EXTRACT(MILLISECOND)", sftExtractMillisecond, 1, {TS}, Extract<MillisecondOf>), ctLongInt));
  // Built apart so that its collation can be set, which none of the rule helpers can do.
  TVlmFunctionRow dayName = Fixed(
      Sql("EXTRACT(WEEKDAYNAME)", sftExtractWeekDayName, 1, {TS}, ExtractWeekDayName), ctWideString, 20);
  dayName.ResultCollation = "English";
  add(std::move(dayName));
  add(Volatile(NotNull(Fixed(Sql("CURRENT_DATE", sftCurrent_Date, 0, {}, CurrentDate), ctDate))));
  add(Volatile(NotNull(Fixed(Sql("CURRENT_TIME", sftCurrent_Time, 0, {}, CurrentTime), ctTime))));
  add(Volatile(
      NotNull(Fixed(Sql("CURRENT_TIMESTAMP", sftCurrent_Timestamp, 0, {}, CurrentTimeStamp), ctDateTime))));

  // The library, in registry order.
  add(Fixed(Library(dfiSin, "Math", "Sin", {ctFloat}, 1, Float<Sin>), ctFloat));
  add(Fixed(Library(dfiCos, "Math", "Cos", {ctFloat}, 1, Float<Cos>), ctFloat));
  add(Fixed(Library(dfiAtan, "Math", "ArcTan", {ctFloat}, 1, Float<Atan>), ctFloat));
  add(Fixed(Library(dfiAscii, "String", "Ascii", {W}, 1, Ascii), ctLongInt));
  add(Fixed(Library(dfiPos, "String", "Pos", {W, W}, 2, Pos), ctLongInt));
  add(Fixed(Library(dfiScan, "String", "Scan", {W, W}, 2, Scan), ctLongInt));
  add(Rule(Library(dfiLeftStr, "String", "LeftStr", {W, ctLongInt}, 2, SideStr<true>), rrFirstText));
  add(Rule(Library(dfiRightStr, "String", "RightStr", {W, ctLongInt}, 2, SideStr<false>), rrFirstText));
  add(Rule(Library(dfiFillStr, "String", "FillStr", {W, ctLongInt}, 2, FillBlanks), rrGrownText));
  add(Fixed(Library(dfiHexStr, "String", "HexStr", {ctLongInt, ctInt64}, 1, HexStr), ctWideString, 16));
  add(Fixed(Library(dfiYear, "DateTime", "Year", {ctDate}, 1, DatePart<0>), ctInt16));
  add(Fixed(Library(dfiMonth, "DateTime", "Month", {ctDate}, 1, DatePart<1>), ctByte));
  add(Fixed(Library(dfiWeek, "DateTime", "Week", {ctDate}, 1, Week), ctByte));
  add(Fixed(Library(dfiDay, "DateTime", "Day", {ctDate}, 1, DatePart<2>), ctByte));
  add(Fixed(Library(dfiDayOfWeek, "DateTime", "DayOfWeek", {ctDate}, 1, DayOfWeek), ctWideString, 20));
  add(Fixed(Library(dfiWeekDayNo, "DateTime", "WeekDayNo", {ctDate}, 1, WeekDayNo), ctByte));
  add(Fixed(Library(dfiHour, "DateTime", "Hour", {ctDateTime}, 1, Hour), ctByte));
  add(Fixed(Library(dfiMinute, "DateTime", "Minute", {ctDateTime}, 1, Minute), ctByte));
  add(Fixed(Library(dfiSecond, "DateTime", "Second", {ctDateTime}, 1, Second), ctByte));
  add(Fixed(Library(dfiMillisecond, "DateTime", "Millisecond", {ctDateTime}, 1, Millisecond), ctInt16));
  add(Fixed(Library(dfiCombineDateTime, "DateTime", "CombineDateTime", {ctDate, ctTime}, 2, CombineDateTime),
            ctDateTime));
  add(Fixed(Library(dfiMakeTime, "DateTime", "MakeTime", {ctByte, ctByte, ctByte, ctInt16}, 2, MakeTime),
            ctTime));
  add(Fixed(Library(dfiMakeDate, "DateTime", "MakeDate", {ctInt16, ctByte, ctByte}, 3, MakeDate), ctDate));
  add(Fixed(Library(dfiMakeTimeStamp, "DateTime", "MakeDateTime",
                    {ctInt16, ctByte, ctByte, ctByte, ctByte, ctByte, ctInt16}, 5, MakeTimeStamp),
            ctDateTime));
  add(Fixed(Library(dfiTimeStr, "DateTime", "TimeStr", {ctTime, ctByte}, 1, TimeStr), ctString, 20));
  add(Fixed(Library(dfiDateStr, "DateTime", "DateStr", {ctDate}, 1, DateStr), ctString, 40));
  add(Fixed(Library(dfiDateTimeStr, "DateTime", "DateTimeStr", {ctDateTime, ctByte}, 1, DateTimeStr),
            ctString, 60));
  // NewGuid has no category and no arguments, and is never NULL.
  add(NotNull(Fixed(Library(dfiNewGuid, "", "NewGuid", {}, 0, NewGuid), ctGuid)));
  return t;
}

// The rows by SQL function id and by library function id.
struct TTableIndex {
  // 256 slots for each id space, null where no row exists. Each Id and LibraryId in the table must
  // be below 256.
  std::vector<const TVlmFunctionRow *> BySqlId = std::vector<const TVlmFunctionRow *>(256);
  std::vector<const TVlmFunctionRow *> ByLibraryId = std::vector<const TVlmFunctionRow *>(256);
};

const TTableIndex &Index() {
  // Built once, on first use, from the static table. The stored pointers stay valid because that
  // table is never rebuilt. A later row with the same id would replace an earlier one.
  static const TTableIndex index = [] {
    TTableIndex i;
    for (const TVlmFunctionRow &r : VlmFunctionTable())
      (r.IsLibrary() ? i.ByLibraryId[r.LibraryId] : i.BySqlId[r.Id]) = &r;
    return i;
  }();
  return index;
}

// ------------------------------------------------------------ preparing

// Every argument whose parameter has a kind must be of it.
void RequireParameterKinds(const TVlmFunction &Function, const TVlmFunctionRow &Row) {
  // Only arguments that both were given and have a declared parameter are checked here. Prepare
  // already required a known type of every argument.
  const int n = std::min(Function.FArgumentList.Count(), Row.MaxArgs());
  for (int i = 0; i < n; ++i)
    RequireKind(*Function.FArgumentList[i], KindOfColumnType(Row.Parameters[static_cast<size_t>(i)]));
}

const TVlmDataType *ResultTypeOf(const TVlmFunction &Function, const TVlmFunctionRow &Row) {
  // Every rule that reads the first argument belongs to rows with MinArgs of at least 1, except
  // NewGuid's rrFixed.
  auto first = [&]() -> const TVlmDataType * { return Function.FArgumentList[0]->FDataType; };
  auto firstText = [&] {
    const TVlmDataType *t = first();
    // A NULL literal gives the widest nullable wide string. Any other type is kept but made
    // nullable.
    return IsNullType(t) ? TypeOf(ctWideString, true, kVlmMaxWideLength) : t->GetNullableType(true);
  };
  switch (Row.Result) {
  case rrFixed:
    return TypeOf(Row.ResultColumnType, Row.ResultNullable, Row.ResultLength, Row.ResultCollation);
  case rrArgument:
    return first()->GetNullableType(true);
  case rrFirstText:
    return firstText();
  case rrGrownText:
    return GrownStringType(firstText());
  case rrSum: {
    const TVlmDataType *t = first();
    // Integers sum in Int64, floats and NULL in Float, and anything else is a type mismatch naming
    // DOUBLE.
    if (t->IsIntegerType())
      return TypeOf(ctInt64);
    if (t->ColumnType() == ctFloat || IsNullType(t))
      return TypeOf(ctFloat);
    VlmRaiseTypeMismatch(t, "DOUBLE");
  }
  case rrStr:
    // STR of an enum gives a wide string; any other value gives an ANSI string, each up to 40
    // characters.
    return TypeOf(first()->ColumnType() == ctEnum ? ctWideString : ctString, true, 40);
  }
  return nullptr;
}

} // namespace

const std::vector<TVlmFunctionRow> &VlmFunctionTable() {
  // Built once on first call. As a function-local static it is initialised once even when threads
  // race.
  static const std::vector<TVlmFunctionRow> table = BuildTable();
  return table;
}

// Null for an SQL id with no row. IsAggregate and CalcAggregation rely on that, while Row raises
// instead.
const TVlmFunctionRow *VlmFindFunctionRow(TFunctionId Id) { return Index().BySqlId[Id]; }

// Dereferences without a check, so every library id passed in must have a row.
const TVlmFunctionRow &VlmFindLibraryRow(TVlmDataFuncId Id) { return *Index().ByLibraryId[Id]; }

// ------------------------------------------------------------ base

void TVlmFunction::PrepareArguments(const TVlmPrepareArgs &Args) {
  // Arguments are prepared first, because every check and result rule reads their types.
  for (TVlmExpression *a : FArgumentList)
    a->Prepare(Args);
}

bool TVlmFunction::ComputeArguments(std::vector<const TVlmDataValue *> &Values, TVlmRltnIdxSet *RelationSet) {
  // Stops at the first NULL argument. It sets the result through SetNullOrDefault and returns
  // false, so the routine does not run and later arguments are not computed.
  Values.clear();
  for (TVlmExpression *a : FArgumentList) {
    const TVlmDataValue &v = a->Compute(RelationSet);
    if (a->FDataType->IsNull(v)) {
      TVlmDataType::SetNullOrDefault(*FValue, FResultType);
      return false;
    }
    // Keeps a pointer to the argument's own computed value. Nothing is copied.
    Values.push_back(&v);
  }
  return true;
}

// ------------------------------------------------------------ SQL functions

bool TSqlStdFunction::IsAggregate() const {
  // Both per-row aggregates and accumulators count. An unknown id counts as not aggregate.
  const TVlmFunctionRow *row = VlmFindFunctionRow(FSqlFunction);
  return row && row->Class != fcScalar;
}

const TVlmFunctionRow &TSqlStdFunction::Row() const {
  const TVlmFunctionRow *row = VlmFindFunctionRow(FSqlFunction);
  // An SQL id without a row cannot be prepared or computed.
  if (!row)
    RaiseEngineError(vecNotSupported, TVlmArgs{SqlText()});
  return *row;
}

void TSqlStdFunction::Prepare(const TVlmPrepareArgs &Args) {
  // The arguments' types must exist before the kind checks and ResultTypeOf read them. RequireKind
  // with akAny raises for any argument whose type stayed unknown.
  PrepareArguments(Args);
  for (TVlmExpression *a : FArgumentList)
    RequireKind(*a, akAny);
  const TVlmFunctionRow &row = Row();
  RequireParameterKinds(*this, row);
  FResultType = ResultTypeOf(*this, row);
  // Clears any state left from an earlier run before the first row is accumulated.
  ResetAggregation();
}

void TSqlStdFunction::ResetAggregation() {
  // DoneValue releases the stored value, and the flag makes the next value be stored outright.
  DoneValue(*FAccumulator);
  FAccumulatorSet = false;
  FSum = 0;
  FCount = 0;
}

void TSqlStdFunction::CalcAggregation() {
  const TVlmFunctionRow *row = VlmFindFunctionRow(FSqlFunction);
  // Scalars and per-row aggregates have nothing to accumulate.
  if (!row || row->Class != fcAccumulator)
    return;
  TVlmExpression &a = *FArgumentList[0];
  // Computed without a relation set.
  const TVlmDataValue &v = a.Compute(nullptr);
  // NULLs are skipped, so COUNT(x) counts only non-NULL values and SUM over 3, NULL, 4 yields 7.
  if (!a.FDataType->IsNull(v))
    row->Accumulate(*this, v, a.FDataType);
}

const TVlmDataValue &TSqlStdFunction::Compute(TVlmRltnIdxSet *RelationSet) {
  const TVlmFunctionRow &row = Row();
  std::vector<const TVlmDataValue *> values;
  // Accumulators skip their arguments and yield the gathered state. Any other row runs only when
  // no argument was NULL.
  if (row.Class == fcAccumulator || ComputeArguments(values, RelationSet))
    row.Compute(TVlmFunctionCall(*this, values, this));
  return *FValue;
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
    // A positive declared size is capped at the kind's maximum. A size of 0 or less takes the
    // maximum itself.
    uint32_t max = ct == ctString ? kVlmMaxAnsiLength : kVlmMaxWideLength;
    uint32_t size = def.FSize > 0 ? std::min<uint32_t>(static_cast<uint32_t>(def.FSize), max) : max;
    FResultType = TVlmDataType::GetStringType(ct, true, size, def.FStringParam, kLevel);
    break;
  }
  case ctMemo:
  case ctWideMemo:
    // Memos get an unlimited string of their kind, wrapped by GetVariableType.
    FResultType = TVlmDataType::GetVariableType(
        TVlmDataType::GetStringType(ct, true, kVlmUnlimitedLength, def.FStringParam, kLevel));
    break;
  case ctEnum:
  case ctBlob:
  case ctLink:
  case ctRelation:
  // These targets raise vecNotSupported.
  case 255:
    RaiseEngineError(vecNotSupported, TVlmArgs{SqlText()});
  default:
    FResultType = TypeOf(ct);
  }
  const TVlmDataType *from = FArgumentList[0]->FDataType;
  // A NULL literal casts to any target. Otherwise CanConvert decides, called with its third flag
  // set.
  if (!IsNullType(from) && !TVlmDataType::CanConvert(from, FResultType, true))
    VlmRaiseTypeMismatch(from, FResultType->SqlName());
}

const TVlmDataValue &TSqlCastFunction::Compute(TVlmRltnIdxSet *RelationSet) {
  TVlmExpression &a = *FArgumentList[0];
  const TVlmDataValue &v = a.Compute(RelationSet);
  // The conversion goes into a holder first, so a raise inside the guard leaves FValue as it was.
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
  // The argument's column name is used as the table name to look up.
  std::string name = FArgumentList[0]->ColumnName();
  // Without a context no table can be found, and the call raises vecTableNotFound.
  FTable = Args.Context ? Args.Context->FindTable(name) : nullptr;
  if (!FTable)
    RaiseEngineError(vecTableNotFound, TVlmArgs{name});
  // A non-nullable LongInt: the call never yields NULL.
  FResultType = TypeOf(ctLongInt, false);
}

const TVlmDataValue &TSqlCurrentRecordIdFunction::Compute(TVlmRltnIdxSet *RelationSet) {
  int32_t id = 0;
  if (RelationSet) {
    // The table's relation index is marked in the caller's set, but only when it lies in 0..255.
    int idx = FTable->FRelation->RltnIdx();
    if (idx >= 0 && idx < 256)
      RelationSet->set(static_cast<size_t>(idx));
  }
  // No current record, or a negative result from GetRecordId, gives id 0.
  if (FTable->FRecord && FTable->FRelation->GetRecordId(FTable->FRecord, id) < 0)
    id = 0;
  FResultType->SetInteger(*FValue, id);
  return *FValue;
}

// ------------------------------------------------------------ library functions

void TVelscriptFunction::Prepare(const TVlmPrepareArgs &Args) {
  PrepareArguments(Args);
  // The library row is found by the function's id. The lookup does not check that the row exists.
  const TVlmFunctionRow &row = VlmFindLibraryRow(FDataFunc->FId);
  // Arguments past the declared parameters still need a known type (akAny). The rest must match
  // their parameter's kind.
  for (int i = 0; i < FArgumentList.Count(); ++i)
    RequireKind(*FArgumentList[i],
                i < row.MaxArgs() ? KindOfColumnType(row.Parameters[static_cast<size_t>(i)]) : akAny);
  // Library rows never accumulate, so no aggregation state is reset here.
  FResultType = ResultTypeOf(*this, row);
}

const TVlmDataValue &TVelscriptFunction::Compute(TVlmRltnIdxSet *RelationSet) {
  std::vector<const TVlmDataValue *> values;
  if (ComputeArguments(values, RelationSet))
    VlmFindLibraryRow(FDataFunc->FId).Compute(TVlmFunctionCall(*this, values));
  return *FValue;
}
