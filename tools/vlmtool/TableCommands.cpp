// vlmtool table: dumps a stored table (header, records as text or JSON).
//
// DB is a directory holding NAME.vlmt (.vlmm, .vlmb) or a single-file
// database holding them. Output of --json: one object per record, in
// record-number order, keys "recno" and then the columns in column order:
//   strings and memos   UTF-8 JSON strings (8-bit text decoded with the code
//                       page of the column's collation)
//   integers, floats    JSON numbers; booleans true / false
//   Date                "YYYY-MM-DD"; Time "HH:MM:SS.mmm";
//   DateTime            "YYYY-MM-DDTHH:MM:SS.mmm"
//   Blob                {"type":T,"size":S,"sha256":"..."} (T the type word;
//                       S and the hash of the bytes after it)
//   NULL, empty memo or blob   null
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VlmToolCommands.h"
#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxCompoundFile.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmTableFileSet.h"
#include "platform/IcuText.h"
#include "tools/common/JsonText.h"

namespace {

// ------------------------------------------------------------ SHA-256

class TSha256 {
public:
  // Bytes gather in FBlock, and each time 64 are held the block is compressed into FState and the
  // buffer restarts. FBits counts every byte passed in, including the padding HexDigest feeds
  // through here, which is why HexDigest saves the count first.
  void Update(const uint8_t *Data, size_t Size) {
    for (size_t i = 0; i < Size; ++i) {
      FBlock[FUsed++] = Data[i];
      if (FUsed == 64) {
        Compress();
        FUsed = 0;
      }
    }
    FBits += uint64_t{Size} * 8;
  }
  // Pads as SHA-256 requires: a 0x80 byte, zeros until 56 bytes of the block are used, then the
  // message length in bits as 8 big-endian bytes, filling the last block exactly. For 3 message
  // bytes: 3 + 1 + 52 zeros + 8 = 64. Each state word then becomes 8 lowercase hex digits, 64 in
  // all. A second call would pad the same state again, so each object serves one digest.
  std::string HexDigest() {
    const uint64_t bits = FBits;
    const uint8_t one = 0x80, zero = 0;
    Update(&one, 1);
    while (FUsed != 56)
      Update(&zero, 1);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i)
      len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update(len, 8);
    std::string hex;
    static const char *digits = "0123456789abcdef";
    for (uint32_t h : FState)
      for (int s = 28; s >= 0; s -= 4)
        hex += digits[(h >> s) & 15];
    return hex;
  }

private:
  // N is always between 2 and 25 at the call sites, so neither shift reaches 32 bits.
  static uint32_t Rotr(uint32_t X, int N) { return (X >> N) | (X << (32 - N)); }
  // Handles one 64-byte block: 16 big-endian words expand to a 64-word schedule, 64 rounds run on
  // a copy of the state, and the result is added word by word back into FState.
  void Compress() {
    static constexpr uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t{FBlock[4 * i]} << 24 | uint32_t{FBlock[4 * i + 1]} << 16 |
             uint32_t{FBlock[4 * i + 2]} << 8 | FBlock[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::array<uint32_t, 8> v = FState;
    for (int i = 0; i < 64; ++i) {
      uint32_t s1 = Rotr(v[4], 6) ^ Rotr(v[4], 11) ^ Rotr(v[4], 25);
      uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
      uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
      uint32_t s0 = Rotr(v[0], 2) ^ Rotr(v[0], 13) ^ Rotr(v[0], 22);
      uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      uint32_t t2 = s0 + maj;
      // Each round moves the eight working words down one place, with new values entering at
      // positions 0 and 4.
      v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (int i = 0; i < 8; ++i)
      FState[static_cast<size_t>(i)] += v[static_cast<size_t>(i)];
  }

  std::array<uint32_t, 8> FState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t FBlock[64] = {};
  // Count of bytes waiting in FBlock; it is always below 64 between calls.
  size_t FUsed = 0;
  uint64_t FBits = 0;
};

// Left-pads with zeros to Width digits and keeps longer numbers whole, e.g. Pad(7, 2) gives "07"
// and Pad(12345, 4) gives "12345".
std::string Pad(int64_t V, int Width) {
  std::string s = std::to_string(V);
  return std::string(s.size() < static_cast<size_t>(Width) ? Width - s.size() : 0, '0') + s;
}

std::string DateText(int32_t Packed) {
  int y = 0, m = 0, d = 0;
  VlmUnpackDate(Packed, y, m, d);
  return Pad(y, 4) + "-" + Pad(m, 2) + "-" + Pad(d, 2);
}

// Ms is a count of milliseconds: 45296789 gives 12:34:56.789. Hours are not wrapped at 24.
std::string TimeText(int64_t Ms) {
  return Pad(Ms / 3600000, 2) + ":" + Pad(Ms / 60000 % 60, 2) + ":" + Pad(Ms / 1000 % 60, 2) + "." +
         Pad(Ms % 1000, 3);
}

// String types carry their own locale for decoding 8-bit text. Other columns, such as Char, use
// the built-in locale.
uint32_t LocaleOf(const TVlmColumnDef &Col) {
  if (Col.DataType->IsStringType())
    return static_cast<const TVlmStringType *>(Col.DataType)->LocaleId();
  return kVlmBuiltinLocaleId; // Char: code page 1252
}

// A column's value as JSON (Text: a readable form for the table view).
// Returns false with Error set when a memo or blob cannot be read.
bool ColumnJson(TVlmTableFileSet &Table, const TVlmRecord &Rec, int C, std::string &Json, std::string &Text) {
  const TVlmColumnDef &col = Table.Columns()[C];
  const TVlmDataType *type = col.DataType;
  // Relation columns and NULL values become null before any memo, blob or value read.
  if (col.ColumnType() == ctRelation || Rec.IsNull(C)) {
    Json = "null";
    Text = "";
    return true;
  }
  switch (col.ColumnType()) {
  case ctMemo: {
    std::string ansi;
    if (VlmFailed(Table.GetMemo(Rec, C, ansi)))
      return false;
    Text = VlmAnsiToUtf8(ansi, LocaleOf(col));
    Json = JsonString(Text);
    return true;
  }
  case ctWideMemo: {
    std::u16string w;
    if (VlmFailed(Table.GetWideMemo(Rec, C, w)))
      return false;
    Text = IcuUtf16ToUtf8(w);
    Json = JsonString(Text);
    return true;
  }
  case ctBlob: {
    std::string bytes;
    if (VlmFailed(Table.GetBlob(Rec, C, bytes)))
      return false;
    // The first two bytes of a blob are a type word, and size and hash cover only the bytes after
    // them. A blob shorter than two bytes reports type 0, size 0 and the hash of no bytes.
    const uint16_t blobType =
        bytes.size() >= 2 ? VlmLoad<uint16_t>(reinterpret_cast<const uint8_t *>(bytes.data())) : 0;
    const size_t skip = std::min<size_t>(bytes.size(), 2);
    TSha256 sha;
    sha.Update(reinterpret_cast<const uint8_t *>(bytes.data()) + skip, bytes.size() - skip);
    Json = "{\"type\":" + std::to_string(blobType) + ",\"size\":" + std::to_string(bytes.size() - skip) +
           ",\"sha256\":\"" + sha.HexDigest() + "\"}";
    Text = "<blob " + std::to_string(bytes.size() - skip) + " bytes>";
    return true;
  }
  default:
    break;
  }
  // The remaining column types are read into a value holder and converted by the column's data
  // type.
  TVlmValueHolder v;
  Rec.GetValue(C, *v);
  switch (col.ColumnType()) {
  case ctChar:
  case ctString:
    Text = VlmAnsiToUtf8(type->GetAnsiString(*v), LocaleOf(col));
    Json = JsonString(Text);
    break;
  case ctWideString:
    Text = IcuUtf16ToUtf8(type->GetWideString(*v));
    Json = JsonString(Text);
    break;
  case ctBoolean:
    // Any non-zero integer value counts as true.
    Json = Text = type->GetInteger(*v) ? "true" : "false";
    break;
  case ctFloat: {
    double d = type->GetDouble(*v);
    // JSON has no NaN or infinity, so such values become null and show as an empty cell in the
    // table view.
    if (!std::isfinite(d)) {
      Json = "null";
      Text = "";
      break;
    }
    char buf[64];
    // to_chars with no format gives the shortest text that reads back to the same double, e.g.
    // "0.1"; 64 bytes is enough for any double.
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    Json = Text = std::string(buf, res.ptr);
    break;
  }
  case ctDate:
    Text = DateText(type->GetDate(*v));
    Json = JsonString(Text);
    break;
  case ctTime:
    // GetTime yields ticks, divided by kVlmTicksPerMs to reach the milliseconds TimeText takes;
    // the DateTime branch passes ts.Time to TimeText unchanged.
    Text = TimeText(type->GetTime(*v) / kVlmTicksPerMs);
    Json = JsonString(Text);
    break;
  case ctDateTime: {
    TVlmTimeStamp ts = type->GetTimeStamp(*v);
    Text = DateText(ts.Date) + "T" + TimeText(ts.Time);
    Json = JsonString(Text);
    break;
  }
  case ctGuid:
    Text = type->ConvertToString(*v);
    Json = JsonString(Text);
    break;
  default:
    // Integer kinds, and any type not listed above, print as a decimal from GetInteger.
    Json = Text = std::to_string(type->GetInteger(*v));
    break;
  }
  return true;
}

// VlmEncryptionMethodOfCode reduces the stored code byte to an index into names, where two indexes
// both read "classic".
std::string MethodName(uint8_t Code) {
  static const char *names[] = {"none", "protection", "classic", "classic", "fast", "blowfish", "rijndael"};
  return names[VlmEncryptionMethodOfCode(Code)];
}

void PrintHeader(TVlmTableFileSet &Table, const std::string &Name) {
  TVlmDataFile &d = Table.Data();
  uint8_t method = 0;
  (void)d.ReadBytes(kVlmHeapMethodPos, &method, 1);
  std::printf("Table:          %s\n", Name.c_str());
  std::printf("Level:          %d\n", d.Version());
  std::printf("Kind:           heap\n");
  std::printf("Encryption:     %s\n", MethodName(method).c_str());
  std::printf("Record count:   %d\n", d.RecordCount());
  std::printf("Next record id: %d\n", d.NextRecordId());
  std::printf("Collation:      %s\n", Table.Defs().CollationName.c_str());
  std::printf("Record size:    %u\n", d.RecordSize());
  std::printf("Capacity:       %u\n", Table.Defs().Capacity);
  if (Table.Memo())
    std::printf("Memo file:      %d-byte blocks, last block %d\n", Table.Memo()->BlockSize(),
                Table.Memo()->LastBlock());
  if (Table.Blob())
    std::printf("Blob file:      %d-byte blocks, last block %d\n", Table.Blob()->BlockSize(),
                Table.Blob()->LastBlock());
  std::printf("Columns:\n");
  std::printf("  %-3s %-24s %-11s %5s %4s %-8s %s\n", "#", "Name", "Type", "Pos", "Size", "Options",
              "MaxLength");
  const auto &cols = Table.Columns();
  for (int i = 0; i < cols.GetCount(); ++i) {
    const auto &c = cols[i];
    std::string maxLen;
    // A maximum length is shown only for the two variable-length string kinds; other rows leave
    // the column empty.
    if (c.ColumnType() == ctString || c.ColumnType() == ctWideString)
      maxLen = std::to_string(static_cast<const TVlmStringType *>(c.DataType)->MaxLength());
    char opts[16];
    // Options print as two hex digits, e.g. 5 gives "0x05".
    std::snprintf(opts, sizeof opts, "0x%02X", c.Options);
    std::printf("  %-3d %-24s %-11s %5u %4u %-8s %s\n", i + 1, c.Name.c_str(),
                VlmColumnTypeName(c.ColumnType()).c_str(), unsigned{c.Position}, unsigned{c.Size}, opts,
                maxLen.c_str());
  }
  std::printf("Index names:    %zu\n", d.IndexNames().size());
  for (const auto &n : d.IndexNames())
    std::printf("  %s\n", n.c_str());
}

int Usage() {
  std::fprintf(stderr, "Usage: vlmtool table DB NAME [--header] [--json]\n");
  return 2;
}

int Fail(TVlmServices &Services) {
  std::fprintf(stderr, "vlmtool table: %s\n", Services.LastErrorMsg().c_str());
  return 1;
}

// Compares the tail with SameName, so "Orders.VLMT" also counts as ending in ".vlmt".
bool EndsWithCi(const std::string &S, const std::string &Suffix) {
  return S.size() >= Suffix.size() && SameName(S.substr(S.size() - Suffix.size()), Suffix);
}

int RunTable(const std::vector<std::string> &Args) {
  std::vector<std::string> plain;
  bool header = false, json = false;
  for (const auto &a : Args) {
    if (a == "--header")
      header = true;
    else if (a == "--json")
      json = true;
    else if (!a.empty() && a[0] == '-')
      return Usage();
    else
      plain.push_back(a);
  }
  if (plain.size() != 2)
    return Usage();
  const std::string &db = plain[0];
  std::string name = plain[1];
  // The suffix is cut so that NAME given with or without ".vlmt" opens the same table.
  if (EndsWithCi(name, ".vlmt"))
    name.resize(name.size() - 5);

  TVlmServices services;
  TVlmPageManager pm;
  pm.RegisterClient(1, 40960);
  std::unique_ptr<TLxFileSystem> fs;
  // Anything that is not a directory opens read-only as a single-file container; a directory
  // becomes the base directory of an OS file system. Both are then used through TLxFileSystem.
  if (!std::filesystem::is_directory(db)) {
    auto c = std::make_unique<TLxCompoundFileIntf>(db);
    c->SetReadOnly(true);
    c->Open();
    fs = std::move(c);
  } else {
    auto os = std::make_unique<TLxOSFileSystem>();
    os->SetBaseDirectory(db);
    fs = std::move(os);
  }
  {
    // The inner block ends the table set's lifetime before fs->Close(), so the table is destroyed
    // while its file system is still open.
    TVlmTableFileSet table(services, pm, *fs, "", name);
    if (VlmFailed(table.Open(true)))
      return Fail(services);
    if (header)
      PrintHeader(table, name);
    const auto &cols = table.Columns();
    // With no option the records print as text. --header alone prints only the header. --json
    // prints records as JSON, after the header if --header is also given.
    if (json || !header) {
      if (!json) {
        std::printf("recno");
        for (int c = 0; c < cols.GetCount(); ++c)
          std::printf("\t%s", cols[c].Name.c_str());
        std::printf("\n");
      }
      // One record buffer is reused for every record number from 1 to RecordCount.
      TVlmRecord rec = table.NewRecord();
      for (int32_t n = 1; n <= table.RecordCount(); ++n) {
        if (VlmFailed(table.ReadRecord(n, rec)))
          return Fail(services);
        std::string line = json ? "{\"recno\":" + std::to_string(n) : std::to_string(n);
        for (int c = 0; c < cols.GetCount(); ++c) {
          std::string j, t;
          if (!ColumnJson(table, rec, c, j, t))
            return Fail(services);
          if (json) {
            line += "," + JsonString(cols[c].Name) + ":" + j;
          } else {
            // Carriage returns, line feeds and tabs inside values become spaces, so each record
            // stays one tab-separated line.
            for (char &ch : t)
              if (ch == '\r' || ch == '\n' || ch == '\t')
                ch = ' ';
            line += "\t" + t;
          }
        }
        std::printf("%s%s\n", line.c_str(), json ? "}" : "");
      }
    }
  }
  fs->Close();
  return 0;
}

const TVlmToolRegistration kTable({"table", "table DB NAME [--header] [--json]",
                                   "dump a stored table (DB: a .vlmd database or a directory)", RunTable});

} // namespace
