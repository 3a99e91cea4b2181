// VlmBitArray: bit sets by index.
#include "engine/tables/VlmBitArray.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <mutex>

#include "engine/foundation/VlmCommon.h"

namespace {

// Number of shared arrays; any slot number is reduced modulo this count.
constexpr int kSysBitsCount = 16;

// The shared arrays and the mutex that ToSysBits and FromSysBits hold while they replace or read a
// slot; a slot stays null until it is first written.
struct TSysBits {
  std::mutex Lock;
  std::array<std::unique_ptr<TVlmBitArray>, kSysBitsCount> Arrays;
};

TSysBits &SysBits() {
  static TSysBits bits;
  return bits;
}

// Maps any N, negative too, into 0..15: for N = -3, -3 % 16 is -3 in C++, plus 16 gives 13, and 13
// % 16 is 13.
int SysBitsSlot(int32_t N) { return ((N % kSysBitsCount) + kSysBitsCount) % kSysBitsCount; }

// Rounds up to whole bytes: 9 bits take (9 + 7) / 8 = 2 bytes; the int64 argument keeps Bits + 7
// from overflowing near the int32 limit.
size_t BytesFor(int64_t Bits) { return static_cast<size_t>((Bits + 7) / 8); }

} // namespace

// A negative length becomes 0; the owned bytes start at zero, so the padding bits are clear from
// the start.
TVlmBitArray::TVlmBitArray(int32_t ALength, bool AAutoGrow)
    : FAutoGrow(AAutoGrow), FLength(std::max<int32_t>(ALength, 0)), FOwned(BytesFor(FLength), 0) {
  FData = FOwned.data();
}

TVlmBitArray::TVlmBitArray(int32_t ALength, uint8_t *AData)
    : FWrapper(true), FLength(ALength), FData(AData) {}

std::unique_ptr<TVlmBitArray> TVlmBitArray::CreateWrapper(int32_t ALength, uint8_t *AData) {
  Require(AData != nullptr && ALength >= 0 && ALength < std::numeric_limits<int32_t>::max(),
          "TVlmBitArray::CreateWrapper: no data or a bad length");
  // The length check above keeps ALength + 1 inside int32.
  return std::unique_ptr<TVlmBitArray>(new TVlmBitArray(ALength + 1, AData));
}

std::unique_ptr<TVlmBitArray> TVlmBitArray::CreateCopy(const TVlmBitArray &Other) {
  auto copy = std::make_unique<TVlmBitArray>(Other.FLength, Other.FAutoGrow && !Other.FWrapper);
  std::copy_n(Other.FData, Other.ByteCount(), copy->FData);
  // The copy owns its bytes; clearing the padding drops any stray high bits a wrapper's foreign
  // last byte carried.
  copy->ClearPadding();
  return copy;
}

void TVlmBitArray::Resize(int32_t NewLength) {
  // Bytes added by growing are zero; FData must be refreshed because the vector may have moved its
  // storage.
  FOwned.resize(BytesFor(NewLength), 0);
  FData = FOwned.data();
  FLength = NewLength;
}

void TVlmBitArray::Grow(int32_t Index) {
  // Length 10 and index 12 give max(20, 13) = 20 bits; length 0 and index 5 give 6 bits; the
  // result is capped at the int32 maximum.
  int64_t wanted = std::max<int64_t>(2 * static_cast<int64_t>(FLength), static_cast<int64_t>(Index) + 1);
  Resize(static_cast<int32_t>(std::min<int64_t>(wanted, std::numeric_limits<int32_t>::max())));
}

void TVlmBitArray::ClearPadding() {
  int rest = FLength % 8;
  // Keeps only the low rest bits of the last byte: length 10 gives rest 2, so byte 1 is masked
  // with 0b11.
  if (rest != 0)
    FData[FLength / 8] &= static_cast<uint8_t>((1u << rest) - 1);
}

void TVlmBitArray::SetBit(int32_t Index) { AssignBit(Index, true); }
void TVlmBitArray::ResetBit(int32_t Index) { AssignBit(Index, false); }

void TVlmBitArray::AssignBit(int32_t Index, bool Value) {
  if (Index < 0 || Index >= FLength) {
    if (!Value)
      return; // a bit beyond the data reads as clear already
    if (Index < 0 || !FAutoGrow)
      RaiseEngineError(vecRangeExceeded, TVlmArgs{VlmIntToStr(Index), "bit index", "0",
                                                  VlmIntToStr(static_cast<int64_t>(FLength) - 1)});
    Grow(Index);
  }
  // Index 10 lands in byte 1 with mask 1 << 2.
  uint8_t mask = static_cast<uint8_t>(1u << (Index % 8));
  if (Value)
    FData[Index / 8] |= mask;
  else
    FData[Index / 8] &= static_cast<uint8_t>(~mask);
}

bool TVlmBitArray::TestBit(int32_t Index) const {
  if (Index < 0 || Index >= FLength)
    return false;
  return (FData[Index / 8] >> (Index % 8)) & 1;
}

void TVlmBitArray::Clear() { std::fill_n(FData, ByteCount(), uint8_t{0}); }

void TVlmBitArray::Fill() {
  std::fill_n(FData, ByteCount(), uint8_t{0xFF});
  ClearPadding();
}

void TVlmBitArray::InvertBits() {
  for (int32_t i = 0; i < ByteCount(); ++i)
    FData[i] = static_cast<uint8_t>(~FData[i]);
  ClearPadding();
}

int32_t TVlmBitArray::nBits() const {
  int32_t n = 0;
  for (int32_t i = 0; i < ByteCount(); ++i)
    n += std::popcount(FData[i]);
  return n;
}

template <class Op> void TVlmBitArray::Combine(TVlmBitArray &B1, const TVlmBitArray &B2, Op F) {
  int32_t n = std::min(B1.ByteCount(), B2.ByteCount());
  for (int32_t i = 0; i < n; ++i)
    B1.FData[i] = static_cast<uint8_t>(F(B1.FData[i], B2.FData[i]));
  // The Not operations set B1's padding bits through ~b, so the padding is cleared after every
  // combine.
  B1.ClearPadding();
}

void TVlmBitArray::AndBitArray(TVlmBitArray &B1, const TVlmBitArray &B2) {
  Combine(B1, B2, [](uint8_t a, uint8_t b) { return a & b; });
}

void TVlmBitArray::OrBitArray(TVlmBitArray &B1, const TVlmBitArray &B2) {
  Combine(B1, B2, [](uint8_t a, uint8_t b) { return a | b; });
}

void TVlmBitArray::AndNotBitArray(TVlmBitArray &B1, const TVlmBitArray &B2) {
  Combine(B1, B2, [](uint8_t a, uint8_t b) { return a & ~b; });
}

void TVlmBitArray::OrNotBitArray(TVlmBitArray &B1, const TVlmBitArray &B2) {
  Combine(B1, B2, [](uint8_t a, uint8_t b) { return a | ~b; });
}

void TVlmBitArray::AssignBitArray(TVlmBitArray &Dest, const TVlmBitArray &Src) {
  if (&Dest == &Src)
    return;
  // An owned Dest takes Src's length; a wrapper keeps its own and gets only the bytes both have,
  // the rest zeroed.
  if (!Dest.FWrapper)
    Dest.Resize(Src.FLength);
  int32_t n = std::min(Dest.ByteCount(), Src.ByteCount());
  std::copy_n(Src.FData, n, Dest.FData);
  std::fill(Dest.FData + n, Dest.FData + Dest.ByteCount(), uint8_t{0});
  Dest.ClearPadding();
}

void TVlmBitArray::ToSysBits(int32_t N) const {
  TSysBits &sys = SysBits();
  std::lock_guard<std::mutex> lock(sys.Lock);
  // Stores an owned copy, so the slot does not depend on this array's lifetime.
  sys.Arrays[SysBitsSlot(N)] = CreateCopy(*this);
}

void TVlmBitArray::FromSysBits(int32_t N) {
  TSysBits &sys = SysBits();
  std::lock_guard<std::mutex> lock(sys.Lock);
  const std::unique_ptr<TVlmBitArray> &shared = sys.Arrays[SysBitsSlot(N)];
  if (shared) {
    AssignBitArray(*this, *shared);
  } else {
    // Reading an unwritten slot leaves an owned array at length 0 and a wrapper with all bits
    // clear.
    TVlmBitArray empty; // a shared array never written is empty
    AssignBitArray(*this, empty);
  }
}
