// VlmBitArray: TVlmBitArray, a set of bits by index, used for filter results
// and the visited rows of outer joins (bit i stands for record number i + 1
// there), and the 16 process-wide bit arrays of the procedural language.
//
// Layout of Data: bit i is bit (i mod 8), least significant first, of byte
// i div 8; ByteCount = (Length + 7) div 8.
//
// Invariant: bits at or beyond Length in the last byte are always clear
// (every operation that could set them clears them again), so a grown array
// never shows bits that were not set and nBits counts only real bits.
// A wrapper's foreign bytes are taken as they are.
//
// Thread-safety: one array belongs to one holder and is not locked. The 16
// shared arrays behind ToSysBits/FromSysBits are guarded by a mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class TVlmBitArray {
public:
  // Length bits, all clear. With AutoGrow, setting a bit at or beyond Length
  // grows the array.
  explicit TVlmBitArray(int32_t ALength = 0, bool AAutoGrow = false);
  // Wraps ByteCount((Length + 1)) bytes of foreign memory at AData: length
  // Length + 1, no growth; the memory is never freed here and must outlive
  // the array.
  static std::unique_ptr<TVlmBitArray> CreateWrapper(int32_t ALength, uint8_t *AData);
  // An owned copy of Other (length, bits and AutoGrow; never a wrapper).
  static std::unique_ptr<TVlmBitArray> CreateCopy(const TVlmBitArray &Other);
  std::unique_ptr<TVlmBitArray> Clone() const { return CreateCopy(*this); }
  TVlmBitArray(const TVlmBitArray &) = delete;
  TVlmBitArray &operator=(const TVlmBitArray &) = delete;

  bool AutoGrow() const { return FAutoGrow; }
  void SetAutoGrow(bool Value) { FAutoGrow = Value && !FWrapper; }
  int32_t Length() const { return FLength; }
  int32_t ByteCount() const { return static_cast<int32_t>((static_cast<int64_t>(FLength) + 7) / 8); }
  bool Wrapper() const { return FWrapper; }
  const uint8_t *Data() const { return FData; }
  uint8_t *Data() { return FData; }

  // Setting a bit at or beyond Length grows the array to
  // max(2 x Length, Index + 1) bits when AutoGrow is on; without AutoGrow,
  // and for a negative index, it raises EVlmEngine 81 (nothing is written
  // outside the data). Clearing a bit beyond the data changes nothing.
  void SetBit(int32_t Index);
  void ResetBit(int32_t Index);
  void AssignBit(int32_t Index, bool Value);
  // False beyond the data (never grows).
  bool TestBit(int32_t Index) const;
  bool GetBit(int32_t Index) const { return TestBit(Index); }

  // All bits clear (the length stays).
  void Clear();
  // All bits below Length set.
  void Fill();
  // Every bit below Length inverted.
  void InvertBits();
  // Number of set bits.
  int32_t nBits() const;

  // B1 := B1 op B2 over the bytes both arrays have; B1's other bytes stay.
  static void AndBitArray(TVlmBitArray &B1, const TVlmBitArray &B2);
  static void OrBitArray(TVlmBitArray &B1, const TVlmBitArray &B2);
  static void AndNotBitArray(TVlmBitArray &B1, const TVlmBitArray &B2);
  static void OrNotBitArray(TVlmBitArray &B1, const TVlmBitArray &B2);
  // Dest := a copy of Src's length and bits. A wrapper keeps its own length
  // and takes the bytes both have (the rest cleared).
  static void AssignBitArray(TVlmBitArray &Dest, const TVlmBitArray &Src);

  // Copy this array to / from shared array N mod 16 (any N, negative too).
  void ToSysBits(int32_t N) const;
  void FromSysBits(int32_t N);

private:
  TVlmBitArray(int32_t ALength, uint8_t *AData); // wrapper
  void Grow(int32_t Index);
  void Resize(int32_t NewLength);
  void ClearPadding();
  template <class Op> static void Combine(TVlmBitArray &B1, const TVlmBitArray &B2, Op F);

  bool FAutoGrow = false;
  bool FWrapper = false;
  int32_t FLength = 0;
  uint8_t *FData = nullptr; // FOwned.data() or the wrapped memory
  std::vector<uint8_t> FOwned;
};
