// VlmTableFileSet: one table's file set — data file (NAME.vlmt), memo file
// (NAME.vlmm, when a column is a Memo) and blob file (NAME.vlmb, when a
// column is a Blob or WideMemo) — with record buffers laid out by the column
// definitions. For tools, builders and tests that write or read a stored
// table without a session; the base table uses the file classes directly.
//
// Bytes it owns: none of its own; the files' layouts are in
// VlmDefinitions.h, VlmHeapDataFile.h and VlmBlobFile.h.
//
// Typical use:
//   TVlmTableFileSet t(services, VlmPageManager(), fs, "", "Tobrask");
//   t.Create(defs);                       // new .vlmt/.vlmm/.vlmb
//   TVlmRecord r = t.NewRecord();         // every column NULL or empty
//   r.SetAnsiString(0, nameCp1250);
//   t.SetMemo(r, 3, bioCp1250);           // stored now; r keeps the block
//   t.SetBlob(r, 4, typeWordAndJpeg);
//   t.AppendRecord(r);
//   t.Close();                            // flushes, then closes
//
// Thread-safety: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tables/VlmBlobFile.h"
#include "engine/tables/VlmDataFile.h"

// A record buffer laid out by a table's columns. Fresh buffers are zero:
// every column with a null byte is NULL, every memo and blob empty.
class TVlmRecord {
public:
  explicit TVlmRecord(const TVlmColumnDefs &AColumns);

  uint8_t *Data() { return FBytes.data(); }
  const uint8_t *Data() const { return FBytes.data(); }
  uint32_t Size() const { return static_cast<uint32_t>(FBytes.size()); }
  const TVlmColumnDefs &Columns() const { return *FColumns; }

  bool IsNull(int Col) const;
  // Raises EVlmEngine 47 for a column that cannot be NULL.
  void SetNull(int Col);
  // A value of the column's type (ReadField / WriteField of its data type).
  // Not for Memo, WideMemo, Blob and Relation columns.
  void GetValue(int Col, TVlmDataValue &Value) const;
  void SetValue(int Col, const TVlmDataValue &Value);
  // 8-bit text in the code page of the column's collation.
  std::string GetAnsiString(int Col) const;
  void SetAnsiString(int Col, std::string_view Text);
  // The value's text form in UTF-8 ("" for NULL).
  std::string GetText(int Col) const;
  // The first block of a Memo, WideMemo or Blob column (0 = empty).
  int32_t GetBlockRef(int Col) const;
  void SetBlockRef(int Col, int32_t Block);

private:
  const TVlmColumnDef &Column(int Col) const { return (*FColumns)[Col]; }
  uint8_t *Field(int Col) { return FBytes.data() + Column(Col).Position; }
  const uint8_t *Field(int Col) const { return FBytes.data() + Column(Col).Position; }

  const TVlmColumnDefs *FColumns; // borrowed from the table files
  std::vector<uint8_t> FBytes;
};

struct TVlmTableFileOptions {
  int16_t Level = kVlmNewestLevel;
  int32_t BlobBlockSize = 512; // 16 .. 65768; others give engine error 81
  std::string Signature;       // empty: random
  TVlmTableCryptor Cryptor;
};

class TVlmTableFileSet {
public:
  // Files are Directory (of FileSystem; "" = its base) joined with
  // TableName and the extensions. Services, PageManager and FileSystem are
  // borrowed and must outlive the object. ClientHdl: the page-manager client
  // number (the session's handle).
  TVlmTableFileSet(TVlmServices &AServices, TVlmPageManager &APageManager, TLxFileSystem &AFileSystem,
                   std::string ADirectory, std::string ATableName, int32_t AClientHdl = 1);
  // Closes without flushing.
  ~TVlmTableFileSet();
  TVlmTableFileSet(const TVlmTableFileSet &) = delete;
  TVlmTableFileSet &operator=(const TVlmTableFileSet &) = delete;

  // Creates the file set for Defs (copied). 0 or a negated engine code; on
  // failure no file of the set is left behind.
  [[nodiscard]] TVlmResult Create(const TVlmTableDefs &Defs, const TVlmTableFileOptions &Options = {});
  // Opens an existing set. 0, or the data file's codes, or 31 for a memo
  // file (1 for a blob file) that cannot be opened.
  [[nodiscard]] TVlmResult Open(bool ReadOnly, const TVlmTableCryptor *Cryptor = nullptr);
  // Writes every change of the three files. 0 or -3.
  [[nodiscard]] TVlmResult Flush();
  // Flushes, then closes the files; the first error, or 0.
  TVlmResult Close();
  bool IsOpen() const { return FData != nullptr; }

  const TVlmTableDefs &Defs() const { return FDefs; }
  const TVlmColumnDefs &Columns() const { return FDefs.ColumnDefs; }
  TVlmDataFile &Data() { return *FData; }
  TVlmMemoFile *Memo() { return FMemo.get(); }
  TVlmBlobFile *Blob() { return FBlob.get(); }
  int32_t RecordCount() const { return FData ? FData->RecordCount() : 0; }
  std::string FileName(const char *Extension) const;

  TVlmRecord NewRecord() const { return TVlmRecord(FDefs.ColumnDefs); }
  [[nodiscard]] TVlmResult ReadRecord(int32_t RecNo, TVlmRecord &Record);
  // The new record number, or a negated code.
  [[nodiscard]] int32_t AppendRecord(const TVlmRecord &Record);
  [[nodiscard]] TVlmResult WriteRecord(int32_t RecNo, const TVlmRecord &Record);

  // Memo columns: 8-bit text in the column's code page; a CR LF is kept as
  // one stored line break. Set stores a new value (freeing the record's old
  // one) and puts its block into Record.
  [[nodiscard]] TVlmResult SetMemo(TVlmRecord &Record, int Col, const std::string &Text);
  [[nodiscard]] TVlmResult GetMemo(const TVlmRecord &Record, int Col, std::string &Text);
  // Blob columns: the whole value (a Blob's first two bytes are its type).
  [[nodiscard]] TVlmResult SetBlob(TVlmRecord &Record, int Col, const std::string &Bytes);
  [[nodiscard]] TVlmResult GetBlob(const TVlmRecord &Record, int Col, std::string &Bytes);
  // WideMemo columns.
  [[nodiscard]] TVlmResult SetWideMemo(TVlmRecord &Record, int Col, const std::u16string &Text);
  [[nodiscard]] TVlmResult GetWideMemo(const TVlmRecord &Record, int Col, std::u16string &Text);

private:
  std::unique_ptr<TVlmClientStorage> MakeStorage(const char *Extension) const;
  void DiscardFiles();
  TVlmResult RequireColumn(int Col, int16_t Type1, int16_t Type2 = ctNull);
  // Stores a memo or blob value through Write(old first block) and puts
  // the new first block into Record.
  template <class F> TVlmResult StoreValue(TVlmRecord &Record, int Col, int16_t Type, F Write);

  TVlmServices *FServices;
  TVlmPageManager *FPageManager;
  TLxFileSystem *FFileSystem;
  std::string FDirectory;
  std::string FTableName;
  int32_t FClientHdl;
  TVlmTableDefs FDefs;
  std::unique_ptr<TVlmDataFile> FData;
  std::unique_ptr<TVlmMemoFile> FMemo;
  std::unique_ptr<TVlmBlobFile> FBlob;
};
