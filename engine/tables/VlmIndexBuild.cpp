// VlmIndexBuild: collecting, sorting, spilling and merging index items.
//
// States: collecting (Add) -> delivering (Finish, then Next). Collecting
// fills the batch buffer; a full one is sorted and appended to the run file
// as one run (SpillBatch). Finish sorts what is left: with no run written,
// Next delivers straight from the buffer; otherwise the rest becomes the
// last run, the buffer is freed, and Next merges the runs through a binary
// heap of readers, one per run, each with a read buffer of its own.
#include "engine/tables/VlmIndexBuild.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmCommon.h"
#include "engine/storage/lxFileSystem.h"

namespace {
constexpr int32_t kSizeBytes = 2;
constexpr int64_t kMinReadBuffer = 4096;
} // namespace

// One run being merged: a window of the run file and the current item.
struct TVlmIndexBuild::TReader {
  int64_t Pos = 0; // file position of the next unread byte
  int64_t End = 0; // end of the run
  std::vector<uint8_t> Buffer;
  size_t BufStart = 0, BufEnd = 0; // unread bytes in Buffer
  std::vector<uint8_t> Item;       // current item, item size + zeros
  int32_t Size = 0;
};

TVlmIndexBuild::TVlmIndexBuild(TVlmBuildLess ALess, int32_t AItemSize, int64_t ABatchBytes,
                               int64_t AExpectedBytes, TLxFileSystem &AFs, std::string ARunFileName)
    : FLess(std::move(ALess)), FItemSize(std::max(AItemSize, 4)),
      FBatchBytes(std::max<int64_t>(ABatchBytes, int64_t{AItemSize} + kSizeBytes)), FFs(AFs),
      FRunFileName(std::move(ARunFileName)), FExpectedBytes(std::max<int64_t>(AExpectedBytes, 0)) {}

TVlmIndexBuild::~TVlmIndexBuild() {
  try {
    if (FRunFile >= 0) {
      FFs.CloseFile(FRunFile);
      (void)FFs.DeleteFile(FRunFileName);
    }
  } catch (...) {
    // best effort: a destructor never raises
  }
}

int32_t TVlmIndexBuild::BatchSize(uint32_t Offset) const { return VlmLoad<uint16_t>(FBatch.data() + Offset); }

void TVlmIndexBuild::Add(const uint8_t *Item, int32_t Size) {
  if (FFinished || Size < 1 || Size > FItemSize)
    RaiseEngineError(vecRangeExceeded, "index item of " + std::to_string(Size) + " bytes");
  const size_t need = static_cast<size_t>(Size) + kSizeBytes;
  if (FBatch.empty()) {
    // Once, for the whole build: the batch and room behind its last item
    // for a comparison that reads a whole item size.
    const int64_t expected = FExpectedBytes > 0 ? FExpectedBytes : FBatchBytes;
    const int64_t bytes = std::min(FBatchBytes, std::max<int64_t>(expected, static_cast<int64_t>(need)));
    FBatch.assign(static_cast<size_t>(bytes) + static_cast<size_t>(FItemSize), 0);
  }
  if (FBatchUsed + need > FBatch.size() - static_cast<size_t>(FItemSize))
    SpillBatch();
  uint8_t *at = FBatch.data() + FBatchUsed;
  VlmStore<uint16_t>(at, static_cast<uint16_t>(Size));
  std::memcpy(at + kSizeBytes, Item, static_cast<size_t>(Size));
  FOffsets.push_back(static_cast<uint32_t>(FBatchUsed));
  FBatchUsed += need;
  FPeakBatchBytes =
      std::max<int64_t>(FPeakBatchBytes, static_cast<int64_t>(FBatch.size() + FOffsets.capacity() * 4));
}

void TVlmIndexBuild::SortBatch() {
  std::sort(FOffsets.begin(), FOffsets.end(),
            [&](uint32_t X, uint32_t Y) { return FLess(BatchItem(X), BatchItem(Y)); });
}

void TVlmIndexBuild::WriteRun(const uint8_t *Data, int64_t Size) {
  if (FRunFile < 0) {
    FRunFile = FFs.CreateFile(FRunFileName);
    if (FRunFile < 0)
      RaiseEngineError(vecWriteError, TVlmArgs{FRunFileName});
  }
  while (Size > 0) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(Size, 1 << 20));
    if (FFs.FileWrite(FRunFile, FRunFileSize, Data, chunk) != chunk)
      RaiseEngineError(vecWriteError, TVlmArgs{FRunFileName});
    FRunFileSize += chunk;
    Data += chunk;
    Size -= chunk;
  }
}

void TVlmIndexBuild::SpillBatch() {
  if (FOffsets.empty())
    return;
  SortBatch();
  TRun run;
  run.Start = FRunFileSize;
  // The items in order, gathered in blocks so that the file sees few large
  // writes.
  std::vector<uint8_t> out;
  out.reserve(1 << 20);
  for (uint32_t offset : FOffsets) {
    const size_t n = static_cast<size_t>(BatchSize(offset)) + kSizeBytes;
    if (out.size() + n > out.capacity()) {
      WriteRun(out.data(), static_cast<int64_t>(out.size()));
      out.clear();
    }
    out.insert(out.end(), FBatch.data() + offset, FBatch.data() + offset + n);
  }
  WriteRun(out.data(), static_cast<int64_t>(out.size()));
  run.End = FRunFileSize;
  FRuns.push_back(run);
  FOffsets.clear();
  std::fill(FBatch.begin(), FBatch.begin() + static_cast<ptrdiff_t>(FBatchUsed), 0);
  FBatchUsed = 0;
}

void TVlmIndexBuild::Finish() {
  if (FFinished)
    return;
  FFinished = true;
  if (FRuns.empty()) {
    SortBatch();
    return;
  }
  SpillBatch();
  std::vector<uint8_t>().swap(FBatch);
  std::vector<uint32_t>().swap(FOffsets);
  StartMerge();
}

bool TVlmIndexBuild::Advance(TReader &R) {
  // Refill when the unread bytes may not hold a whole item: keep them and
  // read behind them.
  if (R.BufEnd - R.BufStart < static_cast<size_t>(FItemSize) + kSizeBytes && R.Pos < R.End) {
    const size_t left = R.BufEnd - R.BufStart;
    std::memmove(R.Buffer.data(), R.Buffer.data() + R.BufStart, left);
    R.BufStart = 0;
    R.BufEnd = left;
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(R.Buffer.size() - left), R.End - R.Pos);
    if (FFs.FileRead(FRunFile, R.Pos, R.Buffer.data() + left, static_cast<int32_t>(want)) != want)
      RaiseEngineError(vecReadError, TVlmArgs{FRunFileName});
    R.Pos += want;
    R.BufEnd += static_cast<size_t>(want);
  }
  const size_t unread = R.BufEnd - R.BufStart;
  if (unread == 0)
    return false;
  const int32_t size =
      unread >= static_cast<size_t>(kSizeBytes) ? VlmLoad<uint16_t>(R.Buffer.data() + R.BufStart) : 0;
  if (size < 1 || size > FItemSize || unread < static_cast<size_t>(size) + kSizeBytes)
    RaiseEngineError(vecReadError, TVlmArgs{FRunFileName});
  std::memcpy(R.Item.data(), R.Buffer.data() + R.BufStart + kSizeBytes, static_cast<size_t>(size));
  std::memset(R.Item.data() + size, 0, static_cast<size_t>(FItemSize - size));
  R.Size = size;
  R.BufStart += static_cast<size_t>(size) + kSizeBytes;
  return true;
}

void TVlmIndexBuild::StartMerge() {
  // The read buffers share a fixed budget, whatever the number of runs.
  const int64_t perRun =
      std::max<int64_t>(kMinReadBuffer, kVlmIndexBuildMergeBytes / static_cast<int64_t>(FRuns.size()));
  const size_t bufferSize =
      static_cast<size_t>(std::max<int64_t>(perRun, 2 * (int64_t{FItemSize} + kSizeBytes)));
  for (const TRun &run : FRuns) {
    auto r = std::make_unique<TReader>();
    r->Pos = run.Start;
    r->End = run.End;
    r->Buffer.assign(bufferSize, 0);
    r->Item.assign(static_cast<size_t>(FItemSize), 0);
    if (Advance(*r))
      FHeap.push_back(FReaders.size());
    FReaders.push_back(std::move(r));
  }
  std::make_heap(FHeap.begin(), FHeap.end(), [&](size_t A, size_t B) { return ReaderLess(B, A); });
}

bool TVlmIndexBuild::ReaderLess(size_t A, size_t B) const {
  return FLess(FReaders[A]->Item.data(), FReaders[B]->Item.data());
}

bool TVlmIndexBuild::Next(uint8_t *Item, int32_t &Size) {
  if (!FFinished)
    Finish();
  if (FRuns.empty()) {
    if (FNext >= FOffsets.size())
      return false;
    const uint32_t offset = FOffsets[FNext++];
    Size = BatchSize(offset);
    std::memcpy(Item, BatchItem(offset), static_cast<size_t>(Size));
    std::memset(Item + Size, 0, static_cast<size_t>(FItemSize - Size));
    return true;
  }
  if (FHeap.empty())
    return false;
  auto greater = [&](size_t A, size_t B) { return ReaderLess(B, A); };
  std::pop_heap(FHeap.begin(), FHeap.end(), greater);
  TReader &r = *FReaders[FHeap.back()];
  Size = r.Size;
  std::memcpy(Item, r.Item.data(), static_cast<size_t>(FItemSize));
  if (Advance(r))
    std::push_heap(FHeap.begin(), FHeap.end(), greater);
  else
    FHeap.pop_back();
  return true;
}
