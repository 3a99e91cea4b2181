/*
 * Implements range-checked reads and writes inside one memory block: fixed-size integers, doubles,
 * 6-byte reals, GUID bytes, and length-prefixed or zero-terminated strings. It also provides
 * C-heap helpers and a CRC-32. Every accessor goes through At, which checks the whole span before
 * any byte is touched. Every writer also goes through WritableAt, which refuses views built from
 * const blocks. Multi-byte integers and doubles use Load and Store into the shared codec, while
 * strings and Real48 values are built from those primitives. The static heap helpers, the copy
 * helpers and LxCrc32 do not depend on any view.
 */
#include "engine/storage/lxMemory.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmFormat.h"

// Contains tests Count against FSize - Offset rather than Offset + Count against FSize, so a huge
// offset or count cannot wrap round and pass. A zero Count at Offset == FSize is allowed and
// yields the one-past-end pointer.
const uint8_t *TLxMemory::At(size_t Offset, size_t Count) const {
  if (!Contains(Offset, Count))
    throw ELxMemoryRangeError(VlmFormat("Memory access of %d bytes at offset %d outside a block of %d bytes",
                                        {Count, Offset, FSize}));
  return FPtr + Offset;
}

// The writable test comes before the range test, so a read-only view reports the write refusal
// even when the range is also bad. FWritable is true only for views built from a non-const
// pointer, which is what the const_cast relies on.
uint8_t *TLxMemory::WritableAt(size_t Offset, size_t Count) {
  if (!FWritable)
    throw ELxMemoryRangeError("Memory write into a read-only block");
  return const_cast<uint8_t *>(At(Offset, Count));
}

// The full sizeof(T) span is checked before the codec reads. For example, a 4-byte block allows
// ReadInt32(0) but throws for ReadInt32(1).
template <class T> T TLxMemory::Load(size_t Offset) const { return VlmLoad<T>(At(Offset, sizeof(T))); }

template <class T> void TLxMemory::Store(size_t Offset, T Value) {
  VlmStore<T>(WritableAt(Offset, sizeof(T)), Value);
}

// Single bytes need no codec, and the int8 cast reinterprets the raw byte, so 0xFF reads as -1.
int8_t TLxMemory::ReadInt8(size_t Offset) const { return static_cast<int8_t>(*At(Offset, 1)); }
uint8_t TLxMemory::ReadUInt8(size_t Offset) const { return *At(Offset, 1); }
int16_t TLxMemory::ReadInt16(size_t Offset) const { return Load<int16_t>(Offset); }
uint16_t TLxMemory::ReadUInt16(size_t Offset) const { return Load<uint16_t>(Offset); }
int32_t TLxMemory::ReadInt32(size_t Offset) const { return Load<int32_t>(Offset); }
uint32_t TLxMemory::ReadUInt32(size_t Offset) const { return Load<uint32_t>(Offset); }
int64_t TLxMemory::ReadInt64(size_t Offset) const { return Load<int64_t>(Offset); }

double TLxMemory::ReadDouble(size_t Offset) const { return Load<double>(Offset); }

// The 16 bytes are copied exactly as stored, with no byte-order change to any GUID field.
TLxGuidBytes TLxMemory::ReadGuid(size_t Offset) const {
  TLxGuidBytes g;
  std::memcpy(g.data(), At(Offset, g.size()), g.size());
  return g;
}

// A zero Count returns before At, so no range check happens, Dest is never touched and memcpy is
// never called with a zero count.
void TLxMemory::ReadBytes(size_t Offset, void *Dest, size_t Count) const {
  if (Count)
    std::memcpy(Dest, At(Offset, Count), Count);
}

void TLxMemory::WriteInt8(size_t Offset, int8_t Value) {
  *WritableAt(Offset, 1) = static_cast<uint8_t>(Value);
}
void TLxMemory::WriteUInt8(size_t Offset, uint8_t Value) { *WritableAt(Offset, 1) = Value; }
void TLxMemory::WriteInt16(size_t Offset, int16_t Value) { Store(Offset, Value); }
void TLxMemory::WriteUInt16(size_t Offset, uint16_t Value) { Store(Offset, Value); }
void TLxMemory::WriteInt32(size_t Offset, int32_t Value) { Store(Offset, Value); }
void TLxMemory::WriteUInt32(size_t Offset, uint32_t Value) { Store(Offset, Value); }
void TLxMemory::WriteInt64(size_t Offset, int64_t Value) { Store(Offset, Value); }

void TLxMemory::WriteDouble(size_t Offset, double Value) { Store(Offset, Value); }

void TLxMemory::WriteGuid(size_t Offset, const TLxGuidBytes &Value) {
  WriteBytes(Offset, Value.data(), Value.size());
}

// WritableAt runs even for a zero Count, so a read-only view or an offset past the end still
// raises; only the copy itself is skipped.
void TLxMemory::WriteBytes(size_t Offset, const void *Source, size_t Count) {
  uint8_t *p = WritableAt(Offset, Count);
  if (Count)
    std::memcpy(p, Source, Count);
}

void TLxMemory::FillBytes(size_t Offset, size_t Count, uint8_t Value) {
  uint8_t *p = WritableAt(Offset, Count);
  if (Count)
    std::memset(p, Value, Count);
}

// --- Real48 ---

double TLxMemory::ReadReal48(size_t Offset) const {
  // Byte 0 is the biased exponent, and a zero there means 0.0 whatever the mantissa bytes hold.
  const uint8_t *p = At(Offset, 6);
  if (p[0] == 0)
    return 0.0;
  uint64_t mantissa = 0; // 39 bits below the implicit 1
  // Bytes 5 down to 1 are shifted in, so byte 5 lands in bits 32-39 and its top bit becomes the
  // sign at bit 39.
  for (int i = 5; i >= 1; --i)
    mantissa = mantissa << 8 | p[i];
  bool negative = (mantissa >> 39) & 1;
  mantissa &= (uint64_t{1} << 39) - 1;
  // For example, bytes 130,0,0,0,0,0x40 give a mantissa of 2^38, so the value is (1 + 0.5) *
  // 2^(130-129) = 3.0.
  double value = std::ldexp(1.0 + std::ldexp(static_cast<double>(mantissa), -39), p[0] - 129);
  return negative ? -value : value;
}

// The 6-byte span is checked before any conversion, and the result is built in out and copied in
// one step. A throw for NaN, infinity or overflow therefore leaves the block unchanged.
void TLxMemory::WriteReal48(size_t Offset, double Value) {
  uint8_t *p = WritableAt(Offset, 6);
  uint8_t out[6] = {};
  if (!std::isfinite(Value))
    throw ELxMemoryRangeError("Value outside the range of a 6-byte real");
  if (Value != 0.0) {
    int exp = 0;
    double frac = std::frexp(std::fabs(Value), &exp); // |Value| = frac * 2^exp, frac in [0.5, 1)
    // |Value| = (1 + m) * 2^(exp - 1): the stored exponent is exp - 1 + 129.
    uint64_t mantissa = static_cast<uint64_t>(std::llround(std::ldexp(frac * 2.0 - 1.0, 39)));
    // llround can turn a fraction just below 2 into exactly 2^39, which equals 1.0 times the next
    // power of two. In that case the mantissa resets and the exponent grows.
    if (mantissa >> 39) { // rounding carried into the implicit bit
      mantissa = 0;
      ++exp;
    }
    // For Value 3.0, frexp gives 0.75 with exp 2, the mantissa is 0.5 * 2^39 = 2^38 and stored is
    // 130; byte 5 then holds 0x40.
    int stored = exp - 1 + 129;
    if (stored > 255)
      throw ELxMemoryRangeError("Value outside the range of a 6-byte real");
    // A stored exponent below 1 is too small for the format, so out stays all zero and the value
    // is written as 0.
    if (stored >= 1) {
      out[0] = static_cast<uint8_t>(stored);
      if (Value < 0)
        mantissa |= uint64_t{1} << 39;
      // Placement is little-endian: byte 1 takes mantissa bits 0-7 and byte 5 takes bits 32-39,
      // including the sign.
      for (int i = 1; i <= 5; ++i)
        out[i] = static_cast<uint8_t>(mantissa >> (8 * (i - 1)));
    }
  }
  std::memcpy(p, out, 6);
}

// --- strings ---

std::string TLxMemory::ReadBPAnsiString(size_t Offset) const {
  // The length byte is read with its own check, then At verifies that all len characters fit after
  // it. A stored length that overruns the block therefore raises instead of reading beyond it.
  size_t len = ReadUInt8(Offset);
  const uint8_t *p = At(Offset + 1, len);
  return std::string(reinterpret_cast<const char *>(p), len);
}

// Same as BP, but the length is a 16-bit little-endian value.
std::string TLxMemory::ReadWPAnsiString(size_t Offset) const {
  size_t len = ReadUInt16(Offset);
  const uint8_t *p = At(Offset + 2, len);
  return std::string(reinterpret_cast<const char *>(p), len);
}

std::u16string TLxMemory::ReadWPWideString(size_t Offset) const {
  size_t len = ReadUInt16(Offset);
  // The whole 2*len byte span is checked once, before the string is allocated, so a bad length
  // throws before a large allocation. Each unit is then read little-endian.
  At(Offset + 2, len * 2);
  std::u16string s(len, u'\0');
  for (size_t i = 0; i < len; ++i)
    s[i] = static_cast<char16_t>(ReadUInt16(Offset + 2 + 2 * i));
  return s;
}

std::string TLxMemory::ReadZTAnsiString(size_t Offset) const {
  // At with a zero count only validates Offset (Offset == FSize passes), and memchr then searches
  // only the bytes from Offset to the end of the block.
  const uint8_t *p = At(Offset, 0);
  const void *end = std::memchr(p, 0, FSize - Offset);
  if (!end)
    throw ELxMemoryRangeError("Unterminated string in memory block");
  return std::string(reinterpret_cast<const char *>(p), static_cast<const uint8_t *>(end) - p);
}

std::u16string TLxMemory::ReadZTWideString(size_t Offset) const {
  std::u16string s;
  // Units are read from Offset in 2-byte steps. A block that ends mid-unit or holds no zero unit
  // raises.
  for (size_t pos = Offset;; pos += 2) {
    if (!Contains(pos, 2))
      throw ELxMemoryRangeError("Unterminated string in memory block");
    char16_t c = static_cast<char16_t>(ReadUInt16(pos));
    if (c == 0)
      return s;
    s.push_back(c);
  }
}

// The full span is checked with WritableAt before the length byte is written, so a string that
// does not fit leaves the block untouched rather than half written. The result is 1 + size, e.g. 4
// for "abc".
size_t TLxMemory::WriteBPAnsiString(size_t Offset, const std::string &Value) {
  if (Value.size() > 255)
    throw ELxMemoryRangeError("String too long for a one-byte length");
  WritableAt(Offset, 1 + Value.size());
  WriteUInt8(Offset, static_cast<uint8_t>(Value.size()));
  WriteBytes(Offset + 1, Value.data(), Value.size());
  return 1 + Value.size();
}

size_t TLxMemory::WriteWPAnsiString(size_t Offset, const std::string &Value) {
  if (Value.size() > 65535)
    throw ELxMemoryRangeError("String too long for a two-byte length");
  WritableAt(Offset, 2 + Value.size());
  WriteUInt16(Offset, static_cast<uint16_t>(Value.size()));
  WriteBytes(Offset + 2, Value.data(), Value.size());
  return 2 + Value.size();
}

// The length counts UTF-16 units and the bytes used are 2 + 2*size, e.g. 8 for three units; the
// whole span is checked before the first write.
size_t TLxMemory::WriteWPWideString(size_t Offset, const std::u16string &Value) {
  if (Value.size() > 65535)
    throw ELxMemoryRangeError("String too long for a two-byte length");
  WritableAt(Offset, 2 + 2 * Value.size());
  WriteUInt16(Offset, static_cast<uint16_t>(Value.size()));
  for (size_t i = 0; i < Value.size(); ++i)
    WriteUInt16(Offset + 2 + 2 * i, static_cast<uint16_t>(Value[i]));
  return 2 + 2 * Value.size();
}

// The span including the terminator is checked first, and the result is size + 1, e.g. 4 for
// "abc".
size_t TLxMemory::WriteZTAnsiString(size_t Offset, const std::string &Value) {
  WritableAt(Offset, Value.size() + 1);
  WriteBytes(Offset, Value.data(), Value.size());
  WriteUInt8(Offset + Value.size(), 0);
  return Value.size() + 1;
}

size_t TLxMemory::WriteZTWideString(size_t Offset, const std::u16string &Value) {
  WritableAt(Offset, 2 * (Value.size() + 1));
  for (size_t i = 0; i < Value.size(); ++i)
    WriteUInt16(Offset + 2 * i, static_cast<uint16_t>(Value[i]));
  WriteUInt16(Offset + 2 * Value.size(), 0);
  return 2 * (Value.size() + 1);
}

// --- heap blocks ---

void *TLxMemory::AllocMemory(size_t Size, bool Init) {
  // A zero Size is raised to 1 so that a null result can only mean failure, which becomes
  // std::bad_alloc. calloc supplies the zero fill when Init is set.
  void *p = Init ? std::calloc(Size ? Size : 1, 1) : std::malloc(Size ? Size : 1);
  if (!p)
    throw std::bad_alloc();
  return p;
}

void *TLxMemory::ReallocMemory(void *Ptr, size_t Size) {
  // Size 0 is also raised to 1, so realloc never gets a zero size. On failure realloc leaves the
  // original block allocated, and the caller still owns Ptr.
  void *p = std::realloc(Ptr, Size ? Size : 1);
  if (!p)
    throw std::bad_alloc();
  return p;
}

void TLxMemory::FreeMemory(void *Ptr) { std::free(Ptr); }

// memmove allows the ranges to overlap, and a zero Count skips the call so null pointers are
// accepted with it.
void TLxMemory::Copy(const void *Source, void *Dest, size_t Count) {
  if (Count)
    std::memmove(Dest, Source, Count);
}

void TLxMemory::Fill(void *Dest, size_t Count, uint8_t Value) {
  if (Count)
    std::memset(Dest, Value, Count);
}

// The table is built once, on the first call, through a function-local static. Crc is complemented
// on entry and exit, so passing one call's result as Crc for the next bytes gives the CRC of the
// joined data.
uint32_t LxCrc32(const void *Data, size_t Count, uint32_t Crc) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  const auto *p = static_cast<const uint8_t *>(Data);
  Crc = ~Crc;
  for (size_t i = 0; i < Count; ++i)
    Crc = table[(Crc ^ p[i]) & 0xFF] ^ (Crc >> 8);
  return ~Crc;
}
