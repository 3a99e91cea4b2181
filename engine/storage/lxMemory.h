// lxMemory: bounded access to values stored in memory blocks (record
// buffers, pages, headers). All integers are little-endian, through the
// engine's one codec (VlmByteImage).
//
// A TLxMemory is a bounded view: a block pointer and its size. Every read
// and write names an offset into the block and is checked against the size
// first; one that would reach outside raises ELxMemoryRangeError, whatever
// the offset or a stored length says. A view made from a const block refuses
// writes the same way.
//
// Stored string forms:
//   BP  one length byte, then that many 8-bit characters
//   WP  an unsigned 16-bit length, then that many characters: 8-bit, or
//       UTF-16 code units (the length counts units)
//   ZT  characters up to a terminating zero character (which must lie
//       inside the block)
// Real48 is the 6-byte real: byte 0 the exponent biased by 129 (0 means the
// value 0), bytes 1-5 the mantissa below the implicit leading 1, the top bit
// of byte 5 the sign.
//
// Thread-safety: a view holds no state but its bounds; concurrent use is as
// safe as concurrent use of the block it views.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/VlmCommon.h"

// A read or write outside the viewed block.
class ELxMemoryRangeError : public Exception {
public:
  using Exception::Exception;
};

using TLxGuidBytes = std::array<uint8_t, 16>;

class TLxMemory {
public:
  TLxMemory(void *APtr, size_t ASize) : FPtr(static_cast<uint8_t *>(APtr)), FSize(ASize), FWritable(true) {}
  TLxMemory(const void *APtr, size_t ASize)
      : FPtr(static_cast<uint8_t *>(const_cast<void *>(APtr))), FSize(ASize), FWritable(false) {}

  size_t Size() const { return FSize; }
  // Whether Count bytes at Offset lie inside the block.
  bool Contains(size_t Offset, size_t Count) const { return Offset <= FSize && Count <= FSize - Offset; }

  int8_t ReadInt8(size_t Offset) const;
  uint8_t ReadUInt8(size_t Offset) const;
  int16_t ReadInt16(size_t Offset) const;
  uint16_t ReadUInt16(size_t Offset) const;
  int32_t ReadInt32(size_t Offset) const;
  uint32_t ReadUInt32(size_t Offset) const;
  int64_t ReadInt64(size_t Offset) const;
  double ReadDouble(size_t Offset) const;
  double ReadReal48(size_t Offset) const;
  TLxGuidBytes ReadGuid(size_t Offset) const;
  void ReadBytes(size_t Offset, void *Dest, size_t Count) const;

  void WriteInt8(size_t Offset, int8_t Value);
  void WriteUInt8(size_t Offset, uint8_t Value);
  void WriteInt16(size_t Offset, int16_t Value);
  void WriteUInt16(size_t Offset, uint16_t Value);
  void WriteInt32(size_t Offset, int32_t Value);
  void WriteUInt32(size_t Offset, uint32_t Value);
  void WriteInt64(size_t Offset, int64_t Value);
  void WriteDouble(size_t Offset, double Value);
  // Values outside the 6-byte real's range raise ELxMemoryRangeError; tiny
  // values become 0.
  void WriteReal48(size_t Offset, double Value);
  void WriteGuid(size_t Offset, const TLxGuidBytes &Value);
  void WriteBytes(size_t Offset, const void *Source, size_t Count);
  void FillBytes(size_t Offset, size_t Count, uint8_t Value);

  // Strings. Readers return the characters; writers return the bytes used
  // (prefix or terminator included) and raise when the text is longer than
  // its prefix can say (BP 255, WP 65535).
  std::string ReadBPAnsiString(size_t Offset) const;
  std::string ReadWPAnsiString(size_t Offset) const;
  std::u16string ReadWPWideString(size_t Offset) const;
  std::string ReadZTAnsiString(size_t Offset) const;
  std::u16string ReadZTWideString(size_t Offset) const;
  size_t WriteBPAnsiString(size_t Offset, const std::string &Value);
  size_t WriteWPAnsiString(size_t Offset, const std::string &Value);
  size_t WriteWPWideString(size_t Offset, const std::u16string &Value);
  size_t WriteZTAnsiString(size_t Offset, const std::string &Value);
  size_t WriteZTWideString(size_t Offset, const std::u16string &Value);

  // Blocks of the C heap: zero-filled when Init is set; ReallocMemory keeps
  // the contents up to the smaller size. Both raise std::bad_alloc.
  static void *AllocMemory(size_t Size, bool Init);
  static void *ReallocMemory(void *Ptr, size_t Size);
  static void FreeMemory(void *Ptr);
  // Copies Count bytes (overlapping blocks allowed).
  static void Copy(const void *Source, void *Dest, size_t Count);
  static void Fill(void *Dest, size_t Count, uint8_t Value);

private:
  const uint8_t *At(size_t Offset, size_t Count) const;
  uint8_t *WritableAt(size_t Offset, size_t Count);
  // Checked integer transfers through the engine's little-endian codec.
  template <class T> T Load(size_t Offset) const;
  template <class T> void Store(size_t Offset, T Value);

  uint8_t *FPtr;
  size_t FSize;
  bool FWritable;
};

// CRC-32 (the polynomial 0xEDB88320, reflected, initial and final XOR
// 0xFFFFFFFF) of Count bytes at Data, continuing from Crc (0 to start).
uint32_t LxCrc32(const void *Data, size_t Count, uint32_t Crc = 0);
