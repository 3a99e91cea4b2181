// VlmDefinitions: definition classes and the header codec.
#include "engine/tables/VlmDefinitions.h"

#include <algorithm>
#include <random>

#include "engine/foundation/VlmByteImage.h"
#include "engine/storage/lxMemory.h"
#include "platform/IcuText.h"

// ------------------------------------------------------------ encryption codes

uint8_t VlmEncryptionMethodCode(TLxEncryptionMethod Method) {
  // Maps each method to its one-byte header code; emClassic1 and emClassic5 share code 3, so a
  // decoded code 3 always comes back as emClassic5.
  switch (Method) {
  case emNone:
    return 1;
  case emProtection:
    return 2;
  case emClassic1:
  case emClassic5:
    return 3;
  case emFast:
    return 4;
  case emBlowfish:
    return 5;
  case emRijndael:
    return 6;
  }
  // Reached only for a value that matches none of the cases, which is stored like emNone.
  return 1;
}

TLxEncryptionMethod VlmEncryptionMethodOfCode(uint8_t Code) {
  // The high bit of the stored byte is masked off before matching, so 0x82 decodes like 2
  // (emProtection); codes 1, 0, 7 and above all decode as emNone.
  switch (Code & 0x7F) {
  case 2:
    return emProtection;
  case 3:
    return emClassic5;
  case 4:
    return emFast;
  case 5:
    return emBlowfish;
  case 6:
    return emRijndael;
  default:
    return emNone;
  }
}

// ------------------------------------------------------------ column defs

TVlmColumnDef::TVlmColumnDef(std::string AName, const TVlmDataType *ADataType, uint32_t AOptions)
    : Name(std::move(AName)), DataType(ADataType), Size(SizeOfType(ADataType)), Options(AOptions) {}

// The number of bytes a column takes in the record. Memo, WideMemo and Blob columns keep a 4-byte
// block number there, and a Relation column takes nothing; every other type uses its data type's
// own size.
uint16_t TVlmColumnDef::SizeOfType(const TVlmDataType *DataType) {
  switch (DataType->ColumnType()) {
  case ctMemo:
  case ctWideMemo:
  case ctBlob:
    return 4;
  case ctRelation:
    return 0;
  default:
    return static_cast<uint16_t>(DataType->DataSize());
  }
}

std::unique_ptr<TVlmColumnDef> TVlmColumnDef::Create(std::string Name, const TVlmDataType *DataType,
                                                     uint32_t Options) {
  Require(DataType != nullptr, "A column needs a data type");
  std::unique_ptr<TVlmColumnDef> def;
  // Picks the subclass that carries the extra fields this column type needs (collation, record-id
  // spec, linked table); any type not listed gets the plain base class.
  switch (DataType->ColumnType()) {
  case ctChar:
  case ctString:
  case ctMemo:
  case ctWideString:
  case ctWideMemo:
    def = std::make_unique<TVlmTextColumnDef>(std::move(Name), DataType, Options);
    break;
  case ctFloat:
    def = std::make_unique<TVlmNumberColumnDef>(std::move(Name), DataType, Options);
    break;
  case ctEnum:
    def = std::make_unique<TVlmEnumColumnDef>(std::move(Name), DataType, Options);
    break;
  case ctRecordId:
    def = std::make_unique<TVlmRecordIdColumnDef>(std::move(Name), DataType, Options);
    break;
  case ctLink:
  case ctRelation:
    def = std::make_unique<TVlmAdlColumnDef>(std::move(Name), DataType, Options);
    break;
  case ctTime:
    def = std::make_unique<TVlmTimeColumnDef>(std::move(Name), DataType, Options);
    break;
  default:
    def = std::make_unique<TVlmColumnDef>(std::move(Name), DataType, Options);
    break;
  }
  // The caller's nullable and null-byte bits are dropped and set again from the data type, so the
  // type, not Options, decides them. VlmReadDescriptor overwrites Options afterwards to keep the
  // stored bits.
  uint32_t opts = Options & ~(kVlmColNullable | kVlmColNullByte);
  if (DataType->Nullable())
    opts |= kVlmColNullable;
  if (DataType->HasNullByte())
    opts |= kVlmColNullByte;
  def->Options = opts;
  return def;
}

// Copies the layout and calculation fields onto a clone. Name and DataType are not copied here
// because the clone's constructor already received them.
void TVlmColumnDef::CopyBaseTo(TVlmColumnDef &Other) const {
  Other.Size = Size;
  Other.Options = Options;
  Other.Position = Position;
  Other.BaseRltnIdx = BaseRltnIdx;
  Other.BaseFieldNo = BaseFieldNo;
  // The calculation is rebuilt from its source text with the analysed fields copied across, so the
  // clone owns its own TVlmCalculation.
  if (FCalculation) {
    Other.FCalculation = std::make_unique<TVlmCalculation>(FCalculation->FSource);
    Other.FCalculation->FUsedRelations = FCalculation->FUsedRelations;
    Other.FCalculation->FResultType = FCalculation->FResultType;
    Other.FCalculation->FPurposes = FCalculation->FPurposes;
  }
}

template <class T> std::unique_ptr<TVlmColumnDef> TVlmColumnDef::CloneAs(const T &Def) {
  // Constructing from the type computes Size afresh; CopyBaseTo then overwrites it with this
  // column's Size and Position.
  auto c = std::make_unique<T>(Def.Name, Def.DataType, Def.Options);
  Def.CopyBaseTo(*c);
  return c;
}

std::unique_ptr<TVlmColumnDef> TVlmColumnDef::Clone() const { return CloneAs(*this); }

std::unique_ptr<TVlmColumnDef> TVlmTextColumnDef::Clone() const {
  auto c = CloneAs(*this);
  // A text column also carries its own collation name, which CloneAs does not copy.
  static_cast<TVlmTextColumnDef &>(*c).FCollationName = FCollationName;
  return c;
}

std::unique_ptr<TVlmColumnDef> TVlmNumberColumnDef::Clone() const { return CloneAs(*this); }
std::unique_ptr<TVlmColumnDef> TVlmEnumColumnDef::Clone() const { return CloneAs(*this); }
std::unique_ptr<TVlmColumnDef> TVlmTimeColumnDef::Clone() const { return CloneAs(*this); }

std::unique_ptr<TVlmColumnDef> TVlmRecordIdColumnDef::Clone() const {
  auto c = CloneAs(*this);
  auto &r = static_cast<TVlmRecordIdColumnDef &>(*c);
  // The record-id column's index spec and start value are copied on top of the base fields.
  r.IndexSpec = IndexSpec;
  r.StartValue = StartValue;
  return c;
}

std::unique_ptr<TVlmColumnDef> TVlmAdlColumnDef::Clone() const {
  auto c = CloneAs(*this);
  auto &a = static_cast<TVlmAdlColumnDef &>(*c);
  // A link or relation column also copies its linked table and the relation, index and column
  // numbers.
  a.LinkedTable = LinkedTable;
  a.LinkedRltnIdx = LinkedRltnIdx;
  a.RelatedRltnIdx = RelatedRltnIdx;
  a.LinkIndexNo = LinkIndexNo;
  a.LinkColumnNo = LinkColumnNo;
  return c;
}

// ------------------------------------------------------------ column list

int TVlmColumnDefs::Add(std::unique_ptr<TVlmColumnDef> ColumnDef) {
  // Only the new last column needs a position: the previous column's position plus its size.
  FItems.push_back(std::move(ColumnDef));
  Reposition(GetCount() - 1);
  return GetCount() - 1;
}

int TVlmColumnDefs::Add(const std::string &Name, const TVlmDataType *DataType, uint32_t Options) {
  return Add(TVlmColumnDef::Create(Name, DataType, Options));
}

void TVlmColumnDefs::Replace(int Index, std::unique_ptr<TVlmColumnDef> ColumnDef) {
  // at() rejects an index out of range. Repositioning from Index shifts every later column when
  // the new column's size differs.
  FItems.at(static_cast<size_t>(Index)) = std::move(ColumnDef);
  Reposition(Index);
}

void TVlmColumnDefs::Delete(int Index) {
  // After the erase, Index names the column that followed the deleted one, so positions are
  // recomputed from there on; deleting the last column recomputes nothing.
  FItems.erase(FItems.begin() + Index);
  Reposition(Index);
}

// Returns the first column whose name matches under SameName, or -1 when none does.
int TVlmColumnDefs::Find(const std::string &Name) const {
  for (int i = 0; i < GetCount(); ++i)
    if (SameName(FItems[static_cast<size_t>(i)]->Name, Name))
      return i;
  return -1;
}

int TVlmColumnDefs::FindFirst(int16_t ColumnType) const {
  for (int i = 0; i < GetCount(); ++i)
    if (FItems[static_cast<size_t>(i)]->ColumnType() == ColumnType)
      return i;
  return -1;
}

uint32_t TVlmColumnDefs::GetRecordSize() const {
  // A list with no columns has record size 0.
  if (FItems.empty())
    return 0;
  // The record ends where the last column ends. Example: sizes 4, 0 and 8 give positions 0, 4 and
  // 4, so the record size is 4 + 8 = 12.
  return uint32_t{FItems.back()->Position} + FItems.back()->Size;
}

void TVlmColumnDefs::Reposition(int From) {
  // Each position is the previous position plus the previous size, so positions stay contiguous
  // with no padding. A negative From counts as 0.
  for (size_t i = static_cast<size_t>(std::max(From, 0)); i < FItems.size(); ++i)
    FItems[i]->Position = i == 0 ? 0 : static_cast<uint16_t>(FItems[i - 1]->Position + FItems[i - 1]->Size);
}

void TVlmColumnDefs::Assign(const TVlmColumnDefs &Other) {
  // Makes a deep copy: each column is cloned, and positions are taken over from the clones rather
  // than recomputed.
  FItems.clear();
  for (const auto &c : Other.FItems)
    FItems.push_back(c->Clone());
}

// ------------------------------------------------------------ signature, password

std::string VlmNewSignature() {
  // Fills the signature with random lowercase letters, then fixes three marker letters that
  // VlmIsValidSignature looks for.
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<int> letter(0, 25);
  std::string s(kVlmSignatureLength, 'a');
  for (auto &c : s)
    c = static_cast<char>('a' + letter(gen));
  s[7] = 'v';
  s[24] = 'l';
  s[37] = 'm';
  return s;
}

bool VlmIsValidSignature(const std::string &Signature) {
  // A signature counts as valid only when it has exactly kVlmSignatureLength characters and the
  // three marker letters sit at their fixed places.
  return Signature.size() == kVlmSignatureLength && Signature[7] == 'v' && Signature[24] == 'l' &&
         Signature[37] == 'm';
}

namespace {

// The scramble key of password unit i: reversible by applying it again.
uint16_t PasswordKey(size_t i, int16_t Level) {
  // Examples: at level 5, unit 0 uses key 0xA7 and unit 1 uses key 0xB4; at level 6, unit 1 uses
  // 0x5AC3 + 0x0107 = 0x5BCA. Below level 6 the key never exceeds 8 bits.
  return Level >= 6 ? static_cast<uint16_t>(0x5AC3u + 0x0107u * i)
                    : static_cast<uint16_t>((0xA7u + 13u * i) & 0xFF);
}

} // namespace

std::u16string VlmEncodePassword(const std::string &Password, int16_t Level) {
  std::u16string units = IcuUtf8ToUtf16(Password);
  // The length limit is counted in UTF-16 units after conversion, not in UTF-8 bytes.
  if (units.size() > static_cast<size_t>(kVlmPasswordLength))
    RaiseEngineError(vecInvalidPassword);
  // Below level 6 only the low byte of each unit survives, so characters above U+00FF cannot be
  // recovered by VlmDecodePassword.
  if (Level < 6) {
    // 8-bit form: the characters' low bytes.
    for (auto &u : units)
      u = static_cast<char16_t>(u & 0xFF);
  }
  // XOR with the per-position key; running the same loop again restores the units, which is what
  // VlmDecodePassword relies on.
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(units[i] ^ PasswordKey(i, Level));
  return units;
}

std::string VlmDecodePassword(const std::u16string &Stored, int16_t Level) {
  // Works on a copy of Stored and applies the same per-position keys that VlmEncodePassword used,
  // then converts the units back to UTF-8.
  std::u16string units = Stored;
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(units[i] ^ PasswordKey(i, Level));
  return IcuUtf16ToUtf8(units);
}

// ------------------------------------------------------------ bounded codec

namespace {

[[noreturn]] void RaiseCorrupt() { RaiseEngineError(vecHeaderCorrupt); }

// Reads descriptor primitives in order; every read is bounded by the block.
class TDescriptorReader {
public:
  TDescriptorReader(const uint8_t *Data, size_t Size) : FMem(static_cast<const void *>(Data), Size) {}

  uint8_t U8() {
    return Take<uint8_t>(1, [&](size_t p) { return FMem.ReadUInt8(p); });
  }
  uint16_t U16() {
    return Take<uint16_t>(2, [&](size_t p) { return FMem.ReadUInt16(p); });
  }
  uint32_t U32() {
    return Take<uint32_t>(4, [&](size_t p) { return FMem.ReadUInt32(p); });
  }
  // A length-prefixed UTF-16 string: a 16-bit unit count, then two bytes per unit.
  std::u16string Units() {
    uint16_t len = U16();
    std::u16string s(len, u'\0');
    Bytes(s.data(), size_t{len} * 2);
    return s;
  }
  std::string Str() { return IcuUtf16ToUtf8(Units()); }
  // A padded string of N: its text, and the field always takes 2 + 2N.
  std::u16string PaddedUnits(size_t N) {
    // The position is remembered so that, whatever the stored length, the reader ends exactly 2 +
    // 2N bytes later. Example: N = 20 and a stored length of 5 reads 12 bytes, then moves to start
    // + 42.
    size_t start = FPos;
    uint16_t len = U16();
    // A stored length above N cannot fit the padded field and counts as a corrupt header.
    if (len > N)
      RaiseCorrupt();
    std::u16string s(len, u'\0');
    Bytes(s.data(), size_t{len} * 2);
    FPos = start;
    Skip(2 + 2 * N);
    return s;
  }
  void Skip(size_t N) {
    // Skipping beyond the end of the block is refused just like reading beyond it.
    if (!FMem.Contains(FPos, N))
      RaiseCorrupt();
    FPos += N;
  }

private:
  void Bytes(void *Dest, size_t N) {
    if (!FMem.Contains(FPos, N))
      RaiseCorrupt();
    FMem.ReadBytes(FPos, Dest, N);
    FPos += N;
  }
  // The bounds are checked before the read, so a truncated block raises the header error rather
  // than reading past the data.
  template <class T, class F> T Take(size_t N, F Read) {
    if (!FMem.Contains(FPos, N))
      RaiseCorrupt();
    T v = Read(FPos);
    FPos += N;
    return v;
  }

  TLxMemory FMem;
  size_t FPos = 0;
};

class TDescriptorWriter {
public:
  void U8(uint8_t V) { FOut.push_back(static_cast<char>(V)); }
  void U16(uint16_t V) { Append(V); }
  void U32(uint32_t V) { Append(V); }
  void Units(const std::u16string &S) {
    // The 16-bit length prefix cannot hold more than 0xFFFF units.
    if (S.size() > 0xFFFF)
      RaiseCorrupt();
    U16(static_cast<uint16_t>(S.size()));
    FOut.append(reinterpret_cast<const char *>(S.data()), S.size() * 2);
  }
  void Str(const std::string &S) { Units(IcuUtf8ToUtf16(S)); }
  // Writes the string and then zero bytes up to 2N, matching the fixed width that
  // TDescriptorReader::PaddedUnits skips.
  void PaddedUnits(const std::u16string &S, size_t N) {
    if (S.size() > N)
      RaiseCorrupt();
    Units(S);
    FOut.append(2 * (N - S.size()), '\0');
  }
  std::string &Out() { return FOut; }

private:
  template <class T> void Append(T V) {
    // Each value goes through VlmStore into a temporary buffer, then its sizeof bytes are
    // appended.
    char b[sizeof V];
    VlmStore(reinterpret_cast<uint8_t *>(b), V);
    FOut.append(b, sizeof V);
  }
  std::string FOut;
};

// The maximum length of a String or WideString column of Size bytes.
uint32_t StringMaxLength(int16_t ColumnType, bool HasNullByte, uint32_t Size) {
  // Derives the length from the stored size. Examples: a String of 21 bytes with a null byte gives
  // rest 20 and 19 characters; a String of 300 bytes without one gives 298; a WideString of 42
  // bytes without one gives (42 - 2) / 2 = 20.
  uint32_t rest = HasNullByte ? Size - 1 : Size;
  if (ColumnType == ctString)
    return rest <= 256 ? rest - 1 : rest - 2;
  return (rest - 2) / 2;
}

// The data type of a stored column; null for codes 14 and 15. Raises 134
// when the stored size cannot belong to the type.
const TVlmDataType *StoredColumnType(uint8_t Code, uint32_t Options, uint16_t Size, int16_t Level,
                                     const std::string &Collation, uint16_t MaxLen, uint8_t ScaleOrPrecision,
                                     const std::string &EnumNames) {
  const bool nullable = (Options & kVlmColNullable) != 0;
  const bool nullByte = (Options & kVlmColNullByte) != 0;
  try {
    switch (Code) {
    case ctString:
    case ctWideString: {
      // The smallest size a String (2, plus 1 with a null byte) or a WideString (4, plus 1) may
      // have; anything smaller is refused before the length is derived.
      uint32_t minSize = (nullByte ? 1 : 0) + (Code == ctString ? 2 : 4);
      if (Size < minSize)
        RaiseCorrupt();
      (void)MaxLen; // the size decides; the stored length is informative
      return TVlmDataType::GetStringType(Code, nullable, StringMaxLength(Code, nullByte, Size), Collation,
                                         Level);
    }
    case ctMemo:
    case ctWideMemo:
      return TVlmDataType::GetStringType(Code, nullable, 0, Collation, Level);
    case ctFloat:
      return TVlmDataType::GetFloatType(ctFloat, nullable, ScaleOrPrecision, Level);
    case ctTime: {
      // An out-of-range precision counts as 2 (minutes, 2 bytes).
      const int16_t precision = ScaleOrPrecision >= 1 && ScaleOrPrecision <= 4 ? ScaleOrPrecision : 2;
      return TVlmDataType::GetDateTimeType(ctTime, nullable, precision, Level, nullByte);
    }
    case ctDate:
    case ctDateTime:
      return TVlmDataType::GetDateTimeType(Code, nullable, 4, Level, nullByte);
    case ctEnum:
      // Enum item names are separated by '\n', as VlmWriteDescriptor joins them.
      return TVlmDataType::GetEnumType(nullable, false, EnumNames, '\n', '\0', Level);
    case ctBlob:
      return TVlmDataType::GetBinaryType(ctBlob, nullable, 0, Level);
    case ctRecordId:
      return TVlmDataType::GetDataType(ctRecordId, false, Level);
    // Codes 14 and 15 yield no type; VlmReadDescriptor then skips the column.
    case 14:
    case 15:
      return nullptr;
    default:
      // Other codes up to ctGuid get their plain type; any higher code is read as a nullable
      // ctByte column.
      if (Code <= ctGuid)
        return TVlmDataType::GetDataType(Code, nullable, Level);
      return TVlmDataType::GetDataType(ctByte, true, Level);
    }
  } catch (const EVlmEngine &e) {
    if (e.Code() == vecCollationUnknown)
      throw;
    RaiseCorrupt();
  }
}

// Only text columns have a collation of their own; an empty result is read back as "use the
// table's collation".
std::string TypeSpecificCollation(const TVlmColumnDef &Def) {
  if (const auto *t = dynamic_cast<const TVlmTextColumnDef *>(&Def))
    return t->FCollationName;
  return {};
}

} // namespace

// ------------------------------------------------------------ descriptor

int32_t VlmPaddedDescriptorLength(int32_t LengthFieldPos, int32_t UnpaddedSize) {
  // Pads so the block ends on an 8192-byte boundary more than 8192 bytes past its unpadded end.
  // Example: length field at 1000 with 500 bytes: (1000 + 4 + 500 + 16384) / 8192 * 8192 = 16384,
  // so the padded length is 16384 - 1004 = 15380.
  int64_t p = LengthFieldPos;
  int64_t total = (p + 4 + UnpaddedSize + 16384) / 8192 * 8192;
  return static_cast<int32_t>(total - p - 4);
}

std::string VlmWriteDescriptor(const TVlmDescriptorInfo &Info, const TVlmTableDefs &Defs, int16_t Level) {
  TDescriptorWriter w;
  // A signature that fails VlmIsValidSignature is refused before anything is encoded.
  if (!VlmIsValidSignature(Info.Signature))
    RaiseEngineError(vecInvalidCredentials);
  w.Units(IcuUtf8ToUtf16(Info.Signature));
  // The password form takes a fixed-width field whatever its length.
  w.PaddedUnits(Info.PasswordForm, kVlmPasswordLength);
  w.Str(Defs.CollationName);
  w.U32(Defs.Capacity);
  // This reserved word and the U16(0) after the record size are written as zero, and
  // VlmReadDescriptor reads both and discards them.
  w.U32(0);
  const auto &cols = Defs.ColumnDefs;
  const uint32_t recordSize = cols.GetRecordSize();
  // The column count, record size and capacity are checked here; a failure raises and the partly
  // built buffer is discarded.
  if (cols.GetCount() < 1 || cols.GetCount() > kVlmMaxColumns || recordSize < 1 || recordSize > 32767 ||
      Defs.Capacity == 0)
    RaiseCorrupt();
  w.U16(static_cast<uint16_t>(recordSize));
  w.U16(0);
  const int rid = cols.FindFirst(ctRecordId);
  const auto *ridDef = rid >= 0 ? dynamic_cast<const TVlmRecordIdColumnDef *>(&cols[rid]) : nullptr;
  std::string autoInc = ridDef ? ridDef->IndexSpec : std::string();
  w.Str(autoInc);
  // The unique-id byte is present only when an auto-increment spec exists; the reader relies on
  // the same condition.
  if (!autoInc.empty())
    w.U8((ridDef->Options & kVlmColUniqueId) ? 1 : 0);
  // The type table is written only at level 6 and above, so a level-5 descriptor has no type count
  // at all.
  if (Level >= 6) {
    w.U16(static_cast<uint16_t>(Defs.Types.size()));
    for (const auto &t : Defs.Types) {
      w.Str(t.Name);
      w.U16(t.TypeCode);
      w.U16(t.SuperTypeCode);
    }
  }
  w.U16(static_cast<uint16_t>(cols.GetCount()));
  for (int i = 0; i < cols.GetCount(); ++i) {
    const TVlmColumnDef &c = cols[i];
    const int16_t type = c.ColumnType();
    w.U8(static_cast<uint8_t>(type));
    w.Str(c.Name);
    w.U32(c.Options);
    w.U16(c.Size);
    // Each column is written as code, name, options, size and calculation source (empty when there
    // is none), then the fields specific to its type.
    std::string calc = c.FCalculation ? c.FCalculation->FSource : std::string();
    w.Str(calc);
    switch (type) {
    case ctString:
    case ctWideString:
      w.Str(TypeSpecificCollation(c));
      w.U16(static_cast<uint16_t>(static_cast<const TVlmStringType *>(c.DataType)->MaxLength()));
      break;
    case ctFloat:
      w.U8(static_cast<uint8_t>(static_cast<const TVlmFloatType *>(c.DataType)->Scale()));
      break;
    case ctTime:
      w.U8(static_cast<uint8_t>(static_cast<const TVlmDateTimeType *>(c.DataType)->Precision()));
      break;
    case ctMemo:
    case ctWideMemo:
      w.Str(TypeSpecificCollation(c));
      break;
    case ctEnum: {
      const auto *e = static_cast<const TVlmEnumType *>(c.DataType);
      std::string names;
      // Enum item names are joined with '\n' separators and no trailing separator.
      for (int k = 0; k < e->ItemCount(); ++k)
        names += (k ? "\n" : "") + e->Item(k).Name;
      w.Str(names);
      break;
    }
    case ctLink:
    case ctRelation: {
      const auto *a = dynamic_cast<const TVlmAdlColumnDef *>(&c);
      // A link or relation column whose def is not a TVlmAdlColumnDef is written with an empty
      // table name.
      w.Str(a ? a->LinkedTable : std::string());
      break;
    }
    default:
      break;
    }
  }
  w.U16(static_cast<uint16_t>(Defs.KeyDefs.size()));
  for (const auto &k : Defs.KeyDefs) {
    w.U8(k.FIsPrimary ? 1 : 0);
    w.Str(k.Name);
    w.Str(k.FColumnNames);
  }
  w.U16(static_cast<uint16_t>(Defs.CheckDefs.size()));
  for (const auto &c : Defs.CheckDefs) {
    w.Str(c.Name);
    w.Str(c.FCondition);
    // Each check is followed by an empty string, which the reader reads and discards.
    w.Str({});
  }
  w.U16(static_cast<uint16_t>(Defs.ForeignKeyDefs.size()));
  for (const auto &f : Defs.ForeignKeyDefs) {
    w.Str(f.Name);
    w.Str(f.ColumnNames);
    w.Str(f.ParentTable);
    w.Str(f.ParentColumnNames);
    w.U8(f.UpdateAction);
    w.U8(f.DeleteAction);
  }
  return std::move(w.Out());
}

void VlmReadDescriptor(const uint8_t *Data, size_t Size, int16_t Level, const std::string &TableName,
                       TVlmDescriptorInfo &Info, TVlmTableDefs &Defs) {
  TDescriptorReader r(Data, Size);
  // Every list in Defs is emptied first, so nothing from an earlier read is mixed in; a read that
  // raises leaves Defs only partly filled.
  Defs.ColumnDefs.Clear();
  Defs.Types.clear();
  Defs.CheckDefs.clear();
  Defs.KeyDefs.clear();
  Defs.ForeignKeyDefs.clear();

  // The signature must have exactly kVlmSignatureLength units and pass the marker check; otherwise
  // the read fails with the credentials error, not the corrupt-header error.
  std::u16string sig = r.Units();
  if (sig.size() != kVlmSignatureLength)
    RaiseEngineError(vecInvalidCredentials);
  Info.Signature = IcuUtf16ToUtf8(sig);
  if (!VlmIsValidSignature(Info.Signature))
    RaiseEngineError(vecInvalidCredentials);
  Info.PasswordForm = r.PaddedUnits(kVlmPasswordLength);
  Defs.CollationName = r.Str();
  Defs.Capacity = r.U32();
  // The reserved word and, two lines on, the reserved 16-bit field are skipped.
  r.U32();
  const uint16_t recordSize = r.U16();
  r.U16();
  if (Defs.Capacity == 0 || recordSize == 0 || recordSize > 32767)
    RaiseCorrupt();
  std::string autoInc = r.Str();
  // The unique-id byte is read only after a non-empty auto-increment spec, mirroring the writer.
  uint8_t uniqueId = autoInc.empty() ? 0 : r.U8();
  if (Level >= 6) {
    uint16_t n = r.U16();
    for (uint16_t i = 0; i < n; ++i) {
      TVlmTypeDef t;
      t.Name = r.Str();
      t.TypeCode = r.U16();
      t.SuperTypeCode = r.U16();
      Defs.Types.push_back(std::move(t));
    }
  }
  const uint16_t count = r.U16();
  if (count < 1 || count > kVlmMaxColumns)
    RaiseCorrupt();
  // Adds up the sizes of every stored column, including the skipped ones, to compare with the
  // stored record size.
  uint32_t sizeSum = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t code = r.U8();
    std::string name = r.Str();
    const uint32_t options = r.U32();
    const uint16_t size = r.U16();
    std::string calc = r.Str();
    std::string ownCollation, enumNames, linked;
    uint16_t maxLen = 0;
    uint8_t scale = 0;
    switch (code) {
    case ctString:
    case ctWideString:
      ownCollation = r.Str();
      maxLen = r.U16();
      break;
    case ctFloat:
    case ctTime:
      scale = r.U8();
      break;
    case ctMemo:
    case ctWideMemo:
      ownCollation = r.Str();
      break;
    case ctEnum:
      enumNames = r.Str();
      break;
    case ctLink:
    case ctRelation:
      linked = r.Str();
      break;
    default:
      break;
    }
    sizeSum += size;
    // A column with no collation of its own uses the table's collation to build its type.
    const std::string &collation = ownCollation.empty() ? Defs.CollationName : ownCollation;
    const TVlmDataType *type =
        StoredColumnType(code, options, size, Level, collation, maxLen, scale, enumNames);
    // A column of code 14 or 15 is left out of ColumnDefs, but its size still counts in sizeSum.
    if (!type)
      continue;
    // The field image must be exactly the stored size, or readers overrun.
    if (TVlmColumnDef::SizeOfType(type) != size)
      RaiseCorrupt();
    auto def = TVlmColumnDef::Create(std::move(name), type, options);
    // Overrides the nullable bits that Create derived from the type, so the options stay exactly
    // as stored.
    def->Options = options; // kept as stored
    if (!calc.empty()) {
      def->FCalculation = std::make_unique<TVlmCalculation>(calc);
      def->FCalculation->FPurposes = VlmCalculationPurposes(options);
    }
    if (auto *t = dynamic_cast<TVlmTextColumnDef *>(def.get()))
      t->FCollationName = ownCollation;
    if (auto *a = dynamic_cast<TVlmAdlColumnDef *>(def.get()))
      a->LinkedTable = linked == "@" ? TableName : linked;
    Defs.ColumnDefs.Add(std::move(def));
  }
  // Both the stored sizes and the rebuilt layout must match the record size, so a skipped column
  // of nonzero size also fails this check.
  if (sizeSum != recordSize || Defs.ColumnDefs.GetRecordSize() != recordSize)
    RaiseCorrupt();
  // The auto-increment spec and unique-id flag belong to the first RecordId column; a spec without
  // such a column is corrupt.
  if (!autoInc.empty()) {
    int rid = Defs.ColumnDefs.FindFirst(ctRecordId);
    if (rid < 0)
      RaiseCorrupt();
    auto &def = static_cast<TVlmRecordIdColumnDef &>(Defs.ColumnDefs[rid]);
    def.IndexSpec = autoInc;
    if (uniqueId)
      def.Options |= kVlmColUniqueId;
  }
  uint16_t n = r.U16();
  for (uint16_t i = 0; i < n; ++i) {
    TVlmCandidateKeyDef k;
    k.FIsPrimary = (r.U8() & 1) != 0;
    k.Name = r.Str();
    k.FColumnNames = r.Str();
    Defs.KeyDefs.push_back(std::move(k));
  }
  n = r.U16();
  for (uint16_t i = 0; i < n; ++i) {
    TVlmCheckDef c;
    c.Name = r.Str();
    c.FCondition = r.Str();
    r.Str();
    Defs.CheckDefs.push_back(std::move(c));
  }
  n = r.U16();
  for (uint16_t i = 0; i < n; ++i) {
    TVlmForeignKeyDef f;
    f.Name = r.Str();
    f.ColumnNames = r.Str();
    f.ParentTable = r.Str();
    f.ParentColumnNames = r.Str();
    f.UpdateAction = r.U8();
    f.DeleteAction = r.U8();
    Defs.ForeignKeyDefs.push_back(std::move(f));
  }
}

// ------------------------------------------------------------ index names

std::string VlmEncodeIndexNames(const std::vector<std::string> &Names) {
  // More than kVlmMaxIndexNames names, or any name longer than kVlmMaxIndexNameLength UTF-16
  // units, is refused before the area is returned.
  if (Names.size() > static_cast<size_t>(kVlmMaxIndexNames))
    RaiseCorrupt();
  // The area has a fixed size and is zero-filled, so unused slots and the bytes after each name
  // stay zero.
  std::string area(kVlmIndexNamesSize, '\0');
  auto *p = reinterpret_cast<uint8_t *>(area.data());
  VlmStore<int16_t>(p, static_cast<int16_t>(Names.size()));
  for (size_t i = 0; i < Names.size(); ++i) {
    std::u16string w = IcuUtf8ToUtf16(Names[i]);
    if (w.size() > static_cast<size_t>(kVlmMaxIndexNameLength))
      RaiseCorrupt();
    // Slot i starts after the 16-bit count: a 16-bit unit count, then the name's UTF-16 units.
    uint8_t *slot = p + 2 + kVlmIndexNameSlotSize * i;
    VlmStore<uint16_t>(slot, static_cast<uint16_t>(w.size()));
    std::memcpy(slot + 2, w.data(), w.size() * 2);
  }
  return area;
}

std::vector<std::string> VlmDecodeIndexNames(const uint8_t *Area, size_t Size) {
  TLxMemory mem(static_cast<const void *>(Area), Size);
  // The whole fixed-size area must be present before any slot is read.
  if (!mem.Contains(0, kVlmIndexNamesSize))
    RaiseCorrupt();
  // A negative count or more than kVlmMaxIndexNames names counts as a corrupt header.
  int16_t count = mem.ReadInt16(0);
  if (count < 0 || count > kVlmMaxIndexNames)
    RaiseCorrupt();
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    size_t slot = 2 + static_cast<size_t>(kVlmIndexNameSlotSize) * i;
    uint16_t len = mem.ReadUInt16(slot);
    if (len > kVlmMaxIndexNameLength)
      RaiseCorrupt();
    std::u16string w(len, u'\0');
    mem.ReadBytes(slot + 2, w.data(), size_t{len} * 2);
    names.push_back(IcuUtf16ToUtf8(w));
  }
  return names;
}

std::string VlmEncodeHeapPrefix(int16_t Level, TLxEncryptionMethod Method, int32_t RecordCount,
                                int32_t NextRecordId) {
  // Builds the zero-filled header bytes that come before the index names area, with the magic
  // number, level, method code, record count and next record id at their fixed positions.
  std::string h(kVlmHeapIndexNamesPos, '\0');
  auto *p = reinterpret_cast<uint8_t *>(h.data());
  VlmStore<uint32_t>(p, kVlmHeapMagic);
  VlmStore<int16_t>(p + kVlmHeapLevelPos, Level);
  // The method is stored as its one-byte code from VlmEncryptionMethodCode.
  p[kVlmHeapMethodPos] = VlmEncryptionMethodCode(Method);
  VlmStore<int32_t>(p + kVlmHeapRecordCountPos, RecordCount);
  VlmStore<int32_t>(p + kVlmHeapNextRecordIdPos, NextRecordId);
  return h;
}
