/*
 * Provides date and number text conversions, typed field accessors that read values through their
 * dataset, data sources and data links, the dataset's window of record buffers over a cursor, and
 * SQL parameter scanning. A TDataSet sends each event to its TDataSources. Each source passes the
 * event to its TDataLinks and then raises its own OnStateChange or OnDataChange. Each link asks
 * for a number of rows, and the dataset sizes its window to the largest request. Navigation
 * refills the window through the descendant's GetRecord and reports how far the window shifted, so
 * links can keep their first row on the same record.
 */
#include "components/VlmDataFramework.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/IcuText.h"

// Window invariants (TDataSet):
//  1. FBuffers holds FBufferCount + 1 buffers; 0 .. FRecordCount - 1 hold
//     consecutive records of the walk, FBuffers[FRecordCount] is free.
//  2. 0 <= FActiveRecord < FRecordCount whenever FRecordCount > 0.
//  3. FCurrentRecord is the window index of the record the cursor stands
//     on, or -1 when unknown (SetCurrentRecord repositions it).
// GetNextRecord / GetPriorRecord fetch into the free buffer and move it to
// the end / start of the window; when the window is full the buffer at the
// other end becomes the free one (the window scrolled).

namespace {

// Lengths must match first. Then the strings are compared byte by byte after std::tolower on each
// byte.
bool SameTextCI(const std::string &A, const std::string &B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
         });
}

// Pads the magnitude with zeros and puts the sign in front. Pad(-5, 4) gives "-0005". Longer
// values are not cut: Pad(12345, 4) gives "12345".
std::string Pad(int64_t V, int Width) {
  std::string s = std::to_string(V < 0 ? -V : V);
  if (static_cast<int>(s.size()) < Width)
    s.insert(0, static_cast<size_t>(Width) - s.size(), '0');
  return V < 0 ? "-" + s : s;
}

} // namespace

// ============================================================ dates and numbers

int32_t VlmDaysOfDate(int Year, int Month, int Day) {
  // days from civil (proleptic Gregorian), then shifted to 1899-12-30
  const int y = Year - (Month <= 2 ? 1 : 0);
  // Floors toward minus infinity for negative years. For y = -1, (-1 - 399) / 400 gives era -1.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // The day of a year that starts in March: March 1 gives 0, and January 1 gives (153 * 10 + 2) /
  // 5 = 306.
  const int doy = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y = 1969, era 4, yoe 369, doy 306 and doe 135080. This gives 0 Unix days, so
  // the result is 25569, and 1899-12-30 maps to 0.
  const int64_t unixDays = static_cast<int64_t>(era) * 146097 + doe - 719468;
  return static_cast<int32_t>(unixDays + 25569);
}

void VlmDateOfDays(int32_t Days, int &Year, int &Month, int &Day) {
  // Reverses the shift, so 25569 becomes z = 719468, which decodes to 1970-01-01. Month counts
  // from March: an mp below 10 is March..December, and Jan/Feb belong to the following year.
  const int64_t z = static_cast<int64_t>(Days) - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  Year = static_cast<int>(yoe + era * 400 + (Month <= 2 ? 1 : 0));
}

void VlmDecodeDateTime(TDateTime D, int32_t &Days, int32_t &Milliseconds) {
  // Rounds to whole milliseconds first, so 0.5 gives exactly 43200000 ms.
  const double total = std::round(D.Value * 86400000.0);
  const int64_t ms = static_cast<int64_t>(total);
  int64_t days = ms / 86400000;
  int64_t rest = ms % 86400000;
  // Keeps the time part within 0..86399999 and floors the day. For example, -0.25 becomes days -1
  // with 64800000 ms, which VlmEncodeDateTime turns back into -0.25.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  Days = static_cast<int32_t>(days);
  Milliseconds = static_cast<int32_t>(rest);
}

TDateTime VlmEncodeDateTime(int32_t Days, int32_t Milliseconds) {
  return TDateTime{static_cast<double>(Days) + static_cast<double>(Milliseconds) / 86400000.0};
}

// Produces YYYY-MM-DD with the year padded to four digits. A value of 0 gives 1899-12-30.
std::string VlmDateText(TDateTime D) {
  int32_t days = 0, ms = 0;
  VlmDecodeDateTime(D, days, ms);
  int y = 0, m = 0, d = 0;
  VlmDateOfDays(days, y, m, d);
  return Pad(y, 4) + "-" + Pad(m, 2) + "-" + Pad(d, 2);
}

std::string VlmTimeText(TDateTime D) {
  int32_t days = 0, ms = 0;
  VlmDecodeDateTime(D, days, ms);
  // The milliseconds are already under one day, so the hours stay 0..23. For example, 45296789 ms
  // gives 12:34:56.789.
  return Pad(ms / 3600000, 2) + ":" + Pad(ms / 60000 % 60, 2) + ":" + Pad(ms / 1000 % 60, 2) + "." +
         Pad(ms % 1000, 3);
}

std::string VlmDateTimeText(TDateTime D) { return VlmDateText(D) + " " + VlmTimeText(D); }

std::string VlmFloatText(double V) {
  if (std::isnan(V))
    return "NaN";
  if (std::isinf(V))
    return V < 0 ? "-INF" : "INF";
  if (V == 0)
    return "0";
  char buf[64];
  // d.dddddddddddddde+XX: 15 significant digits, then written out plainly
  const auto res = std::to_chars(buf, buf + sizeof buf, V, std::chars_format::scientific, 14);
  std::string sci(buf, res.ptr);
  const bool negative = sci[0] == '-';
  if (negative)
    sci.erase(0, 1);
  const size_t e = sci.find('e');
  const int exponent = std::stoi(sci.substr(e + 1));
  // Drops the point at index 1, so the mantissa becomes a plain digit string, for example "125"
  // from "1.25000000000000".
  std::string digits = sci.substr(0, 1) + sci.substr(2, e - 2);
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
  std::string out;
  const int point = exponent + 1; // digits before the decimal point
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return negative ? "-" + out : out;
}

// ============================================================ streams

std::string VlmReadAll(TStream &Stream) {
  std::string out;
  char chunk[65536];
  for (int32_t n; (n = Stream.Read(chunk, sizeof chunk)) > 0;)
    out.append(chunk, static_cast<size_t>(n));
  return out;
}

// ============================================================ fields

TField::TField(TDataSet &ADataSet, std::string AFieldName, TFieldType ADataType, int32_t ASize, int AFieldNo)
    : FDataSet(&ADataSet), FFieldName(std::move(AFieldName)), FDataType(ADataType), FSize(ASize),
      FFieldNo(AFieldNo) {}

// Returns false when the dataset is closed or its window is empty. Otherwise the dataset's
// GetFieldValue decides. A false result is what IsNull treats as null.
bool TField::GetValue(TFieldValue &Value) const {
  if (!FDataSet->Active() || !FDataSet->ActiveBuffer())
    return false;
  return FDataSet->GetFieldValue(*this, Value);
}

bool TField::IsNull() const {
  TFieldValue v;
  return !GetValue(v);
}

// The message quotes AsString, so a failing string field shows its text. Because it throws, the
// base conversions below never return normally.
void TField::ConversionError(const char *Target) const {
  throw EDatabaseError("'" + AsString() + "' is not a valid " + Target + " value for field '" + FFieldName +
                       "'");
}

// The base derives each text form from the other, and the base AsWideString is empty. A descendant
// overrides one of them, and the other follows.
std::string TField::AsString() const { return IcuUtf16ToUtf8(AsWideString()); }
std::u16string TField::AsWideString() const { return {}; }
int32_t TField::AsInteger() const { ConversionError("integer"); }
int64_t TField::AsLargeInt() const { ConversionError("integer"); }
double TField::AsFloat() const { ConversionError("floating point"); }
bool TField::AsBoolean() const { ConversionError("boolean"); }
TDateTime TField::AsDateTime() const { ConversionError("date and time"); }
// Null becomes monostate. Any other value is carried as its text.
TVariant TField::AsVariant() const {
  if (IsNull())
    return std::monostate{};
  return AsString();
}

std::string TStringField::AsString() const {
  TFieldValue v;
  return GetValue(v) ? v.Bytes : std::string();
}
std::u16string TStringField::AsWideString() const { return IcuUtf8ToUtf16(AsString()); }

// Null and the empty string read as 0. The whole text must parse: "12" gives 12, while "12a", "
// 12", "+12" and out-of-range values throw.
int64_t TStringField::AsLargeInt() const {
  const std::string s = AsString();
  if (s.empty())
    return 0;
  int64_t out = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size())
    ConversionError("integer");
  return out;
}

// Uses from_chars' general format, so "1e3" gives 1000, while "1,5" throws.
double TStringField::AsFloat() const {
  const std::string s = AsString();
  if (s.empty())
    return 0;
  double out = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size())
    ConversionError("floating point");
  return out;
}

// Only the first character counts: "Yes", "true" and "1x" give true, "no" gives false, and "maybe"
// throws.
bool TStringField::AsBoolean() const {
  const std::string s = AsString();
  if (s.empty())
    return false;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  if (c == 'T' || c == 'Y' || c == '1')
    return true;
  if (c == 'F' || c == 'N' || c == '0')
    return false;
  ConversionError("boolean");
}

// A non-null empty string gives an empty string variant, not monostate.
TVariant TStringField::AsVariant() const {
  TFieldValue v;
  if (!GetValue(v))
    return std::monostate{};
  return AsString();
}

std::string TWideStringField::AsString() const { return IcuUtf16ToUtf8(AsWideString()); }
std::u16string TWideStringField::AsWideString() const {
  TFieldValue v;
  return GetValue(v) ? v.Wide : std::u16string();
}

// Null reads as 0 here, but AsString gives "" for null, so the text form still tells null from 0.
int64_t TIntegerField::AsLargeInt() const {
  TFieldValue v;
  return GetValue(v) ? v.Int : 0;
}
std::string TIntegerField::AsString() const {
  TFieldValue v;
  return GetValue(v) ? std::to_string(v.Int) : std::string();
}
std::u16string TIntegerField::AsWideString() const { return IcuUtf8ToUtf16(AsString()); }
TVariant TIntegerField::AsVariant() const {
  TFieldValue v;
  if (!GetValue(v))
    return std::monostate{};
  return v.Int;
}

double TFloatField::AsFloat() const {
  TFieldValue v;
  return GetValue(v) ? v.Float : 0;
}
// std::llround rounds halves away from zero: 2.5 gives 3, and -2.5 gives -3.
int64_t TFloatField::AsLargeInt() const { return static_cast<int64_t>(std::llround(AsFloat())); }
std::string TFloatField::AsString() const {
  TFieldValue v;
  return GetValue(v) ? VlmFloatText(v.Float) : std::string();
}
std::u16string TFloatField::AsWideString() const { return IcuUtf8ToUtf16(AsString()); }
TVariant TFloatField::AsVariant() const {
  TFieldValue v;
  if (!GetValue(v))
    return std::monostate{};
  return v.Float;
}

// The flag is held in Int, and any nonzero value is true.
bool TBooleanField::AsBoolean() const {
  TFieldValue v;
  return GetValue(v) && v.Int != 0;
}
std::string TBooleanField::AsString() const {
  TFieldValue v;
  if (!GetValue(v))
    return {};
  return v.Int != 0 ? "True" : "False";
}
std::u16string TBooleanField::AsWideString() const { return IcuUtf8ToUtf16(AsString()); }
TVariant TBooleanField::AsVariant() const {
  TFieldValue v;
  if (!GetValue(v))
    return std::monostate{};
  return v.Int != 0;
}

// The value is a day count kept in Float. Null gives a default TDateTime.
TDateTime TDateTimeField::AsDateTime() const {
  TFieldValue v;
  return GetValue(v) ? TDateTime{v.Float} : TDateTime{};
}
std::string TDateTimeField::AsString() const {
  TFieldValue v;
  if (!GetValue(v))
    return {};
  const TDateTime d{v.Float};
  // The declared type chooses the text: ftDate gives only the date, ftTime only the time, and the
  // other types both.
  switch (DataType()) {
  case ftDate:
    return VlmDateText(d);
  case ftTime:
    return VlmTimeText(d);
  default:
    return VlmDateTimeText(d);
  }
}
std::u16string TDateTimeField::AsWideString() const { return IcuUtf8ToUtf16(AsString()); }
TVariant TDateTimeField::AsVariant() const {
  TFieldValue v;
  if (!GetValue(v))
    return std::monostate{};
  return TDateTime{v.Float};
}

bool TBlobField::IsNull() const {
  TFieldValue v;
  return !GetValue(v);
}

// Null gives no bytes. Otherwise the stream the dataset creates for this field is read to its end.
std::string TBlobField::AsBytes() const {
  if (IsNull())
    return {};
  std::unique_ptr<TStream> s = DataSet().CreateBlobStream(*this, false);
  return VlmReadAll(*s);
}

std::u16string TBlobField::AsWideString() const {
  const std::string bytes = AsBytes();
  // The bytes are read as little-endian pairs: 0x41 0x00 gives u'A'. Three bytes give two
  // characters.
  if (DataType() == ftWideMemo) {
    // an odd byte count leaves a last half character: its high byte is 0
    std::u16string out((bytes.size() + 1) / 2, u'\0');
    for (size_t i = 0; i < bytes.size(); ++i)
      out[i / 2] = static_cast<char16_t>(out[i / 2] | (static_cast<uint8_t>(bytes[i]) << (i % 2 ? 8 : 0)));
    return out;
  }
  // Memo text is decoded from code page 1250 through ICU. If that fails, the bytes are read as
  // UTF-8.
  if (DataType() == ftMemo || DataType() == ftFmtMemo) {
    std::u16string out;
    if (!IcuDecode(1250, bytes, out))
      out = IcuUtf8ToUtf16(bytes);
    return out;
  }
  // Other blob types map each byte to one UTF-16 unit of the same value.
  std::u16string out;
  for (unsigned char c : bytes)
    out.push_back(c);
  return out;
}

// Memo types go through UTF-16 to UTF-8, while binary blobs return their raw bytes.
std::string TBlobField::AsString() const {
  if (DataType() == ftMemo || DataType() == ftFmtMemo || DataType() == ftWideMemo)
    return IcuUtf16ToUtf8(AsWideString());
  return AsBytes();
}

TVariant TBlobField::AsVariant() const {
  if (IsNull())
    return std::monostate{};
  return AsString();
}

// The whole blob is held in memory before one write, and its size is passed as int32.
void TBlobField::SaveToStream(TStream &Stream) const {
  const std::string bytes = AsBytes();
  Stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The stream is freed when the callback returns, so the callback must not keep it.
void TBlobField::SaveTo(const std::function<void(TStream &)> &Loader) const {
  std::unique_ptr<TStream> s = DataSet().CreateBlobStream(*this, false);
  Loader(*s);
}

// ============================================================ data sources and links

TDataSource::TDataSource(TDataSet *ADataSet) { SetDataSet(ADataSet); }

// Each SetDataSource(nullptr) removes the link from FLinks through RemoveLink, so the loop shrinks
// the list until it is empty.
TDataSource::~TDataSource() {
  while (!FLinks.empty())
    FLinks.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

// Detaches from the old dataset first, so that dataset's window can shrink. The final
// deUpdateState recomputes State and lets links turn active or inactive.
void TDataSource::SetDataSet(TDataSet *Value) {
  if (Value == FDataSet)
    return;
  if (FDataSet)
    FDataSet->RemoveDataSource(this);
  FDataSet = Value;
  if (FDataSet)
    FDataSet->AddDataSource(this);
  DataEvent(deUpdateState, 0);
}

// A disabled source reports dsInactive, so its links go inactive through the state event.
void TDataSource::SetEnabled(bool Value) {
  FEnabled = Value;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSource::State() const { return FDataSet && FEnabled ? FDataSet->State() : dsInactive; }

// The dataset resizes its window, because a new link may ask for more rows.
void TDataSource::AddLink(TDataLink *Link) {
  FLinks.push_back(Link);
  if (FDataSet)
    FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink *Link) {
  FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), Link), FLinks.end());
  if (FDataSet)
    FDataSet->UpdateBufferCount();
}

void TDataSource::DataEvent(TDataEvent Event, int64_t Info) {
  // a copy: a handler may attach or detach links
  const std::vector<TDataLink *> links = FLinks;
  for (TDataLink *link : links)
    link->DataEvent(Event, Info);
  if (Event == deUpdateState) {
    const TDataSetState state = State();
    // OnStateChange fires only when the computed state differs from the last one seen.
    if (state != FState) {
      FState = state;
      if (OnStateChange)
        OnStateChange(*this);
    }
    return;
  }
  if (!FEnabled || !OnDataChange)
    return;
  switch (Event) {
  case deFieldChange:
    // For field changes, Info carries the TField pointer.
    OnDataChange(*this, reinterpret_cast<TField *>(Info));
    break;
  case deRecordChange:
  case deDataSetChange:
  case deDataSetScroll:
  case deLayoutChange:
    OnDataChange(*this, nullptr);
    break;
  default:
    break;
  }
}

TDataLink::~TDataLink() { SetDataSource(nullptr); }

// Whether the link is active follows the new source's state, and no source means inactive.
void TDataLink::SetDataSource(TDataSource *Value) {
  if (Value == FDataSource)
    return;
  if (FDataSource)
    FDataSource->RemoveLink(this);
  FDataSource = Value;
  if (FDataSource)
    FDataSource->AddLink(this);
  SetActive(FDataSource && FDataSource->State() != dsInactive);
}

TDataSet *TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

void TDataLink::SetBufferCount(int Value) {
  // A link always wants at least one row. The dataset may resize its window, and UpdateRange keeps
  // the first row valid.
  Value = std::max(Value, 1);
  if (Value == FBufferCount)
    return;
  FBufferCount = Value;
  if (TDataSet *ds = DataSet()) {
    ds->UpdateBufferCount();
    if (FActive)
      UpdateRange();
  }
}

int TDataLink::RecordCount() const {
  TDataSet *ds = DataSet();
  if (!FActive || !ds)
    return 0;
  // Counts the window rows from the link's first row, capped at its own count. A 10-row window
  // with first row 7 and a count of 5 gives 3.
  return std::clamp(ds->WindowCount() - FFirstRecord, 0, FBufferCount);
}

int TDataLink::ActiveRecord() const {
  TDataSet *ds = DataSet();
  return FActive && ds ? ds->ActiveRecord() - FFirstRecord : 0;
}

// Converts to a window index and sets the dataset's active row directly, without events. Indices
// outside the window are ignored.
void TDataLink::SetActiveRecord(int Value) {
  TDataSet *ds = DataSet();
  if (!FActive || !ds)
    return;
  const int index = Value + FFirstRecord;
  if (index >= 0 && index < ds->WindowCount())
    ds->FActiveRecord = index;
}

void TDataLink::SetActive(bool Value) {
  if (Value == FActive)
    return;
  FActive = Value;
  FFirstRecord = 0;
  if (Value)
    UpdateRange();
  ActiveChanged();
}

void TDataLink::UpdateRange() {
  TDataSet *ds = DataSet();
  if (!ds)
    return;
  const int active = ds->ActiveRecord();
  // low keeps the active row among the link's rows, and high keeps the link's rows inside the
  // window at or before the active row. With active 7, a link count of 3 and 10 buffers, low is 5
  // and high is 7, so a first row of 0 moves to 5.
  const int low = std::max(active - FBufferCount + 1, 0);
  const int high = std::min(std::max(ds->BufferCount() - FBufferCount, 0), active);
  FFirstRecord = std::clamp(FFirstRecord, low, std::max(low, high));
}

void TDataLink::DataEvent(TDataEvent Event, int64_t Info) {
  if (Event == deUpdateState) {
    SetActive(FDataSource && FDataSource->State() != dsInactive);
    return;
  }
  if (!FActive)
    return;
  switch (Event) {
  case deFieldChange:
  case deRecordChange:
    RecordChanged(reinterpret_cast<TField *>(Info));
    break;
  case deDataSetScroll: {
    // the window shifted by Info: the link's first row keeps its record,
    // then follows the active record
    const int before = FFirstRecord + static_cast<int>(Info);
    FFirstRecord = before;
    UpdateRange();
    DataSetScrolled(FFirstRecord - before);
    break;
  }
  case deDataSetChange:
    UpdateRange();
    DataSetChanged();
    break;
  case deLayoutChange:
    UpdateRange();
    LayoutChanged();
    break;
  default:
    break;
  }
}

// ============================================================ dataset

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  // Iterates over a copy, because each SetDataSet(nullptr) erases the source from FDataSources.
  for (TDataSource *s : std::vector<TDataSource *>(FDataSources))
    s->SetDataSet(nullptr);
  FreeBuffers();
}

void TDataSet::AddDataSource(TDataSource *Source) {
  FDataSources.push_back(Source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource *Source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), Source), FDataSources.end());
  UpdateBufferCount();
}

void TDataSet::DataEvent(TDataEvent Event, int64_t Info) {
  for (TDataSource *s : std::vector<TDataSource *>(FDataSources))
    s->DataEvent(Event, Info);
}

// A closed dataset keeps no window. The size is the largest count any link asks for, and at least
// 1.
void TDataSet::UpdateBufferCount() {
  if (!Active())
    return;
  int count = 1;
  for (TDataSource *s : FDataSources)
    for (TDataLink *l : s->Links())
      count = std::max(count, l->BufferCount());
  SetBufferCount(count);
}

// Grows or shrinks from the back. New buffers are zeroed and then set up by InitRecordBuffer.
void TDataSet::AllocateBuffers(int Count) {
  const size_t size = RecordBufferSize();
  while (static_cast<int>(FBuffers.size()) < Count) {
    auto b = std::make_unique<uint8_t[]>(size);
    std::memset(b.get(), 0, size);
    InitRecordBuffer(b.get());
    FBuffers.push_back(std::move(b));
  }
  while (static_cast<int>(FBuffers.size()) > Count) {
    FreeRecordBuffer(FBuffers.back().get());
    FBuffers.pop_back();
  }
}

void TDataSet::FreeBuffers() {
  for (auto &b : FBuffers)
    FreeRecordBuffer(b.get());
  FBuffers.clear();
  FBufferCount = 0;
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
}

void TDataSet::SetBufferCount(int Value) {
  if (Value == FBufferCount)
    return;
  // When shrinking, the kept rows start at the lowest of the active row and every active link's
  // first row, unless the active row would fall outside. With 10 rows, active 8, a link first at 2
  // and a new size of 3, delta becomes 6: rows 6..8 move to 0..2 and the active row is 2.
  if (Value < FBufferCount && FRecordCount > 0) {
    // keep the rows the links show, the active one among them
    int delta = FActiveRecord;
    for (TDataSource *s : FDataSources)
      for (TDataLink *l : s->Links())
        if (l->Active())
          delta = std::min(delta, l->FFirstRecord);
    if (FActiveRecord - delta >= Value)
      delta = FActiveRecord - Value + 1;
    for (int i = 0; i < Value && i + delta < FRecordCount; ++i)
      MoveBuffer(i + delta, i);
    FActiveRecord -= delta;
    FRecordCount = std::min(FRecordCount - delta, Value);
    // The rows moved inside the window, so the cursor's window index is no longer known.
    FCurrentRecord = -1;
    for (TDataSource *s : FDataSources)
      for (TDataLink *l : s->Links())
        if (l->Active())
          l->FFirstRecord = std::max(0, l->FFirstRecord - delta);
  }
  // buffers past the window are cleared before they are reused
  for (int i = FRecordCount; i < static_cast<int>(FBuffers.size()); ++i)
    ClearRecordBuffer(FBuffers[static_cast<size_t>(i)].get());
  // The extra buffer is the spare that fetches go into.
  AllocateBuffers(Value + 1);
  FBufferCount = Value;
  GetNextRecords();
  // Prior rows are inserted at the front, so every active link's first row moves down by their
  // number.
  const int prior = GetPriorRecords();
  for (TDataSource *s : FDataSources)
    for (TDataLink *l : s->Links())
      if (l->Active())
        l->FFirstRecord += prior;
}

void TDataSet::SetState(TDataSetState Value) {
  if (Value == FState)
    return;
  FState = Value;
  DataEvent(deUpdateState, 0);
}

void TDataSet::CheckActive() const {
  if (!Active())
    throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

uint8_t *TDataSet::ActiveBuffer() const {
  if (!Active() || FRecordCount == 0)
    return nullptr;
  return FBuffers[static_cast<size_t>(FActiveRecord)].get();
}

// When the open fails, InternalClose runs with its own error swallowed, the fields and buffers are
// dropped, and the open's error is rethrown.
void TDataSet::SetActive(bool Value) {
  if (Value == Active())
    return;
  if (Value) {
    if (BeforeOpen)
      BeforeOpen(*this);
    try {
      InternalOpen();
    } catch (...) {
      try {
        InternalClose();
      } catch (...) {
        // the open's error is the one to report
      }
      DestroyFields();
      FreeBuffers();
      throw;
    }
    FBOF = true;
    FEOF = false;
    FState = dsBrowse;
    // Computed here rather than through UpdateBufferCount, which does nothing while the dataset is
    // not yet active.
    int count = 1;
    for (TDataSource *s : FDataSources)
      for (TDataLink *l : s->Links())
        count = std::max(count, l->BufferCount());
    AllocateBuffers(count + 1);
    FBufferCount = count;
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    try {
      GetNextRecords();
    } catch (...) {
      FState = dsInactive;
      try {
        InternalClose();
      } catch (...) {
      }
      DestroyFields();
      FreeBuffers();
      throw;
    }
    // a new walk starts at its beginning
    FBOF = true;
    // EOF is set only when the walk returned no rows.
    FEOF = FRecordCount == 0;
    DataEvent(deUpdateState, 0);
    DataEvent(deDataSetChange, 0);
    if (AfterOpen)
      AfterOpen(*this);
  } else {
    if (BeforeClose)
      BeforeClose(*this);
    // Links learn that the dataset closed before the buffers are freed.
    FState = dsInactive;
    DataEvent(deUpdateState, 0);
    FreeBuffers();
    try {
      InternalClose();
    } catch (...) {
      DestroyFields();
      FBOF = FEOF = true;
      throw;
    }
    DestroyFields();
    FBOF = FEOF = true;
    if (AfterClose)
      AfterClose(*this);
  }
}

// Rotates buffer ownership without copying data. MoveBuffer(0, 3) on [a,b,c,d] gives [b,c,d,a].
void TDataSet::MoveBuffer(int From, int To) {
  if (From == To)
    return;
  auto moving = std::move(FBuffers[static_cast<size_t>(From)]);
  if (From < To) {
    for (int i = From; i < To; ++i)
      FBuffers[static_cast<size_t>(i)] = std::move(FBuffers[static_cast<size_t>(i + 1)]);
  } else {
    for (int i = From; i > To; --i)
      FBuffers[static_cast<size_t>(i)] = std::move(FBuffers[static_cast<size_t>(i - 1)]);
  }
  FBuffers[static_cast<size_t>(To)] = std::move(moving);
}

// The row just fetched into buffer 0 becomes a one-row window that is both current and active.
void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
  for (auto &b : FBuffers)
    ClearRecordBuffer(b.get());
}

// The descendant's cursor is repositioned only when it stands elsewhere.
void TDataSet::SetCurrentRecord(int Index) {
  if (FCurrentRecord == Index)
    return;
  InternalSetToRecord(Index);
  FCurrentRecord = Index;
}

// Fetches after the last window row into the spare buffer. When the window is full, the first row
// rotates out to the spare slot and the new row lands at the end. The active index is left for the
// caller to adjust, and it now refers to the next record.
bool TDataSet::GetNextRecord() {
  if (FRecordCount > 0)
    SetCurrentRecord(FRecordCount - 1);
  const bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)].get(), gmNext, true) == grOK;
  if (ok) {
    if (FRecordCount == 0)
      ActivateBuffers();
    else if (FRecordCount < FBufferCount)
      ++FRecordCount;
    else
      MoveBuffer(0, FRecordCount);
    FCurrentRecord = FRecordCount - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

// The new row moves from the spare slot to index 0. If the window had room, the count and the
// active index grow so the active row keeps its record. Otherwise the last row becomes the spare
// buffer.
bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0)
    SetCurrentRecord(0);
  const bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)].get(), gmPrior, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(FRecordCount, 0);
      if (FRecordCount < FBufferCount) {
        ++FRecordCount;
        ++FActiveRecord;
      }
    }
    FCurrentRecord = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetNextRecord())
    ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord())
    ++n;
  return n;
}

void TDataSet::First() {
  CheckActive();
  if (BeforeScroll)
    BeforeScroll(*this);
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  FEOF = FRecordCount == 0;
  DataEvent(deDataSetChange, 0);
  if (AfterScroll)
    AfterScroll(*this);
}

// Fills backward from the end. Each prior fetch raises the active index, so with 3 buffers and
// records a..e the window is c,d,e with e active.
void TDataSet::Last() {
  CheckActive();
  if (BeforeScroll)
    BeforeScroll(*this);
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  FBOF = FRecordCount == 0;
  DataEvent(deDataSetChange, 0);
  if (AfterScroll)
    AfterScroll(*this);
}

// Returns the signed number of rows moved. It returns 0 with no events when Distance is 0 or
// already past that end. From the point of BeforeScroll on, TNotify sends deDataSetScroll with the
// shift total on every exit, including the empty window and exceptions.
int TDataSet::MoveBy(int Distance) {
  CheckActive();
  int result = 0;
  if (!((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)))
    return 0;
  if (BeforeScroll)
    BeforeScroll(*this);
  FBOF = false;
  FEOF = false;
  int scroll = 0;
  struct TNotify {
    TDataSet &DS;
    int &Scroll;
    ~TNotify() { DS.DataEvent(deDataSetScroll, Scroll); }
  } notify{*this, scroll};
  if (FRecordCount == 0) {
    FBOF = FEOF = true;
    return 0;
  }
  while (Distance > 0) {
    if (FActiveRecord < FRecordCount - 1) {
      ++FActiveRecord;
    } else {
      // The shift is 0 when the fetch grew the window instead of rotating it. A full 3-row window
      // with the active row last, moved by 2 with records left, reports -2.
      const int shift = FRecordCount < FBufferCount ? 0 : 1;
      if (GetNextRecord()) {
        scroll -= shift;
        if (FActiveRecord < FRecordCount - 1)
          ++FActiveRecord;
      } else {
        FEOF = true;
        break;
      }
    }
    --Distance;
    ++result;
  }
  while (Distance < 0) {
    if (FActiveRecord > 0) {
      --FActiveRecord;
    } else {
      const int shift = FRecordCount < FBufferCount ? 0 : 1;
      if (GetPriorRecord()) {
        scroll += shift;
        if (FActiveRecord > 0)
          --FActiveRecord;
      } else {
        FBOF = true;
        break;
      }
    }
    ++Distance;
    --result;
  }
  if (AfterScroll)
    AfterScroll(*this);
  return result;
}

void TDataSet::Resync(int Mode) {
  CheckActive();
  uint8_t *spare = FBuffers[static_cast<size_t>(FRecordCount)].get();
  if (Mode & rmExact) {
    // rmExact needs the exact current record or throws. Otherwise the code falls back to the next
    // record, then the prior one, and an empty window when none is found.
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK)
      throw EDatabaseError("Record not found or changed by another user");
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The record found is placed into a one-row window, and prior rows are fetched ahead of it. With
  // rmCenter and 5 buffers, up to 2 rows come before it; otherwise the old active position is
  // kept. Rows are then filled forward, and backward again near the end.
  int count = (Mode & rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  struct TNotify {
    TDataSet &DS;
    ~TNotify() { DS.DataEvent(deDataSetChange, 0); }
  } notify{*this};
  while (count > 0 && GetPriorRecord())
    --count;
  GetNextRecords();
  GetPriorRecords();
}

void TDataSet::Refresh() {
  CheckActive();
  // Places the cursor on the active row before the refresh, so Resync's gmCurrent finds the same
  // record.
  if (FRecordCount > 0)
    SetCurrentRecord(FActiveRecord);
  InternalRefresh();
  Resync(0);
}

TDataSet::TBookmark TDataSet::GetBookmark() {
  uint8_t *b = ActiveBuffer();
  return b ? GetBookmarkData(b) : TBookmark{};
}

// An empty bookmark does nothing and fires no scroll events. The target record is centered in the
// window.
void TDataSet::GotoBookmark(const TBookmark &Bookmark) {
  if (Bookmark.empty())
    return;
  CheckActive();
  if (BeforeScroll)
    BeforeScroll(*this);
  InternalGotoBookmark(Bookmark);
  Resync(rmExact | rmCenter);
  if (AfterScroll)
    AfterScroll(*this);
}

int TDataSet::CompareBookmarks(const TBookmark &A, const TBookmark &B) {
  // An empty bookmark sorts before a non-empty one, and two empty ones are equal. Other bookmarks
  // are ordered by their own < and ==.
  if (A.empty() || B.empty())
    return A.empty() == B.empty() ? 0 : (A.empty() ? -1 : 1);
  return A < B ? -1 : (A == B ? 0 : 1);
}

TField *TDataSet::FindField(const std::string &FieldName) const {
  // Returns the first name that matches case-insensitively. FieldByName throws where this returns
  // null.
  for (const auto &f : FFields)
    if (SameTextCI(f->FieldName(), FieldName))
      return f.get();
  return nullptr;
}

TField &TDataSet::FieldByName(const std::string &FieldName) const {
  TField *f = FindField(FieldName);
  if (!f)
    throw EDatabaseError("Field '" + FieldName + "' not found");
  return *f;
}

// ============================================================ parameters

void TParam::SetAsString(const std::string &V) {
  Value = V;
  // The type is set only when unknown, so a type declared earlier survives a value of another
  // kind.
  if (DataType == ftUnknown)
    DataType = ftString;
}
void TParam::SetAsInteger(int64_t V) {
  Value = V;
  if (DataType == ftUnknown)
    DataType = ftInteger;
}
void TParam::SetAsFloat(double V) {
  Value = V;
  if (DataType == ftUnknown)
    DataType = ftFloat;
}
void TParam::SetAsBoolean(bool V) {
  Value = V;
  if (DataType == ftUnknown)
    DataType = ftBoolean;
}
// Always sets the type, since date, time and date-time values share TDateTime.
void TParam::SetAsDateTime(TDateTime V, TFieldType AType) {
  Value = V;
  DataType = AType;
}

TParam *TParams::FindParam(const std::string &Name) const {
  for (const auto &p : FItems)
    if (SameTextCI(p->Name, Name))
      return p.get();
  return nullptr;
}

TParam &TParams::ParamByName(const std::string &Name) const {
  TParam *p = FindParam(Name);
  if (!p)
    throw EDatabaseError("Parameter '" + Name + "' not found");
  return *p;
}

// Does not check for duplicate names. VlmParseSQL checks before calling it.
TParam &TParams::Add(const std::string &Name) {
  FItems.push_back(std::make_unique<TParam>(Name));
  return *FItems.back();
}

// Matches by name case-insensitively and copies value, type and size. Parameters missing from
// Source keep their values.
void TParams::AssignValues(const TParams &Source) {
  for (const auto &p : FItems)
    if (const TParam *s = Source.FindParam(p->Name)) {
      p->Value = s->Value;
      p->DataType = s->DataType;
      p->Size = s->Size;
    }
}

// Copies the text while collecting :name parameters in first-seen order, and turns "::" into ":".
// Quoted strings, bracketed names and comments pass through unscanned. For example, "a = :A AND b
// = ':x' AND c::int = :a" adds only A and outputs "c:int".
std::string VlmParseSQL(const std::string &SQL, TParams *Params) {
  std::string out;
  out.reserve(SQL.size());
  const size_t n = SQL.size();
  auto nameChar = [](unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; };
  size_t i = 0;
  while (i < n) {
    const char c = SQL[i];
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      size_t j = i + 1;
      while (j < n) {
        if (SQL[j] == close) {
          // A doubled quote stays inside the string, while a bracketed name ends at its first ']'.
          // An unterminated string runs to the end.
          if (close != ']' && j + 1 < n && SQL[j + 1] == close) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      out.append(SQL, i, j - i);
      i = j;
    } else if (c == '-' && i + 1 < n && SQL[i + 1] == '-') {
      // The comment stops before the newline, or at the end of the text.
      const size_t j = std::min(SQL.find('\n', i), n);
      out.append(SQL, i, j - i);
      i = j;
    } else if (c == '/' && i + 1 < n && SQL[i + 1] == '*') {
      const size_t end = SQL.find("*/", i + 2);
      const size_t j = end == std::string::npos ? n : end + 2;
      out.append(SQL, i, j - i);
      i = j;
    } else if (c == ':' && i + 1 < n && SQL[i + 1] == ':') {
      out.push_back(':');
      i += 2;
    } else if (c == ':' && i + 1 < n && nameChar(static_cast<unsigned char>(SQL[i + 1]))) {
      size_t j = i + 1;
      while (j < n && nameChar(static_cast<unsigned char>(SQL[j])))
        ++j;
      const std::string name = SQL.substr(i + 1, j - i - 1);
      // With no Params, only the text is rewritten.
      if (Params && !Params->FindParam(name))
        Params->Add(name);
      out.append(SQL, i, j - i);
      i = j;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}
