/*
 * Turns table rows into text in one of five output modes. VlmPrintTableHandle walks a table from
 * its first record and converts each column with ReadCell into a TResultCell: a kind, UTF-8 text
 * and an optional JSON form. It feeds the rows to a printer made by VlmMakeResultPrinter, calling
 * Begin with the column names, Row once per record, then End. The list, line and table modes show
 * cells through PlainText, while CSV and JSON encode cells themselves. The table printer holds
 * back a first batch of rows to size its columns, measuring with VlmDisplayWidth.
 */
#include "ResultPrinter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmData.h"
#include "engine/foundation/VlmDateTime.h"
#include "engine/session/VlmAccessor.h"
#include "engine/session/VlmTableHandles.h"
#include "platform/IcuText.h"
#include "tools/common/JsonText.h"

namespace {

// ------------------------------------------------------------ text helpers

std::string Pad(int64_t V, int Width) {
  // Pads with zeros on the left to Width digits and never cuts: Pad(7, 2) is "07", while
  // Pad(12345, 4) stays "12345".
  std::string s = std::to_string(V);
  return std::string(s.size() < static_cast<size_t>(Width) ? static_cast<size_t>(Width) - s.size() : 0, '0') +
         s;
}

std::string DateText(int32_t Packed) {
  int y = 0, m = 0, d = 0;
  VlmUnpackDate(Packed, y, m, d);
  return Pad(y, 4) + "-" + Pad(m, 2) + "-" + Pad(d, 2);
}

// Milliseconds since midnight with Precision 1/2 (minutes), 3 (seconds) or
// 4 (milliseconds).
std::string TimeText(int64_t Ms, int Precision) {
  // Hours and minutes are always shown. For example, Ms 45296789 gives "12:34", "12:34:56" with
  // Precision 3, and "12:34:56.789" with Precision 4.
  std::string s = Pad(Ms / 3600000, 2) + ":" + Pad(Ms / 60000 % 60, 2);
  if (Precision >= 3)
    s += ":" + Pad(Ms / 1000 % 60, 2);
  if (Precision >= 4)
    s += "." + Pad(Ms % 1000, 3);
  return s;
}

// Standard base64 with '=' padding: each three bytes give four digits, and a trailing one or two
// bytes give two or three digits plus padding. For example, "Ma" (0x4D 0x61) packs to 0x4D6100 and
// gives "TWE=".
std::string Base64(const std::string &Bytes) {
  static const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((Bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < Bytes.size(); i += 3) {
    const uint32_t v = uint32_t{static_cast<uint8_t>(Bytes[i])} << 16 |
                       uint32_t{static_cast<uint8_t>(Bytes[i + 1])} << 8 | static_cast<uint8_t>(Bytes[i + 2]);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  if (i < Bytes.size()) {
    const bool two = i + 1 < Bytes.size();
    const uint32_t v = uint32_t{static_cast<uint8_t>(Bytes[i])} << 16 |
                       (two ? uint32_t{static_cast<uint8_t>(Bytes[i + 1])} << 8 : 0);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += two ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The plain modes show only a blob's size, never its bytes.
std::string BlobLabel(const std::string &Bytes) {
  return "[blob " + std::to_string(Bytes.size()) + " bytes]";
}

// Text with every CR LF line break as LF.
std::string UnixLines(const std::string &Text) {
  // Returns the text unchanged when it has no CR LF; otherwise drops each CR that is directly
  // followed by LF, and keeps lone CRs.
  if (Text.find("\r\n") == std::string::npos)
    return Text;
  std::string s;
  s.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i)
    if (!(Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n'))
      s += Text[i];
  return s;
}

// A cell's text in the plain modes (list, line, table).
std::string PlainText(const TResultCell &Cell) {
  // NULL prints as empty text, so in these modes it looks the same as an empty string.
  switch (Cell.Kind) {
  case TResultCell::rckNull:
    return {};
  case TResultCell::rckBlob:
    return BlobLabel(Cell.Text);
  default:
    return UnixLines(Cell.Text);
  }
}

// ------------------------------------------------------------ printers

class TListPrinter : public TResultPrinter {
public:
  // Fields are joined by "|" with no quoting; the header line is written only when Header is set.
  TListPrinter(std::ostream &Out, bool Header) : FOut(Out), FHeader(Header) {}
  void Begin(const std::vector<std::string> &Names) override {
    if (FHeader)
      WriteLine(Names);
  }
  void Row(const std::vector<TResultCell> &Cells) override {
    std::vector<std::string> texts;
    for (const auto &c : Cells)
      texts.push_back(PlainText(c));
    WriteLine(texts);
  }
  void End() override {}

private:
  void WriteLine(const std::vector<std::string> &Texts) {
    for (size_t i = 0; i < Texts.size(); ++i)
      FOut << (i ? "|" : "") << Texts[i];
    FOut << '\n';
  }
  std::ostream &FOut;
  bool FHeader;
};

// Records end in CR LF. NULL is an empty unquoted field, blobs are base64 without quotes, and
// numbers and booleans are written as their text.
class TCsvPrinter : public TResultPrinter {
public:
  TCsvPrinter(std::ostream &Out, bool Header) : FOut(Out), FHeader(Header) {}
  void Begin(const std::vector<std::string> &Names) override {
    if (!FHeader)
      return;
    for (size_t i = 0; i < Names.size(); ++i)
      FOut << (i ? "," : "") << Quoted(Names[i]);
    FOut << "\r\n";
  }
  void Row(const std::vector<TResultCell> &Cells) override {
    for (size_t i = 0; i < Cells.size(); ++i) {
      FOut << (i ? "," : "");
      const TResultCell &c = Cells[i];
      switch (c.Kind) {
      case TResultCell::rckNull:
        break;
      case TResultCell::rckBlob:
        FOut << Base64(c.Text);
        break;
      case TResultCell::rckText:
        FOut << Quoted(c.Text);
        break;
      default:
        FOut << c.Text;
      }
    }
    FOut << "\r\n";
  }
  void End() override {}

private:
  // An empty text is quoted so that it differs from NULL.
  static std::string Quoted(const std::string &Text) {
    // Text is quoted when it is empty or holds a comma, quote, CR or LF, with each quote doubled:
    // say "hi" becomes "say ""hi""".
    if (!Text.empty() && Text.find_first_of(",\"\r\n") == std::string::npos)
      return Text;
    std::string s = "\"";
    for (char c : Text) {
      if (c == '"')
        s += '"';
      s += c;
    }
    return s + "\"";
  }
  std::ostream &FOut;
  bool FHeader;
};

// Writes one JSON array with an object per row; the column names are escaped once in Begin and
// reused for every row.
class TJsonPrinter : public TResultPrinter {
public:
  explicit TJsonPrinter(std::ostream &Out) : FOut(Out) {}
  void Begin(const std::vector<std::string> &Names) override {
    FKeys.clear();
    for (const auto &n : Names)
      FKeys.push_back(JsonString(n));
    FRows = 0;
    FOut << '[';
  }
  void Row(const std::vector<TResultCell> &Cells) override {
    // The first row opens with "{" and later rows with ",\n{", so each object starts on its own
    // line.
    FOut << (FRows++ ? ",\n{" : "{");
    for (size_t i = 0; i < Cells.size(); ++i) {
      FOut << (i ? "," : "") << FKeys[i] << ':';
      const TResultCell &c = Cells[i];
      switch (c.Kind) {
      case TResultCell::rckNull:
        FOut << "null";
        break;
      case TResultCell::rckNumber:
        // JsonText takes precedence when set; a non-finite float carries "null" there, because
        // JSON has no infinity or NaN.
        FOut << (c.JsonText.empty() ? c.Text : c.JsonText);
        break;
      case TResultCell::rckBoolean:
        // ReadCell only ever sets "True" or "False" for booleans.
        FOut << (c.Text == "True" ? "true" : "false");
        break;
      case TResultCell::rckBlob:
        FOut << '"' << Base64(c.Text) << '"';
        break;
      case TResultCell::rckText:
        FOut << JsonString(c.JsonText.empty() ? c.Text : c.JsonText);
        break;
      }
    }
    FOut << '}';
  }
  void End() override { FOut << "]\n"; }

private:
  std::ostream &FOut;
  std::vector<std::string> FKeys;
  int64_t FRows = 0;
};

class TLinePrinter : public TResultPrinter {
public:
  explicit TLinePrinter(std::ostream &Out) : FOut(Out) {}
  // Shows each record as "name = value" lines, with the names right-aligned to the widest name's
  // display width and a blank line between records.
  void Begin(const std::vector<std::string> &Names) override {
    FNames = Names;
    FWidth = 0;
    for (const auto &n : Names)
      FWidth = std::max(FWidth, VlmDisplayWidth(n));
    FRows = 0;
  }
  void Row(const std::vector<TResultCell> &Cells) override {
    if (FRows++)
      FOut << '\n';
    for (size_t i = 0; i < Cells.size(); ++i)
      FOut << std::string(FWidth - VlmDisplayWidth(FNames[i]), ' ') << FNames[i] << " = "
           << PlainText(Cells[i]) << '\n';
  }
  void End() override {}

private:
  std::ostream &FOut;
  std::vector<std::string> FNames;
  size_t FWidth = 0;
  int64_t FRows = 0;
};

class TTablePrinter : public TResultPrinter {
public:
  TTablePrinter(std::ostream &Out, bool Header) : FOut(Out), FHeader(Header) {}
  // Rows are held in FBatch until kTableBatchRows arrive or End is called. SizeAndFlush then fixes
  // the column widths from the header and that batch. Later rows are printed at once and cut to
  // those widths.
  void Begin(const std::vector<std::string> &Names) override {
    FNames = Names;
    FBatch.clear();
    FRightAligned.assign(Names.size(), false);
    FSized = false;
  }
  void Row(const std::vector<TResultCell> &Cells) override {
    std::vector<std::string> texts;
    for (size_t i = 0; i < Cells.size(); ++i) {
      texts.push_back(CellText(Cells[i]));
      // A column becomes right-aligned from its first numeric cell onward; header cells are never
      // right-aligned.
      if (Cells[i].Kind == TResultCell::rckNumber)
        FRightAligned[i] = true;
    }
    if (FSized) {
      WriteRow(texts, true);
      return;
    }
    FBatch.push_back(std::move(texts));
    if (FBatch.size() >= kTableBatchRows)
      SizeAndFlush();
  }
  void End() override {
    // With fewer rows than one batch, even none, sizing happens here; an empty result with no
    // header prints two rules of one-column cells.
    if (!FSized)
      SizeAndFlush();
    WriteRule();
  }

private:
  // One line, control characters as blanks; long texts are cut well past
  // the widest cell, so that the batch holds no more than that of a value.
  static std::string CellText(const TResultCell &Cell) {
    std::string s = PlainText(Cell);
    // keep is a byte count: eight bytes for each column of kMaxCellWidth plus one.
    constexpr size_t keep = (kMaxCellWidth + 1) * 8;
    if (s.size() > keep) {
      size_t cut = keep;
      // Steps back past UTF-8 continuation bytes so the cut never splits a character.
      while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut; // not inside a character
      s.resize(cut);
    }
    for (char &c : s)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        c = ' ';
    return s;
  }
  // Text cut to Width columns, the last one "…" when cut.
  static std::string Fit(const std::string &Text, size_t Width, size_t &Used) {
    // Returns the text unchanged when it fits. Otherwise it keeps characters while they fit in
    // Width - 1 and appends "…". For example, "ab日日" with Width 4 becomes "ab…" with Used 3,
    // because 日 would reach column 4.
    Used = VlmDisplayWidth(Text);
    if (Used <= Width)
      return Text;
    std::string out;
    size_t used = 0;
    int32_t i = 0;
    const auto len = static_cast<int32_t>(Text.size());
    while (i < len) {
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(reinterpret_cast<const uint8_t *>(Text.data()), i, len, c);
      const size_t w =
          VlmDisplayWidth(Text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      // Width is at least 1, because SizeAndFlush starts every width at 1, so Width - 1 never
      // wraps; the last column is kept for the ellipsis.
      if (used + w > Width - 1)
        break;
      out.append(Text, static_cast<size_t>(start), static_cast<size_t>(i - start));
      used += w;
    }
    // The ellipsis is counted as one column.
    Used = used + 1;
    return out + "\xE2\x80\xA6";
  }
  void SizeAndFlush() {
    // Widths start at 1 so that an empty column still gets a cell, then grow to the widest header
    // or batch cell, capped at kMaxCellWidth.
    FWidths.assign(FNames.size(), 1);
    for (size_t i = 0; i < FNames.size(); ++i) {
      if (FHeader)
        FWidths[i] = std::max(FWidths[i], VlmDisplayWidth(FNames[i]));
      for (const auto &row : FBatch)
        FWidths[i] = std::max(FWidths[i], VlmDisplayWidth(row[i]));
      FWidths[i] = std::min(FWidths[i], kMaxCellWidth);
    }
    FSized = true;
    WriteRule();
    if (FHeader) {
      WriteRow(FNames, false);
      WriteRule();
    }
    for (const auto &row : FBatch)
      WriteRow(row, true);
    FBatch.clear();
  }
  void WriteRule() {
    FOut << '+';
    // Each column takes its width plus two, for the blank on either side of the cell.
    for (size_t w : FWidths)
      FOut << std::string(w + 2, '-') << '+';
    FOut << '\n';
  }
  void WriteRow(const std::vector<std::string> &Texts, bool Data) {
    FOut << '|';
    for (size_t i = 0; i < Texts.size(); ++i) {
      size_t used = 0;
      const std::string text = Fit(Texts[i], FWidths[i], used);
      // Fit leaves Used at or below the width, so the padding is never negative.
      const std::string pad(FWidths[i] - used, ' ');
      if (Data && FRightAligned[i])
        FOut << ' ' << pad << text << " |";
      else
        FOut << ' ' << text << pad << " |";
    }
    FOut << '\n';
  }

  std::ostream &FOut;
  bool FHeader;
  std::vector<std::string> FNames;
  std::vector<std::vector<std::string>> FBatch;
  std::vector<size_t> FWidths;
  std::vector<bool> FRightAligned;
  bool FSized = false;
};

// ------------------------------------------------------------ reading

uint32_t LocaleOf(const TVlmColumnDef &Col) {
  // String types carry their own locale; every other type gets the built-in one.
  if (Col.DataType->IsStringType())
    return static_cast<const TVlmStringType *>(Col.DataType)->LocaleId();
  return kVlmBuiltinLocaleId; // Char: code page 1252
}

void SetNumber(TResultCell &Cell, std::string Text) {
  Cell.Kind = TResultCell::rckNumber;
  Cell.Text = std::move(Text);
}

// Cell := column FieldNo of the record Rec read through accessor A. 0 or a
// negated engine code (recorded).
TVlmResult ReadCell(TVlmAccessor &A, const uint8_t *Rec, int FieldNo, TResultCell &Cell) {
  // Returns the cell as NULL (an empty TResultCell) when the column has no value. Memo and blob
  // values come through the accessor, and all other values come from the record buffer.
  TVlmRelation &rel = A.Relation();
  const TVlmColumnDef &col = rel.GetColumnDef(FieldNo);
  const TVlmDataType *type = col.DataType;
  Cell = {};
  switch (col.ColumnType()) {
  // Relation columns have no value to show and always stay NULL.
  case ctRelation:
    return 0;
  case ctMemo: {
    std::string ansi;
    if (TVlmResult r = A.GetMemo(FieldNo, ansi); r < 0)
      return r;
    // An empty memo is shown as NULL, not as empty text.
    if (!ansi.empty()) {
      Cell.Kind = TResultCell::rckText;
      Cell.Text = VlmAnsiToUtf8(ansi, LocaleOf(col));
    }
    return 0;
  }
  case ctWideMemo: {
    std::u16string wide;
    if (TVlmResult r = A.GetWideMemo(FieldNo, wide); r < 0)
      return r;
    if (!wide.empty()) {
      Cell.Kind = TResultCell::rckText;
      Cell.Text = IcuUtf16ToUtf8(wide);
    }
    return 0;
  }
  case ctBlob: {
    std::string bytes;
    if (TVlmResult r = A.GetBlob(FieldNo, bytes); r < 0)
      return r;
    // The first two bytes that GetBlob returns are dropped; two bytes or fewer give NULL.
    if (bytes.size() > 2) {
      Cell.Kind = TResultCell::rckBlob;
      Cell.Text = bytes.substr(2);
    }
    return 0;
  }
  default:
    break;
  }
  TVlmValueHolder v;
  // Fixed-size values are read from the record buffer at the column's Position.
  type->ReadField(Rec + col.Position, *v);
  if (type->IsNull(*v))
    return 0;
  switch (col.ColumnType()) {
  case ctChar:
  case ctString:
    Cell.Kind = TResultCell::rckText;
    Cell.Text = VlmAnsiToUtf8(type->GetAnsiString(*v), LocaleOf(col));
    break;
  case ctWideString:
    Cell.Kind = TResultCell::rckText;
    Cell.Text = IcuUtf16ToUtf8(type->GetWideString(*v));
    break;
  case ctBoolean:
    Cell.Kind = TResultCell::rckBoolean;
    Cell.Text = type->GetInteger(*v) ? "True" : "False";
    break;
  case ctFloat: {
    const double d = type->GetDouble(*v);
    char buf[64];
    // to_chars gives the shortest text that reads back as the same double, so 0.1 prints as "0.1".
    // Infinity prints as "inf", with "null" as its JSON form.
    const auto res = std::to_chars(buf, buf + sizeof buf, d);
    SetNumber(Cell, std::string(buf, res.ptr));
    if (!std::isfinite(d))
      Cell.JsonText = "null";
    break;
  }
  case ctDate:
    Cell.Kind = TResultCell::rckText;
    Cell.Text = DateText(type->GetDate(*v));
    break;
  case ctTime:
    Cell.Kind = TResultCell::rckText;
    // The time is converted to milliseconds for TimeText, and the column's Precision chooses how
    // many parts are shown.
    Cell.Text = TimeText(type->GetTime(*v) / kVlmTicksPerMs,
                         static_cast<const TVlmDateTimeType *>(type)->Precision());
    break;
  case ctDateTime: {
    const TVlmTimeStamp ts = type->GetTimeStamp(*v);
    Cell.Kind = TResultCell::rckText;
    // Date-times always show milliseconds; the JSON form joins date and time with "T" instead of a
    // blank.
    Cell.Text = DateText(ts.Date) + " " + TimeText(ts.Time, 4);
    Cell.JsonText = DateText(ts.Date) + "T" + TimeText(ts.Time, 4);
    break;
  }
  case ctEnum:
  case ctGuid:
    Cell.Kind = TResultCell::rckText;
    Cell.Text = type->ConvertToString(*v);
    break;
  default:
    // Every other column type is printed as the integer that GetInteger returns.
    SetNumber(Cell, std::to_string(type->GetInteger(*v)));
    break;
  }
  return 0;
}

} // namespace

// Matches names through VlmOutputModeName so that parsing and naming stay in step. Matching is
// case-sensitive, and Mode is left untouched when no name matches.
bool VlmParseOutputMode(const std::string &Name, TOutputMode &Mode) {
  for (TOutputMode m :
       {TOutputMode::List, TOutputMode::Csv, TOutputMode::Json, TOutputMode::Line, TOutputMode::Table})
    if (Name == VlmOutputModeName(m)) {
      Mode = m;
      return true;
    }
  return false;
}

const char *VlmOutputModeName(TOutputMode Mode) {
  switch (Mode) {
  case TOutputMode::List:
    return "list";
  case TOutputMode::Csv:
    return "csv";
  case TOutputMode::Json:
    return "json";
  case TOutputMode::Line:
    return "line";
  case TOutputMode::Table:
    return "table";
  }
  // Reached only for a value outside the enumerators.
  return "list";
}

std::unique_ptr<TResultPrinter> VlmMakeResultPrinter(const TOutputSettings &Settings, std::ostream &Out) {
  switch (Settings.Mode) {
  case TOutputMode::Csv:
    return std::make_unique<TCsvPrinter>(Out, Settings.Header);
  case TOutputMode::Json:
    return std::make_unique<TJsonPrinter>(Out);
  case TOutputMode::Line:
    return std::make_unique<TLinePrinter>(Out);
  case TOutputMode::Table:
    return std::make_unique<TTablePrinter>(Out, Settings.Header);
  case TOutputMode::List:
    break;
  }
  // List mode, and any value outside the enumerators, gets the list printer.
  return std::make_unique<TListPrinter>(Out, Settings.Header);
}

int32_t VlmPrintTableHandle(int16_t TblHdl, const TOutputSettings &Settings, std::ostream &Out, int64_t &Rows,
                            const std::atomic<bool> *Stop) {
  // Rows counts only records actually printed, including when printing stops early.
  Rows = 0;
  TVlmAccessor *a = VlmTableAccessor(TblHdl);
  if (!a)
    return vrcInvalidTableHandle;
  TVlmRelation &rel = a->Relation();
  const int columns = rel.ColumnCount();
  std::vector<std::string> names;
  for (int f = 1; f <= columns; ++f)
    names.push_back(rel.GetFieldName(f));
  std::unique_ptr<TResultPrinter> printer = VlmMakeResultPrinter(Settings, Out);
  printer->Begin(names);

  const int32_t size = VlmTableGetRecSize(TblHdl);
  std::vector<uint8_t> rec(static_cast<size_t>(std::max(size, 0)));
  std::vector<TResultCell> cells(static_cast<size_t>(columns));
  int32_t r = VlmTableFirst(TblHdl);
  while (r >= 0) {
    // The stop flag is checked before each record. End still runs, so JSON output gets its closing
    // "]", and 1 marks an interrupted listing.
    if (Stop && Stop->load()) {
      printer->End();
      return 1;
    }
    r = VlmTableGetRecord(TblHdl, rec.data(), size);
    if (r < 0)
      break;
    try {
      // Reading stops at the first column that returns a negative code.
      for (int f = 1; f <= columns && r >= 0; ++f)
        r = ReadCell(*a, rec.data(), f, cells[static_cast<size_t>(f - 1)]);
    } catch (const EVlmEngine &e) {
      rel.Services().SetLastError(e);
      r = vrcEngineError;
    } catch (const std::exception &e) {
      rel.Services().SetLastError(vecException, TVlmArgs{std::string(e.what())});
      r = vrcInternalError;
    }
    if (r < 0)
      break;
    printer->Row(cells);
    ++Rows;
    r = VlmTableMoveBy(TblHdl, 1);
  }
  printer->End();
  // Running past the last record, or finding no first record, gives vrcRecordDoesNotExist, which
  // counts as a normal end and returns 0.
  return r == vrcRecordDoesNotExist || r >= 0 ? 0 : r;
}

// Counts terminal columns. Marks, format and control characters take none, East Asian wide and
// fullwidth characters take two, and everything else takes one. For example, "e" + U+0301 + "日"
// gives 1 + 0 + 2 = 3.
size_t VlmDisplayWidth(const std::string &Text) {
  size_t width = 0;
  int32_t i = 0;
  const auto len = static_cast<int32_t>(Text.size());
  const auto *s = reinterpret_cast<const uint8_t *>(Text.data());
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) {
      // U8_NEXT yields a negative code point for an ill-formed sequence.
      ++width; // an ill-formed byte shows as one replacement character
      continue;
    }
    const int8_t cat = u_charType(c);
    if (cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK || cat == U_FORMAT_CHAR || cat == U_CONTROL_CHAR)
      continue;
    const auto ea = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
    width += ea == U_EA_WIDE || ea == U_EA_FULLWIDTH ? 2 : 1;
  }
  return width;
}

// Returns false for an unknown handle, a field number outside 1..ColumnCount, or a column that is
// not an ANSI string; LocaleId is set only when it returns true.
bool VlmAnsiColumnLocale(int16_t TblHdl, int FieldNo, uint32_t &LocaleId) {
  TVlmAccessor *a = VlmTableAccessor(TblHdl);
  if (!a || FieldNo < 1 || FieldNo > a->Relation().ColumnCount())
    return false;
  const TVlmDataType *type = a->Relation().GetColumnDef(FieldNo).DataType;
  if (!type || !type->IsAnsiStringType())
    return false;
  LocaleId = static_cast<const TVlmStringType *>(type)->LocaleId();
  return true;
}
