// VlmBlobFile: the memo file (".vlmm") and the blob file (".vlmb") of a
// table: blocked files holding one singly linked chain of blocks per value
// and a chain of free blocks. A record holds a value's first block number
// (0 = empty value).
//
// Block i starts at file offset i x block size. When blocks tile the
// storage's 8192-byte tiles evenly (a block size dividing 8192, or a
// multiple of it) block i is page i of the client storage; any other block
// size in range is read through 8192-byte pages, each block piece by piece
// over the pages it spans. Block 0 is the header:
//
//   0   4  next free block: head of the free chain; greater than the last
//          block (normally last + 1) when there is none
//   4   4  last block: the highest block number in use
//   8   4  block size (memo files: always 256; blob files: 0 reads as 4096)
//   12..   zero
//
// Value blocks (all numbers signed 32-bit little-endian):
//
//   memo block         0 next block (-1 in the last), 4.. text
//   first blob block   0 next block (-1 when the value fits), 4 value size,
//                      8.. value bytes
//   further blob block 0 next block (-1 in the last), 4.. value bytes
//   free block         0 next free block, 4.. no meaning
//
// Memo text is 8-bit in the collation's code page; a line break is stored as
// one CR (13); the text ends at the first 0 (or 26 written by others), and a
// text that exactly fills its blocks gets one more block holding only the 0.
// Readers ignore the top four bits of a memo block's next number. A blob
// value of a Blob column starts with a 16-bit blob type; a WideMemo value is
// UTF-16 little-endian without a type.
//
// Bytes writers leave without meaning are zero. Every chain walk checks each
// next number against 1 .. last block, takes only blocks the file really
// holds and each of them once (a loop is damage); a blob size must fit the
// blocks the file holds, and a value grows only with the blocks its chain
// gives. A broken chain marks the file damaged (memo: engine error 112, blob:
// 113); a damaged file refuses every write until the object is discarded.
//
// The storage, its page site and the byte transfers are TVlmTableFile's.
//
// Thread-safety: a memo or blob file belongs to its table and is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/VlmServices.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/tables/VlmTableFile.h"

// A block as the consistency check sees it.
struct TVlmBlockInfo {
  int32_t Next = 0;
  bool HasTerminator = false; // memo blocks: the text ends here
  int32_t Size = -1;          // blob blocks: the size field (first blocks)
};

// A value a record points at, for the consistency check.
struct TVlmChainRef {
  int32_t RecNo;
  std::string FieldName;
  int32_t FirstBlock;
};

class TVlmBlockedBinaryFile : public TVlmTableFile {
public:
  static constexpr int32_t kMaxBlockNo = 0x0FFFFFFF;
  static constexpr int32_t kMaxBlockSize = 65768;
  // A block must hold its link and a blob's size field with room to spare.
  static constexpr bool IsValidBlockSize(int32_t Size) { return Size >= 16 && Size <= kMaxBlockSize; }

  // The file owns Storage (named, open or not). Services: the table's
  // (borrowed). TableName names the table in messages.
  TVlmBlockedBinaryFile(TVlmServices &AServices, std::unique_ptr<TVlmClientStorage> AStorage,
                        std::string ATableName, bool AFixedBlockSize, int32_t ABlockSize);

  // Opens the storage (unless open), reads and checks the header, sets the
  // page size to the block size. 0, or -2 after closing the storage. An
  // inconsistent header marks the file damaged but opens it.
  [[nodiscard]] TVlmResult Open(bool ReadOnly, bool Exclusive);
  // Creates the file with an empty header block. 0, -3, or -81 (range
  // exceeded) for a block size outside 16 .. 65768.
  [[nodiscard]] TVlmResult NewFile();
  // Drops every value: the header as new and the file cut to one block.
  [[nodiscard]] TVlmResult Empty();
  // Frees the page site and closes the storage (Flush first: 0 or -3).
  void Close() { CloseStorage(); }
  // Discards unflushed changes and rereads the header.
  void Undo() { UndoStorage(); }
  // Drops the cache (another process may have written) and rereads the
  // header.
  void Update() { InvalidateStorage(); }
  // Copies encryption, fixed-size flag, block size and damaged flag.
  void Assign(const TVlmBlockedBinaryFile &Other);
  // Reads value BlockIdx of Other and stores it here; its first block or a
  // negated code.
  [[nodiscard]] int32_t CopyFrom(TVlmBlockedBinaryFile &Other, int32_t BlockIdx);

  // --- virtual operations
  // Puts the chain starting at FirstBlock in front of the free chain.
  [[nodiscard]] virtual TVlmResult FreeChain(int32_t FirstBlock);
  // Fills the type-specific part of a block's check record from its bytes.
  virtual void DescribeBlock(const uint8_t *Block, TVlmBlockInfo &Item) const = 0;
  // The value starting at BlockIdx (0: empty) as bytes.
  [[nodiscard]] virtual TVlmResult ReadString(int32_t BlockIdx, std::string &S) = 0;
  // Stores S as a new value (freeing the old value at BlockIdx > 0 first);
  // its first block (0 for an empty S) or a negated code.
  [[nodiscard]] virtual int32_t WriteString(int32_t BlockIdx, const std::string &S) = 0;
  // Checks the header and the free chain; report lines go to Report.
  virtual TVlmResult Check(std::vector<std::string> &Report);

  // Reads every block 1 .. min(last, blocks in the file) into BlockList
  // (index = block number; entry 0 unused). "Wrong block count" when the
  // file is shorter than its last block.
  [[nodiscard]] TVlmResult CreateBlockList(std::vector<TVlmBlockInfo> &BlockList, int32_t &CountBlocks,
                                           int32_t &FirstFreeBlock, std::vector<std::string> &Report);
  // The full check of the values the records point at: free chain, every
  // chain in Refs, and blocks that belong nowhere. Report lines as the
  // check's texts; 0, or a negated code when the file cannot be read.
  // Unreferenced (may be null) receives the blocks that belong nowhere.
  [[nodiscard]] TVlmResult CheckChains(const std::vector<TVlmChainRef> &Refs,
                                       std::vector<std::string> &Report,
                                       std::vector<int32_t> *Unreferenced = nullptr);
  // Puts Blocks (found by CheckChains to belong nowhere, for instance the
  // values of a writer that died before its records were written) on the
  // free chain and writes the header. 0 or a negated code.
  [[nodiscard]] TVlmResult ReclaimBlocks(const std::vector<int32_t> &Blocks);

  int16_t Version() const { return FVersion; }
  void SetVersion(int16_t Value) { FVersion = Value; }
  TVlmEncryption *Encryption() const { return FEncryption; }
  // Borrowed; null means a plain table.
  void SetEncryption(TVlmEncryption *Value);
  int32_t BlockSize() const { return FBlockSize; }
  bool FixedBlockSize() const { return FFixedBlockSize; }
  bool Damaged() const { return FDamaged; }
  int64_t FileSize() const { return int64_t{FLastBlock + 1} * FBlockSize; }
  int32_t NextFreeBlock() const { return FNextBlock; }
  int32_t LastBlock() const { return FLastBlock; }

protected:
  // The damage code of this kind (112 memo, 113 blob).
  virtual int16_t DamageCode() const = 0;
  // Whether a value's chain ends when its size is used up (blob) rather
  // than at the block holding the terminator (memo).
  virtual bool ChainEndsBySize() const { return false; }
  // Marks the file damaged and records the damage error.
  TVlmResult Damage();
  // Whether Next may follow in a chain (1 .. last block).
  bool IsValidLink(int32_t Next) const { return Next >= 1 && Next <= FLastBlock; }
  // Reads block Idx (1 .. last) into Buffer, decrypted. 0, -2, or damage.
  TVlmResult ReadBlock(int32_t Idx, uint8_t *Buffer);
  // Writes Buffer as block Idx (a new page beyond the last block). 0 or -3.
  TVlmResult WriteBlock(int32_t Idx, const uint8_t *Buffer);
  TVlmResult ReadHeader();
  void ReadCachedHeaderFields() override { (void)ReadHeader(); }
  // The blocks (block 0 included) the file holds.
  int64_t HeldBlocks();
  // The highest block a chain may take: the last block, unless the storage
  // holds fewer (a damaged header).
  int32_t RealLastBlock();
  TVlmResult WriteHeader();
  // Allocates a block for the content of FWorkBlock (its next field is set
  // here) and writes it; the block number or a negated code. The work block
  // is cleared afterwards.
  int32_t AllocateBlock(bool IsLast);
  // The value's chain end for freeing (levels 5, 6: next = -1).
  virtual bool IsChainEnd(const uint8_t *Block, int32_t RawNext) const;
  // After a failed write: the storage's unflushed pages are undone and the
  // header reread, so no record can point at freed blocks. Returns Result.
  TVlmResult RollBack(TVlmResult Result);
  // Begins a value write: refuses a damaged file, frees the old value.
  TVlmResult BeginWrite(int32_t BlockIdx);
  int32_t Payload() const { return FBlockSize - 4; }
  uint8_t *Work() { return FWorkBlock.data(); }

  TVlmEncryption *FEncryption = nullptr;
  std::string FTableName;
  bool FFixedBlockSize;
  int32_t FBlockSize;
  int16_t FVersion = 6;
  int32_t FNextBlock = 1;
  int32_t FLastBlock = 0;
  bool FDamaged = false;
  std::vector<uint8_t> FWorkBlock;
  std::vector<uint8_t> FTempBlock;
};

// The memo file: 256-byte blocks of 8-bit text.
class TVlmMemoFile : public TVlmBlockedBinaryFile {
public:
  static constexpr int32_t kMemoBlockSize = 256;
  TVlmMemoFile(TVlmServices &AServices, std::unique_ptr<TVlmClientStorage> AStorage, std::string ATableName);

  // Stores S (CR LF and lone LF become one CR); 0 for an empty S; 112 for a
  // damaged file, 156 when the file is full.
  [[nodiscard]] int32_t WriteString(int32_t BlockIdx, const std::string &S) override;
  // The text at BlockIdx: a stored CR comes back as CR LF (a blank with
  // SupressCrLf), a LF as a blank. MaxLen >= 0 limits the characters (a line
  // break that would end beyond it is dropped); -1 reads everything.
  [[nodiscard]] TVlmResult ReadMemo(int32_t BlockIdx, std::string &Memo, int32_t MaxLen, bool SupressCrLf);
  [[nodiscard]] TVlmResult ReadString(int32_t BlockIdx, std::string &S) override {
    return ReadMemo(BlockIdx, S, -1, false);
  }
  // The length after line-break expansion, or a negated code.
  [[nodiscard]] int32_t CalcMemoLength(int32_t BlockIdx);
  void DescribeBlock(const uint8_t *Block, TVlmBlockInfo &Item) const override;

protected:
  int16_t DamageCode() const override { return vecMemoDamaged; }
  // Walks the chain from BlockIdx calling Take(bytes, count) for the text
  // bytes of each block (up to the terminator); false from Take stops early.
  template <class F> TVlmResult WalkTextRuns(int32_t BlockIdx, F Take);
};

// The blob file: byte strings with an explicit size.
class TVlmBlobFile : public TVlmBlockedBinaryFile {
public:
  // BlockSize: the block size of a new file (the database's default); an
  // existing file's header decides.
  TVlmBlobFile(TVlmServices &AServices, std::unique_ptr<TVlmClientStorage> AStorage, std::string ATableName,
               int32_t ABlockSize = 512);

  // Stores Size bytes; 0 for Size 0; 113 for a damaged file, 156 when full.
  [[nodiscard]] int32_t WriteData(int32_t BlockIdx, const void *Data, int32_t Size);
  [[nodiscard]] int32_t WriteString(int32_t BlockIdx, const std::string &S) override {
    return WriteData(BlockIdx, S.data(), static_cast<int32_t>(S.size()));
  }
  [[nodiscard]] TVlmResult ReadString(int32_t BlockIdx, std::string &S) override;
  // A WideMemo value: UTF-16 little-endian code units.
  [[nodiscard]] int32_t WriteWideString(int32_t BlockIdx, const std::u16string &S);
  [[nodiscard]] TVlmResult ReadWideString(int32_t BlockIdx, std::u16string &S);
  // The size field of the value (0 for block 0), or a negated code.
  [[nodiscard]] int32_t CalcBlobLength(int32_t BlockIdx);
  // The first two value bytes as a number; 0 for a shorter value. Negative
  // on error.
  [[nodiscard]] int32_t ReadBlobType(int32_t BlockIdx);
  // Blob files are checked through CheckChains by the table.
  TVlmResult Check(std::vector<std::string> &) override { return 0; }
  void DescribeBlock(const uint8_t *Block, TVlmBlockInfo &Item) const override;

protected:
  int16_t DamageCode() const override { return vecBlobDamaged; }
  bool ChainEndsBySize() const override { return true; }
};
