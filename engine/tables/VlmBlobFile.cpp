// VlmBlobFile: block management of memo and blob files.
//
// Invariants between calls (file not damaged):
//  1. FLastBlock >= 0 and the storage holds at least FLastBlock + 1 blocks.
//  2. FNextBlock is the head of the free chain; a value > FLastBlock means
//     no free block (the next allocation appends at FLastBlock + 1).
//  3. Every allocation writes into its block the number of the block the
//     following allocation will return (AllocateBlock), so one value's
//     blocks are allocated one after another without interruption.
//  4. The header on page 0 equals (FNextBlock, FLastBlock, FBlockSize) after
//     every completed value write (WriteHeader at the end of each).
#include "engine/tables/VlmBlobFile.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "engine/foundation/VlmByteImage.h"
#include "engine/foundation/VlmFormat.h"

namespace {
int32_t NextOf(const uint8_t *Block) { return VlmLoad<int32_t>(Block); }

// The page size the storage is read with for a block size: the block size
// itself when blocks tile the storage evenly (a divisor of 8192, or a
// multiple of it); else 8192, and each block is moved piece by piece over
// the pages it spans.
int32_t PageSizeFor(int32_t BlockSize) {
  const bool even = BlockSize <= kVlmTileSize ? kVlmTileSize % BlockSize == 0 : BlockSize % kVlmTileSize == 0;
  return even ? BlockSize : kVlmTileSize;
}

// The blocks one chain walk has taken. A chain holds each block of the file
// at most once, so a walk ends after at most Blocks steps, and a block
// reached twice is a loop. The first blocks are kept in a short list; a
// longer chain switches to one bit per block.
class TChainWalk {
public:
  explicit TChainWalk(int32_t ABlocks) : FBlocks(ABlocks) {}
  // False for a block outside 1 .. Blocks or one taken before.
  bool Visit(int32_t Block) {
    if (Block < 1 || Block > FBlocks)
      return false;
    if (FSeen.empty()) {
      if (std::find(FFew.begin(), FFew.begin() + FFewCount, Block) != FFew.begin() + FFewCount)
        return false;
      if (FFewCount < FFew.size()) {
        FFew[FFewCount++] = Block;
        return true;
      }
      FSeen.assign(static_cast<size_t>(FBlocks) + 1, false);
      for (int32_t b : FFew)
        FSeen[static_cast<size_t>(b)] = true;
    }
    if (FSeen[static_cast<size_t>(Block)])
      return false;
    FSeen[static_cast<size_t>(Block)] = true;
    return true;
  }

private:
  int32_t FBlocks;
  std::array<int32_t, 32> FFew{};
  size_t FFewCount = 0;
  std::vector<bool> FSeen;
};
} // namespace

TVlmBlockedBinaryFile::TVlmBlockedBinaryFile(TVlmServices &AServices,
                                             std::unique_ptr<TVlmClientStorage> AStorage,
                                             std::string ATableName, bool AFixedBlockSize, int32_t ABlockSize)
    : TVlmTableFile(AServices, std::move(AStorage), "memo or blob file"), FTableName(std::move(ATableName)),
      FFixedBlockSize(AFixedBlockSize), FBlockSize(ABlockSize) {
  // A block size out of range (a session's default, say) is refused by
  // NewFile; an existing file's header decides its own.
  if (IsValidBlockSize(FBlockSize)) {
    FWorkBlock.assign(static_cast<size_t>(FBlockSize), 0);
    FTempBlock.assign(static_cast<size_t>(FBlockSize), 0);
  }
}

void TVlmBlockedBinaryFile::SetEncryption(TVlmEncryption *Value) { FEncryption = Value; }

TVlmResult TVlmBlockedBinaryFile::Damage() {
  FDamaged = true;
  return Error(DamageCode(), {FTableName});
}

// ------------------------------------------------------------ header

TVlmResult TVlmBlockedBinaryFile::ReadHeader() {
  uint8_t head[8];
  if (TVlmResult r = ReadBytes(0, head, sizeof head); VlmFailed(r))
    return r;
  FNextBlock = VlmLoad<int32_t>(head);
  FLastBlock = VlmLoad<int32_t>(head + 4);
  return 0;
}

TVlmResult TVlmBlockedBinaryFile::WriteHeader() {
  uint8_t head[12];
  VlmStore(head, FNextBlock);
  VlmStore(head + 4, FLastBlock);
  VlmStore(head + 8, FBlockSize);
  return WriteBytes(0, head, sizeof head);
}

TVlmResult TVlmBlockedBinaryFile::Open(bool ReadOnly, bool Exclusive) {
  try {
    OpenStorage(ReadOnly, Exclusive, PageSizeFor(IsValidBlockSize(FBlockSize) ? FBlockSize : 512));
  } catch (const std::exception &) {
    CloseStorageQuietly();
    return ReadError();
  }
  TVlmResult result = ReadHeader();
  int32_t size = FBlockSize;
  if (!VlmFailed(result) && !FFixedBlockSize)
    result = ReadInt32(8, size);
  if (!VlmFailed(result) && !FFixedBlockSize) {
    if (size == 0)
      size = 4096;
    // A block must hold its link and a blob's size field with room to
    // spare; anything else cannot be walked.
    if (!IsValidBlockSize(size)) {
      FDamaged = true;
      size = 4096;
    }
  }
  if (!VlmFailed(result)) {
    try {
      FPage.reset();
      FStorage->SetPageSize(PageSizeFor(size));
      FBlockSize = size;
      FWorkBlock.assign(static_cast<size_t>(size), 0);
      FTempBlock.assign(static_cast<size_t>(size), 0);
      if (FLastBlock < 0 || FNextBlock == 0 || HeldBlocks() < int64_t{FLastBlock} + 1)
        FDamaged = true;
      return 0;
    } catch (const std::exception &e) {
      result = StorageFailure(vecReadError, e);
    }
  }
  CloseStorageQuietly();
  return result;
}

TVlmResult TVlmBlockedBinaryFile::NewFile() {
  if (!IsValidBlockSize(FBlockSize))
    return Error(vecRangeExceeded, {VlmIntToStr(FBlockSize)});
  try {
    CreateStorage(PageSizeFor(FBlockSize));
  } catch (const std::exception &) {
    return WriteError();
  }
  // The whole of block 0, also where it spans pages; zero but the header.
  const std::vector<uint8_t> zero(static_cast<size_t>(FBlockSize), 0);
  if (TVlmResult r = WriteBytes(0, zero.data(), FBlockSize); VlmFailed(r))
    return r;
  FNextBlock = 1;
  FLastBlock = 0;
  FDamaged = false;
  return WriteHeader();
}

TVlmResult TVlmBlockedBinaryFile::Empty() {
  FNextBlock = 1;
  FLastBlock = 0;
  if (TVlmResult r = WriteHeader(); VlmFailed(r))
    return r;
  try {
    UnloadPage();
    FStorage->SetPageCount((FBlockSize + FStorage->PageSize() - 1) / FStorage->PageSize());
  } catch (const std::exception &) {
    return WriteError();
  }
  return 0;
}

void TVlmBlockedBinaryFile::Assign(const TVlmBlockedBinaryFile &Other) {
  FEncryption = Other.FEncryption;
  FFixedBlockSize = Other.FFixedBlockSize;
  FBlockSize = Other.FBlockSize;
  FDamaged = Other.FDamaged;
  FWorkBlock.assign(static_cast<size_t>(FBlockSize), 0);
  FTempBlock.assign(static_cast<size_t>(FBlockSize), 0);
}

int32_t TVlmBlockedBinaryFile::CopyFrom(TVlmBlockedBinaryFile &Other, int32_t BlockIdx) {
  std::string value;
  if (TVlmResult r = Other.ReadString(BlockIdx, value); VlmFailed(r))
    return r;
  return WriteString(0, value);
}

// ------------------------------------------------------------ blocks

int64_t TVlmBlockedBinaryFile::HeldBlocks() {
  const int64_t blocks = FStorage->Size() / FBlockSize;
  // Unwritten growth lives in the cache only; the file catches up at the
  // next flush.
  if (FStorage->PageManager().ModifiedPageCount(FStorage->StorageHdl()) > 0)
    return blocks;
  // The storage counts whole tiles; the blocks the file really holds are
  // found by probing the last byte of a block.
  int64_t lo = 0, hi = blocks;
  while (lo < hi) {
    const int64_t mid = (lo + hi + 1) / 2;
    uint8_t b;
    if (FStorage->ReadDirect(mid * FBlockSize - 1, &b, 1) == 1)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

int32_t TVlmBlockedBinaryFile::RealLastBlock() {
  const int64_t inStorage = FStorage->IsOpen() ? FStorage->Size() / FBlockSize - 1 : 0;
  return static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(FLastBlock, inStorage), 0, kMaxBlockNo));
}

TVlmResult TVlmBlockedBinaryFile::ReadBlock(int32_t Idx, uint8_t *Buffer) {
  if (!IsValidLink(Idx) || (int64_t{Idx} + 1) * FBlockSize > FStorage->Size())
    return Damage();
  if (TVlmResult r = ReadBytes(int64_t{Idx} * FBlockSize, Buffer, FBlockSize); VlmFailed(r))
    return r;
  if (FEncryption)
    FEncryption->DecryptBlock(Buffer, FBlockSize);
  return 0;
}

TVlmResult TVlmBlockedBinaryFile::WriteBlock(int32_t Idx, const uint8_t *Buffer) {
  // A block beyond the storage is new: its pages are made where the storage
  // ends, read where it does not.
  std::vector<uint8_t> cipher;
  if (FEncryption) {
    cipher.assign(Buffer, Buffer + FBlockSize);
    FEncryption->EncryptBlock(cipher.data(), FBlockSize);
    Buffer = cipher.data();
  }
  return WriteBytes(int64_t{Idx} * FBlockSize, Buffer, FBlockSize);
}

int32_t TVlmBlockedBinaryFile::AllocateBlock(bool IsLast) {
  int32_t idx;
  if (FNextBlock < 0 || FNextBlock > FLastBlock) {
    idx = FLastBlock + 1;
    if (FNextBlock > kMaxBlockNo || idx > kMaxBlockNo)
      return Error(vecBlobStorageFull, {FTableName});
    VlmStore<int32_t>(Work(), IsLast ? -1 : FLastBlock + 2);
    if (TVlmResult r = WriteBlock(idx, Work()); VlmFailed(r))
      return r;
    FLastBlock = idx;
    FNextBlock = FLastBlock + 1;
  } else {
    idx = FNextBlock;
    if (TVlmResult r = ReadBlock(idx, FTempBlock.data()); VlmFailed(r))
      return r;
    const int32_t successor = NextOf(FTempBlock.data());
    if (successor <= 0 || successor > FLastBlock + 1) {
      FNextBlock = FLastBlock + 1;
      return Damage();
    }
    VlmStore<int32_t>(Work(), IsLast ? -1 : successor);
    if (TVlmResult r = WriteBlock(idx, Work()); VlmFailed(r))
      return r;
    FNextBlock = successor;
  }
  std::fill(FWorkBlock.begin(), FWorkBlock.end(), 0);
  return idx;
}

bool TVlmBlockedBinaryFile::IsChainEnd(const uint8_t *, int32_t RawNext) const { return RawNext == -1; }

TVlmResult TVlmBlockedBinaryFile::FreeChain(int32_t FirstBlock) {
  TChainWalk walk(RealLastBlock());
  int32_t cur = FirstBlock;
  for (;;) {
    if (!walk.Visit(cur))
      return Damage();
    if (TVlmResult r = ReadBlock(cur, FTempBlock.data()); VlmFailed(r))
      return r;
    const int32_t raw = NextOf(FTempBlock.data());
    if (IsChainEnd(FTempBlock.data(), raw))
      break;
    const int32_t next = ChainEndsBySize() ? raw : (raw & kMaxBlockNo);
    if (!IsValidLink(next))
      return Damage();
    cur = next;
  }
  // The walk changed nothing; from here on a failure is undone.
  VlmStore<int32_t>(FTempBlock.data(), FNextBlock);
  if (TVlmResult r = WriteBlock(cur, FTempBlock.data()); VlmFailed(r))
    return RollBack(r);
  FNextBlock = FirstBlock;
  if (TVlmResult r = WriteHeader(); VlmFailed(r))
    return RollBack(r);
  return 0;
}

TVlmResult TVlmBlockedBinaryFile::BeginWrite(int32_t BlockIdx) {
  if (FDamaged)
    return Error(DamageCode(), {FTableName});
  // A file neither made nor opened takes no value.
  if (!IsValidBlockSize(FBlockSize) || FWorkBlock.size() != static_cast<size_t>(FBlockSize))
    return WriteError();
  std::fill(FWorkBlock.begin(), FWorkBlock.end(), 0);
  if (BlockIdx > 0)
    return FreeChain(BlockIdx);
  return 0;
}

TVlmResult TVlmBlockedBinaryFile::RollBack(TVlmResult Result) {
  try {
    UndoStorage();
  } catch (const std::exception &) {
  }
  std::fill(FWorkBlock.begin(), FWorkBlock.end(), 0);
  return Result;
}

// ------------------------------------------------------------ check

TVlmResult TVlmBlockedBinaryFile::CreateBlockList(std::vector<TVlmBlockInfo> &BlockList, int32_t &CountBlocks,
                                                  int32_t &FirstFreeBlock, std::vector<std::string> &Report) {
  int64_t held = 0;
  try {
    held = HeldBlocks() - 1;
  } catch (const std::exception &) {
  }
  if (held < FLastBlock)
    Report.push_back("Wrong block count");
  CountBlocks =
      static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(held, FLastBlock), 0, kMaxBlockNo));
  FirstFreeBlock = FNextBlock;
  BlockList.assign(static_cast<size_t>(CountBlocks) + 1, TVlmBlockInfo{});
  const int32_t keepLast = FLastBlock;
  FLastBlock = CountBlocks; // ReadBlock accepts the blocks the file holds
  TVlmResult result = 0;
  for (int32_t i = 1; i <= CountBlocks; ++i) {
    result = ReadBlock(i, FTempBlock.data());
    if (VlmFailed(result))
      break;
    BlockList[static_cast<size_t>(i)].Next = NextOf(FTempBlock.data());
    DescribeBlock(FTempBlock.data(), BlockList[static_cast<size_t>(i)]);
  }
  FLastBlock = keepLast;
  return result;
}

TVlmResult TVlmBlockedBinaryFile::Check(std::vector<std::string> &Report) { return CheckChains({}, Report); }

TVlmResult TVlmBlockedBinaryFile::CheckChains(const std::vector<TVlmChainRef> &Refs,
                                              std::vector<std::string> &Report,
                                              std::vector<int32_t> *Unreferenced) {
  if (FDamaged) {
    Report.push_back("Storage file is corrupt");
    return 0;
  }
  std::vector<TVlmBlockInfo> blocks;
  int32_t count = 0, head = 0;
  if (TVlmResult r = CreateBlockList(blocks, count, head, Report); VlmFailed(r))
    return r;
  enum : uint8_t { kNone, kFree, kUsed };
  std::vector<uint8_t> state(static_cast<size_t>(count) + 1, kNone);
  const bool memo = !ChainEndsBySize();
  auto link = [&](int32_t raw) { return memo ? (raw & kMaxBlockNo) : raw; };
  for (int32_t b = head; b >= 1 && b <= count; b = blocks[static_cast<size_t>(b)].Next) {
    if (state[static_cast<size_t>(b)] == kFree) {
      Report.push_back("Freelist contains cycles");
      break;
    }
    state[static_cast<size_t>(b)] = kFree;
  }
  for (const auto &ref : Refs) {
    auto say = [&](const char *What) {
      Report.push_back(VlmFormat("Record %d, field %s - ", {ref.RecNo, ref.FieldName}) + What);
    };
    int32_t b = ref.FirstBlock;
    if (b == 0)
      continue;
    if (b < 1 || b > count) {
      say("Points to non-existing block.");
      continue;
    }
    int64_t remaining = blocks[static_cast<size_t>(b)].Size - int64_t{FBlockSize - 8};
    for (int32_t steps = 0; steps < count; ++steps) {
      uint8_t &s = state[static_cast<size_t>(b)];
      if (s == kFree) {
        say("Chain contains unused block.");
        break;
      }
      if (s == kUsed) {
        say("Block is used twice.");
        break;
      }
      s = kUsed;
      const TVlmBlockInfo &info = blocks[static_cast<size_t>(b)];
      if (memo ? info.HasTerminator : remaining <= 0)
        break;
      const int32_t next = link(info.Next);
      if (next < 1 || next > count) {
        say("Invalid block in chain.");
        break;
      }
      b = next;
      remaining -= Payload();
    }
  }
  for (int32_t b = 1; b <= count; ++b)
    if (state[static_cast<size_t>(b)] == kNone) {
      if (Unreferenced)
        Unreferenced->push_back(b);
      else {
        Report.push_back("Unused block not in freelist");
        break;
      }
    }
  if (Unreferenced && !Unreferenced->empty())
    Report.push_back("Unused block not in freelist");
  return 0;
}

TVlmResult TVlmBlockedBinaryFile::ReclaimBlocks(const std::vector<int32_t> &Blocks) {
  if (Blocks.empty())
    return 0;
  if (TVlmResult r = BeginWrite(0); VlmFailed(r))
    return r;
  for (int32_t b : Blocks) {
    if (!IsValidLink(b))
      return Damage();
    if (TVlmResult r = ReadBlock(b, FTempBlock.data()); VlmFailed(r))
      return RollBack(r);
    VlmStore<int32_t>(FTempBlock.data(), FNextBlock);
    if (TVlmResult r = WriteBlock(b, FTempBlock.data()); VlmFailed(r))
      return RollBack(r);
    FNextBlock = b;
  }
  if (TVlmResult r = WriteHeader(); VlmFailed(r))
    return RollBack(r);
  return 0;
}

// ------------------------------------------------------------ memo

TVlmMemoFile::TVlmMemoFile(TVlmServices &AServices, std::unique_ptr<TVlmClientStorage> AStorage,
                           std::string ATableName)
    : TVlmBlockedBinaryFile(AServices, std::move(AStorage), std::move(ATableName), true, kMemoBlockSize) {}

int32_t TVlmMemoFile::WriteString(int32_t BlockIdx, const std::string &S) {
  if (TVlmResult r = BeginWrite(BlockIdx); VlmFailed(r))
    return r;
  if (S.empty())
    return 0; // nothing allocated; an old value was freed by BeginWrite
  int32_t first = 0;
  int32_t pos = 4;
  auto put = [&](uint8_t c) -> int32_t {
    Work()[pos++] = c;
    if (pos < FBlockSize)
      return 0;
    int32_t b = AllocateBlock(false);
    if (b > 0 && first == 0)
      first = b;
    pos = 4;
    return b < 0 ? b : 0;
  };
  for (size_t i = 0; i < S.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(S[i]);
    if (c == '\r' && i + 1 < S.size() && S[i + 1] == '\n')
      ++i;
    else if (c == '\n')
      c = '\r';
    if (int32_t r = put(c); r < 0)
      return RollBack(static_cast<TVlmResult>(r));
  }
  Work()[pos] = 0;
  int32_t b = AllocateBlock(true);
  if (b < 0)
    return RollBack(static_cast<TVlmResult>(b));
  if (first == 0)
    first = b;
  if (TVlmResult r = WriteHeader(); VlmFailed(r))
    return RollBack(r);
  return first;
}

template <class F> TVlmResult TVlmMemoFile::WalkTextRuns(int32_t BlockIdx, F Take) {
  TChainWalk walk(RealLastBlock());
  int32_t cur = BlockIdx;
  for (;;) {
    if (IsValidLink(cur) && !walk.Visit(cur))
      return Damage(); // a loop, or a block the file does not hold
    if (TVlmResult r = ReadBlock(cur, FTempBlock.data()); VlmFailed(r))
      return r;
    const uint8_t *text = FTempBlock.data() + 4;
    const size_t size = static_cast<size_t>(FBlockSize - 4);
    const auto *nul = static_cast<const uint8_t *>(std::memchr(text, 0, size));
    const auto *eof =
        static_cast<const uint8_t *>(std::memchr(text, 26, nul ? static_cast<size_t>(nul - text) : size));
    const uint8_t *end = eof ? eof : nul;
    if (!Take(text, end ? static_cast<size_t>(end - text) : size) || end)
      return 0;
    const int32_t next = NextOf(FTempBlock.data()) & kMaxBlockNo;
    if (!IsValidLink(next))
      return Damage();
    cur = next;
  }
}

TVlmResult TVlmMemoFile::ReadMemo(int32_t BlockIdx, std::string &Memo, int32_t MaxLen, bool SupressCrLf) {
  Memo.clear();
  if (BlockIdx == 0)
    return 0;
  const size_t limit = MaxLen < 0 ? SIZE_MAX : static_cast<size_t>(MaxLen);
  // Runs without line breaks are copied whole; a CR becomes CR LF (a blank
  // when suppressed), an LF a blank; the text ends before the first
  // character that does not fit within MaxLen.
  TVlmResult result = WalkTextRuns(BlockIdx, [&](const uint8_t *Text, size_t Count) {
    const char *p = reinterpret_cast<const char *>(Text);
    size_t i = 0;
    while (i < Count) {
      size_t j = i;
      while (j < Count && p[j] != '\r' && p[j] != '\n')
        ++j;
      if (j - i > limit - Memo.size()) {
        Memo.append(p + i, limit - Memo.size());
        return false;
      }
      Memo.append(p + i, j - i);
      if (j == Count)
        break;
      const bool crlf = p[j] == '\r' && !SupressCrLf;
      if (Memo.size() + (crlf ? 2 : 1) > limit)
        return false;
      Memo += crlf ? "\r\n" : " ";
      i = j + 1;
    }
    return true;
  });
  if (VlmFailed(result))
    std::string().swap(Memo);
  return result;
}

int32_t TVlmMemoFile::CalcMemoLength(int32_t BlockIdx) {
  if (BlockIdx == 0)
    return 0;
  int64_t length = 0;
  TVlmResult r = WalkTextRuns(BlockIdx, [&](const uint8_t *Text, size_t Count) {
    // a CR counts twice (it reads as CR LF)
    length += static_cast<int64_t>(Count) + std::count(Text, Text + Count, uint8_t{'\r'});
    return true;
  });
  return VlmFailed(r) ? r : static_cast<int32_t>(length);
}

void TVlmMemoFile::DescribeBlock(const uint8_t *Block, TVlmBlockInfo &Item) const {
  for (int32_t i = 4; i < FBlockSize; ++i)
    if (Block[i] == 0 || Block[i] == 26) {
      Item.HasTerminator = true;
      return;
    }
}

// ------------------------------------------------------------ blob

TVlmBlobFile::TVlmBlobFile(TVlmServices &AServices, std::unique_ptr<TVlmClientStorage> AStorage,
                           std::string ATableName, int32_t ABlockSize)
    : TVlmBlockedBinaryFile(AServices, std::move(AStorage), std::move(ATableName), false, ABlockSize) {}

int32_t TVlmBlobFile::WriteData(int32_t BlockIdx, const void *Data, int32_t Size) {
  if (TVlmResult r = BeginWrite(BlockIdx); VlmFailed(r))
    return r;
  if (Size <= 0)
    return 0;
  const auto *in = static_cast<const uint8_t *>(Data);
  int32_t n = std::min(Size, FBlockSize - 8);
  VlmStore<int32_t>(Work() + 4, Size);
  std::memcpy(Work() + 8, in, static_cast<size_t>(n));
  int32_t done = n;
  const int32_t first = AllocateBlock(done == Size);
  if (first < 0)
    return RollBack(static_cast<TVlmResult>(first));
  while (done < Size) {
    n = std::min(Size - done, Payload());
    std::memcpy(Work() + 4, in + done, static_cast<size_t>(n));
    done += n;
    if (int32_t b = AllocateBlock(done == Size); b < 0)
      return RollBack(static_cast<TVlmResult>(b));
  }
  if (TVlmResult r = WriteHeader(); VlmFailed(r))
    return RollBack(r);
  return first;
}

TVlmResult TVlmBlobFile::ReadString(int32_t BlockIdx, std::string &S) {
  S.clear();
  // CalcBlobLength leaves the first block in FTempBlock and has checked the
  // size against the blocks the file holds. The value grows with the blocks
  // the chain really gives, so a size the chain does not back costs no more
  // memory than the chain.
  const int32_t size = CalcBlobLength(BlockIdx);
  if (size <= 0)
    return size < 0 ? static_cast<TVlmResult>(size) : 0;
  auto fail = [&](TVlmResult Result) {
    std::string().swap(S);
    return Result;
  };
  TChainWalk walk(RealLastBlock());
  (void)walk.Visit(BlockIdx);
  S.reserve(static_cast<size_t>(std::min(size, int32_t{1} << 20)));
  const auto take = [&](const uint8_t *From, int32_t Room) {
    const size_t n = std::min(static_cast<size_t>(size) - S.size(), static_cast<size_t>(Room));
    S.append(reinterpret_cast<const char *>(From), n);
  };
  take(FTempBlock.data() + 8, FBlockSize - 8);
  while (S.size() < static_cast<size_t>(size)) {
    const int32_t next = NextOf(FTempBlock.data());
    if (!IsValidLink(next) || !walk.Visit(next))
      return fail(Damage());
    if (TVlmResult r = ReadBlock(next, FTempBlock.data()); VlmFailed(r))
      return fail(r);
    take(FTempBlock.data() + 4, Payload());
  }
  return 0;
}

int32_t TVlmBlobFile::WriteWideString(int32_t BlockIdx, const std::u16string &S) {
  std::string bytes(S.size() * 2, '\0');
  for (size_t i = 0; i < S.size(); ++i)
    VlmStore<uint16_t>(reinterpret_cast<uint8_t *>(bytes.data()) + 2 * i, static_cast<uint16_t>(S[i]));
  return WriteString(BlockIdx, bytes);
}

TVlmResult TVlmBlobFile::ReadWideString(int32_t BlockIdx, std::u16string &S) {
  std::string bytes;
  S.clear();
  if (TVlmResult r = ReadString(BlockIdx, bytes); VlmFailed(r))
    return r;
  if (bytes.size() % 2 != 0)
    return Damage();
  S.resize(bytes.size() / 2);
  for (size_t i = 0; i < S.size(); ++i)
    S[i] = static_cast<char16_t>(VlmLoad<uint16_t>(reinterpret_cast<const uint8_t *>(bytes.data()) + 2 * i));
  return 0;
}

int32_t TVlmBlobFile::CalcBlobLength(int32_t BlockIdx) {
  if (BlockIdx == 0)
    return 0;
  if (TVlmResult r = ReadBlock(BlockIdx, FTempBlock.data()); VlmFailed(r))
    return r;
  const int32_t size = VlmLoad<int32_t>(FTempBlock.data() + 4);
  // The size must fit the blocks the file really holds (not only what its
  // header claims), or it is damage.
  if (size < 0 || size > int64_t{RealLastBlock()} * Payload())
    return Damage();
  return size;
}

int32_t TVlmBlobFile::ReadBlobType(int32_t BlockIdx) {
  int32_t size = CalcBlobLength(BlockIdx);
  if (size < 0)
    return size;
  if (size < 2)
    return 0;
  return VlmLoad<uint16_t>(FTempBlock.data() + 8);
}

void TVlmBlobFile::DescribeBlock(const uint8_t *Block, TVlmBlockInfo &Item) const {
  Item.Size = VlmLoad<int32_t>(Block + 4);
}
