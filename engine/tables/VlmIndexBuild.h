// VlmIndexBuild: the sorter behind building an index from all records of a
// table, in memory bounded by a batch size whatever the table's size.
//
// Items (record number and key bytes, at most the index's item size) are
// collected in one buffer of at most BatchBytes bytes. A full buffer is
// sorted and written as a sorted run to the run file; at the end the runs
// are merged. A build whose items fit one batch never touches a file.
//
// The run file (a scratch file the builder owns, in the file system it is
// given: the index's directory or container) holds the runs back to back;
// each item is stored as
//
//   0  2  item size s (1 .. 32772, little-endian)
//   2  s  the item bytes
//
// It is created at the first spill and deleted when the builder goes.
//
// Memory: the batch buffer and its offsets while collecting; while merging
// one read buffer per run, together at most kVlmIndexBuildMergeBytes.
//
// Failures raise EVlmEngine: 3 (write error) or 2 (read error) naming the
// run file.
//
// Thread-safety: one thread at a time; the file system is used only from
// that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TLxFileSystem;

// The item order of the index being built (true when X orders before Y).
using TVlmBuildLess = std::function<bool(const uint8_t *X, const uint8_t *Y)>;

// The read buffers of all runs while merging take at most this many bytes.
constexpr int64_t kVlmIndexBuildMergeBytes = 16777216;

class TVlmIndexBuild {
public:
  // ItemSize: the largest item (the comparison may read that many bytes of
  // every item; items are handed over with at least that many readable
  // bytes behind their start). ExpectedBytes: what the items will take at
  // most (the batch buffer is allocated once, for the smaller of it and
  // BatchBytes; 0: not known, the whole batch). RunFileName names the scratch file in Fs.
  TVlmIndexBuild(TVlmBuildLess ALess, int32_t AItemSize, int64_t ABatchBytes, int64_t AExpectedBytes,
                 TLxFileSystem &AFs, std::string ARunFileName);
  ~TVlmIndexBuild();
  TVlmIndexBuild(const TVlmIndexBuild &) = delete;
  TVlmIndexBuild &operator=(const TVlmIndexBuild &) = delete;

  // Collects one item of Size bytes (1 .. item size). Only before Finish.
  void Add(const uint8_t *Item, int32_t Size);
  // Ends collecting; Next then delivers the items in order.
  void Finish();
  // The next item in order into Item (item size bytes, zero-padded) and its
  // size; false after the last.
  bool Next(uint8_t *Item, int32_t &Size);

  // The number of sorted runs written to the run file (0: all in memory).
  int32_t RunCount() const { return static_cast<int32_t>(FRuns.size()); }
  // The most bytes the batch buffer and its offsets held at once.
  int64_t PeakBatchBytes() const { return FPeakBatchBytes; }

private:
  struct TRun {
    int64_t Start = 0;
    int64_t End = 0;
  };
  struct TReader;

  const uint8_t *BatchItem(uint32_t Offset) const { return FBatch.data() + Offset + 2; }
  int32_t BatchSize(uint32_t Offset) const;
  void SortBatch();
  void SpillBatch();
  void WriteRun(const uint8_t *Data, int64_t Size);
  bool ReaderLess(size_t A, size_t B) const;
  // Loads the reader's next item; false at the end of its run.
  bool Advance(TReader &R);
  void StartMerge();

  TVlmBuildLess FLess;
  int32_t FItemSize;
  int64_t FBatchBytes;
  TLxFileSystem &FFs;
  std::string FRunFileName;
  int32_t FRunFile = -1;
  int64_t FRunFileSize = 0;
  int64_t FExpectedBytes;
  std::vector<uint8_t> FBatch; // [size][bytes] back to back, then zeros
  size_t FBatchUsed = 0;
  std::vector<uint32_t> FOffsets; // item starts in FBatch, sorted by Finish
  std::vector<TRun> FRuns;
  std::vector<std::unique_ptr<TReader>> FReaders;
  std::vector<size_t> FHeap; // readers ordered by their current item
  size_t FNext = 0;          // next offset delivered from memory
  bool FFinished = false;
  int64_t FPeakBatchBytes = 0;
};
