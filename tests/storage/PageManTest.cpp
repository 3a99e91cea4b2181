// The page manager over the OS file system (and the fault-injecting one):
// page geometry, sharing rules, the cache limit, Flush/Undo/Invalidate, and
// the bounds of the page accessors.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxFileSystem.h"
#include "storage/FaultyFileSystem.h"
#include "storage/TestDir.h"

namespace {

// Each test gets its own temporary directory, an OS file system based there and a fresh page
// manager, so cache and pool counters start at zero; Dir is declared first, so it exists when the
// constructor reads its path.
class PageManTest : public ::testing::Test {
protected:
  PageManTest() { FS.SetBaseDirectory(Dir.Path()); }

  // Binds a client storage to the fixture's manager under the given handle, on the fixture's OS
  // file system unless another is passed; name and page size are set before Open, because a
  // storage shared by several clients keeps the page size of its first opener.
  std::unique_ptr<TVlmClientStorage> OpenClient(const std::string &Name, int32_t PageSize,
                                                bool Exclusive = false, TLxFileSystem *FileSystem = nullptr,
                                                int32_t ClientHdl = 1) {
    auto client = std::make_unique<TVlmClientStorage>(PM, FileSystem ? *FileSystem : FS, ClientHdl);
    client->SetName(Name);
    client->SetPageSize(PageSize);
    client->Open(false, Exclusive);
    return client;
  }

  TTestDir Dir;
  TLxOSFileSystem FS;
  TVlmPageManager PM;
};

// Slices the expected file contents at a byte offset, e.g. page 5 of 512-byte pages starts at Pos
// 2560.
std::string PageBytes(const std::string &File, int64_t Pos, size_t Count) {
  return File.substr(static_cast<size_t>(Pos), Count);
}

// Copies the loaded page out through CopyTo, so the comparison passes through the accessor's
// bounds checks instead of reading Memory directly.
std::string SiteBytes(TVlmStoragePageSite &Site, int32_t Count) {
  std::string out(static_cast<size_t>(Count), '\0');
  Site.CopyTo(0, out.data(), 0, Count);
  return out;
}

bool AllZero(const uint8_t *P, size_t Count) {
  for (size_t i = 0; i < Count; ++i)
    if (P[i] != 0)
      return false;
  return true;
}

// 3 * 8192 bytes in 512-byte pages gives 48 pages, 16 per 8192-byte tile; page p sits in tile p /
// 16 at offset (p % 16) * 512, so page 5 is at 2560 and page 16 opens tile 1 at offset 0.
TEST_F(PageManTest, SmallPagesArePackedIntoTiles) {
  std::string content = TestBytes(3 * 8192);
  Dir.WriteFile("t.dat", content);
  auto client = OpenClient("t.dat", 512);
  EXPECT_EQ(client->PageCount(), 48);
  auto site = client->CreatePageSite();
  for (int32_t p = 0; p <= 16; ++p) {
    site->LoadPage(p);
    EXPECT_EQ(site->TileNo(), p < 16 ? 0 : 1) << p;
    EXPECT_EQ(site->TileOffset(), (p % 16) * 512) << p;
    EXPECT_EQ(SiteBytes(*site, 512), PageBytes(content, p * 512, 512)) << p;
  }
  site->LoadPage(5);
  // Offsets 508 to 511 are the last 4 bytes of the page; after the flush they land at file byte 5
  // * 512 + 508 = 3068, low byte first.
  site->WriteInt32(508, 0x01020304);
  site->UnloadPage();
  client->Flush();
  std::string stored = Dir.ReadFile("t.dat");
  ASSERT_EQ(stored.size(), content.size());
  EXPECT_EQ(stored.substr(5 * 512 + 508, 4), std::string("\x04\x03\x02\x01", 4));
  // Everything before the change must be byte-for-byte unchanged, showing the flush wrote the page
  // back in place without shifting its tile neighbours.
  EXPECT_EQ(stored.substr(0, 5 * 512 + 508), content.substr(0, 5 * 512 + 508));
}

// A 16384-byte page covers two 8192-byte tiles, so page 1 starts at byte 16384, which is tile 2 at
// offset 0; the faulty wrapper logs a single 16384-byte read, not two tile reads.
TEST_F(PageManTest, LargePageSpansWholeTilesReadWithOneCall) {
  std::string content = TestBytes(4 * 8192, 7);
  Dir.WriteFile("t.dat", content);
  TFaultyFileSystem faulty(FS);
  auto client = OpenClient("t.dat", 16384, false, &faulty);
  EXPECT_EQ(client->PageCount(), 2);
  auto site = client->ReadPage(1);
  EXPECT_EQ(site->TileNo(), 2);
  EXPECT_EQ(site->TileOffset(), 0);
  EXPECT_EQ(faulty.ReadSizes, std::vector<int32_t>{16384});
  EXPECT_EQ(SiteBytes(*site, 16384), PageBytes(content, 16384, 16384));
}

// A storage whose file cannot be closed cleanly still leaves the manager:
// the next open of the name on that file system starts afresh.
TEST_F(PageManTest, FailedCloseStillFreesTheStorage) {
  Dir.WriteFile("t.dat", TestBytes(2 * 8192));
  TFaultyFileSystem faulty(FS);
  auto client = OpenClient("t.dat", 8192, true, &faulty);
  // The close fails through the injected fault; the flag is cleared before reopening so that the
  // second open's file handle closes normally.
  faulty.ThrowOnClose = true;
  EXPECT_THROW(client->Close(), std::runtime_error);
  faulty.ThrowOnClose = false;
  // An exclusive open is refused while the name is still registered (see ClientsShare...), so this
  // open succeeding shows the failed close removed the storage.
  auto again = OpenClient("t.dat", 8192, true, &faulty);
  EXPECT_EQ(again->PageCount(), 2);
}

// With 2 pages only numbers 0 and 1 can be loaded; page 2 is refused with a message naming both
// page and storage, while InitPage(2) grows the storage to 3 pages with zeroed memory and reads
// nothing.
TEST_F(PageManTest, LoadPageRefusesPageCountWhileInitPageExtendsWithoutReading) {
  Dir.WriteFile("t.dat", TestBytes(2 * 8192));
  TFaultyFileSystem faulty(FS);
  auto client = OpenClient("t.dat", 8192, false, &faulty);
  auto site = client->CreatePageSite();
  try {
    site->LoadPage(2);
    FAIL() << "page 2 of 2 loaded";
  } catch (const EVlmPageManager &e) {
    EXPECT_STREQ(e.what(), "Loading page 2 of storage \"t.dat\": Page no is invalid");
  }
  site->InitPage(2);
  EXPECT_EQ(faulty.ReadCount, 0);
  EXPECT_EQ(client->PageCount(), 3);
  EXPECT_TRUE(AllZero(site->Memory(), 8192));
  site->WriteInt8(100, 9);
  // Flushing the single written byte grows the file to a whole third page, 3 * 8192 = 24576 bytes.
  client->Flush();
  EXPECT_EQ(Dir.ReadFile("t.dat").size(), 3u * 8192);
}

TEST_F(PageManTest, CacheLimitZeroFreesCleanPagesButPinnedOnesKeepWorking) {
  std::string content = TestBytes(4 * 8192, 3);
  Dir.WriteFile("t.dat", content);
  auto client = OpenClient("t.dat", 8192);
  // No client has registered a cache size, so the limit is 0.
  ASSERT_EQ(PM.CacheLimit(), 0);
  // Page 2 stays pinned throughout; pages 0 and 1 are unloaded clean, which makes them the only
  // pages the cache check may free.
  auto pinned = client->ReadPage(2);
  for (int32_t p : {0, 1}) {
    auto site = client->ReadPage(p);
    site->UnloadPage();
  }
  auto last = client->ReadPage(3); // the cache check frees pages 0 and 1
  EXPECT_EQ(PM.CachedPageCount(client->StorageHdl()), 2);
  // With a limit of 0 there is no room for a pool either, so freed pages are released outright and
  // only pages 2 and 3 (16384 bytes) remain.
  EXPECT_EQ(PM.PooledPageCount(), 0);
  EXPECT_EQ(PM.CacheSize(), 2 * 8192);
  EXPECT_EQ(SiteBytes(*pinned, 8192), PageBytes(content, 2 * 8192, 8192));
  EXPECT_EQ(SiteBytes(*last, 8192), PageBytes(content, 3 * 8192, 8192));
}

// Modified pages never leave the cache, even over its limit (a long
// transaction); once written back, the next new page lets them go.
TEST_F(PageManTest, ModifiedPagesOverTheLimitStayUntilWrittenBack) {
  // The limit is given in kilobytes (see the singleton test: 40960 becomes 40960 * 1024), so 16
  // means 16384 bytes, two 8192-byte tiles.
  PM.RegisterClient(1, 16); // two tiles
  TVlmClientStorage client(PM, FS, 1);
  client.SetName("w.dat");
  client.SetPageSize(8192);
  client.NewStorage();
  auto site = client.CreatePageSite();
  // 40 pages of 8192 bytes is 327680 bytes, twenty times the limit, yet Modify keeps every one of
  // them cached.
  for (int32_t p = 0; p < 40; ++p) {
    site->InitPage(p);
    site->Modify();
    site->WriteInt32(0, p + 1000);
  }
  site->UnloadPage();
  EXPECT_EQ(PM.CachedPageCount(client.StorageHdl()), 40);
  for (int32_t p = 0; p < 40; ++p) {
    site->LoadPage(p);
    EXPECT_EQ(site->ReadInt32(0), p + 1000);
  }
  site->UnloadPage();
  // After the flush all 40 pages are clean, so the check made by the next InitPage can cut the
  // cache back to within the two-tile limit.
  client.Flush();
  site->InitPage(40);
  EXPECT_LE(PM.CachedPageCount(client.StorageHdl()), 2);
  EXPECT_LT(PM.CacheSize(), 3 * 8192);
  site->UnloadPage();
  client.Close();
  std::string file = Dir.ReadFile("w.dat");
  ASSERT_GE(file.size(), size_t{40} * 8192);
  int32_t last = 0;
  // Page 39 starts at byte 39 * 8192 = 319488 and must hold the last value written, 39 + 1000.
  std::memcpy(&last, file.data() + size_t{39} * 8192, 4);
  EXPECT_EQ(last, 1039);
}

TEST_F(PageManTest, ClientsShareAStorageAndExclusiveOpensAreRefused) {
  Dir.WriteFile("t.dat", TestBytes(8192));
  // Different client handles and differently cased names still reach one storage; the 4096 asked
  // for by b is ignored in favour of a's 1024.
  auto a = OpenClient("t.dat", 1024, false, nullptr, 1);
  auto b = OpenClient("T.DAT", 4096, false, nullptr, 2); // names compare ignoring case
  EXPECT_EQ(a->StorageHdl(), b->StorageHdl());
  EXPECT_EQ(b->PageSize(), 1024); // the storage's page size wins
  a->ReadPage(3)->WriteInt32(0, 4711);
  // Nothing is flushed in between, so b sees a's write through the shared cached page.
  EXPECT_EQ(b->ReadPage(3)->ReadInt32(0), 4711);
  try {
    // The exclusive request fails while two shared clients hold the storage.
    OpenClient("t.dat", 1024, true);
    FAIL() << "exclusive open of a shared storage";
  } catch (const EVlmPMStorageAccessDenied &e) {
    EXPECT_STREQ(e.what(), "Cannot open storage \"t.dat\": May not be opened twice if one is exclusive");
  }
  Dir.WriteFile("x.dat", TestBytes(8192));
  // The reverse case: once x.dat is open exclusively, a shared open is refused as well.
  auto x = OpenClient("x.dat", 8192, true);
  EXPECT_THROW(OpenClient("x.dat", 8192, false), EVlmPMStorageAccessDenied);
  EXPECT_THROW(OpenClient("missing.dat", 8192), EVlmPMStorageNotFound);
  a->Close();
  b->Close();
  x->Close();
  // Closing the last client of each name removes its storage from the manager.
  EXPECT_EQ(PM.StorageCount(), 0);
}

TEST_F(PageManTest, UndoMakesAPinnedPageReadTheFileAgain) {
  std::string content = TestBytes(2 * 8192, 5);
  Dir.WriteFile("t.dat", content);
  auto client = OpenClient("t.dat", 8192);
  // The site keeps page 1 pinned across the Undo; after it, the same site must show the file's
  // bytes again without being reloaded.
  auto site = client->ReadPage(1);
  site->WriteInt32(0, 123456);
  auto grown = client->NewPage(2);
  grown->WriteInt8(0, 1);
  EXPECT_EQ(client->PageCount(), 3);
  // Undo discards both the write to page 1 and the growth to 3 pages, so the flush that follows
  // writes nothing and the file stays as it was.
  client->Undo();
  EXPECT_EQ(PM.ModifiedPageCount(client->StorageHdl()), 0);
  EXPECT_EQ(client->PageCount(), 2);
  EXPECT_EQ(SiteBytes(*site, 8192), PageBytes(content, 8192, 8192));
  client->Flush();
  EXPECT_EQ(Dir.ReadFile("t.dat"), content);
}

TEST_F(PageManTest, RecycledAndShortReadPagesCarryNoForeignBytes) {
  // A 1 MB limit lets unloaded clean pages go to the pools instead of being freed, which is what
  // lets b reuse a's memory.
  PM.RegisterClient(1, 1024); // room for the pools
  Dir.WriteFile("a.dat", std::string(4 * 8192, '\xAB'));
  {
    auto a = OpenClient("a.dat", 16384);
    a->ReadPage(0);
    a->ReadPage(1);
  } // both 2-tile pages are pooled with their 0xAB bytes
  ASSERT_EQ(PM.PooledPageCount(), 2);
  Dir.WriteFile("b.dat", TestBytes(10000));
  auto b = OpenClient("b.dat", 16384);
  // b.dat holds only 10000 bytes, less than one 16384-byte page; the remaining 6384 bytes of the
  // recycled memory, previously 0xAB, must read as zeros.
  auto site = b->ReadPage(0); // reused page, short read
  EXPECT_EQ(SiteBytes(*site, 10000), TestBytes(10000));
  EXPECT_TRUE(AllZero(site->Memory() + 10000, 16384 - 10000));
  // A new page on recycled memory reads nothing, so all 16384 bytes must be zero-filled.
  auto fresh = b->NewPage(1); // reused page, nothing read
  EXPECT_TRUE(AllZero(fresh->Memory(), 16384));
  fresh->WriteInt8(0, 1);
  site->UnloadPage();
  fresh->UnloadPage();
  // The flush writes both pages in full: 32768 bytes, page 1 being a single 1 followed by zeros.
  b->Flush();
  std::string stored = Dir.ReadFile("b.dat");
  ASSERT_EQ(stored.size(), 32768u);
  EXPECT_EQ(stored.substr(0, 10000), TestBytes(10000));
  EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t *>(stored.data()) + 10000, 16384 - 10000));
  EXPECT_EQ(stored[16384], 1);
  EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t *>(stored.data()) + 16385, 16383));
}

TEST_F(PageManTest, ShortWriteRaisesAndThePageStaysModified) {
  Dir.WriteFile("t.dat", TestBytes(8192));
  TFaultyFileSystem faulty(FS);
  auto client = OpenClient("t.dat", 8192, false, &faulty);
  client->ReadPage(0)->WriteInt32(16, 77);
  // The next write the wrapper sees comes back short; the manager must treat that as a failure,
  // not as a partial success.
  faulty.ShortWriteAt = faulty.WriteCount + 1;
  try {
    client->Flush();
    FAIL() << "a short write was taken for success";
  } catch (const EVlmPageManager &e) {
    EXPECT_STREQ(e.what(), "Saving tile: Cannot write tile to storage");
  }
  // The failed page is still counted as modified, so the retry writes it; 77 is then stored low
  // byte first at offset 16.
  EXPECT_EQ(PM.ModifiedPageCount(client->StorageHdl()), 1);
  client->Flush();
  EXPECT_EQ(PM.ModifiedPageCount(client->StorageHdl()), 0);
  EXPECT_EQ(Dir.ReadFile("t.dat").substr(16, 4), std::string("\x4D\0\0\0", 4));
}

// A read that raises (a broken container chain under the file) gives back
// the page taken for it: after the client closes, every page the cache
// accounts for is in a pool again.
TEST_F(PageManTest, ARaisingReadGivesItsPageBack) {
  PM.RegisterClient(1, 1024);
  Dir.WriteFile("t.dat", TestBytes(2 * 8192));
  TFaultyFileSystem faulty(FS);
  {
    auto client = OpenClient("t.dat", 8192, false, &faulty);
    auto site = client->CreatePageSite();
    // Only the very next read raises, so the retry below reads normally.
    faulty.ThrowReadAt = faulty.ReadCount + 1;
    EXPECT_THROW(site->LoadPage(1), std::runtime_error);
    // After the failed load the site holds no page (-1).
    EXPECT_EQ(site->PageNo(), -1);
    site->LoadPage(1);
    // Byte 8192 of the file is the first byte of page 1.
    EXPECT_EQ(site->ReadInt8(0), static_cast<int8_t>(TestBytes(2 * 8192)[8192]));
    // A page move whose target read raises keeps no page pinned (tile 0
    // has not been read yet).
    faulty.ThrowReadAt = faulty.ReadCount + 1;
    EXPECT_THROW(site->MovePage(0), std::runtime_error);
    EXPECT_EQ(PM.PinnedPageCount(), 0);
  }
  EXPECT_EQ(PM.PinnedPageCount(), 0);
  // Every page still counted in the cache size is pooled, so neither failed read left a page
  // outside the pools.
  EXPECT_EQ(PM.CacheSize(), int64_t{PM.PooledPageCount()} * 8192);
}

// A page size the tile geometry cannot hold (a page running past the end of
// its storage page) never lets an accessor reach beyond the storage page.
TEST_F(PageManTest, PagesLargerThanTheirStoragePageStayInside) {
  Dir.WriteFile("t.dat", TestBytes(4 * 8192));
  std::vector<uint8_t> buffer(10240);
  struct TCase {
    int32_t PageSize, PageNo, Offset, Count;
  } cases[] = {{10240, 0, 0, 10240}, {10240, 1, 8000, 400}, {3000, 2, 2000, 500}, {3000, 2, 2999, 1}};
  for (const auto &c : cases) {
    auto client = OpenClient("t.dat", c.PageSize);
    auto site = client->ReadPage(c.PageNo);
    EXPECT_THROW(site->CopyTo(c.Offset, buffer.data(), 0, c.Count), EVlmEngine)
        << c.PageSize << " " << c.Offset;
    EXPECT_THROW(site->CopyFrom(buffer.data(), 0, c.Offset, c.Count), EVlmEngine)
        << c.PageSize << " " << c.Offset;
    // The site is released before Close so each case starts with no page held.
    site.reset();
    client->Close();
  }
}

TEST_F(PageManTest, FailedWriteLeavesTheRestModified) {
  Dir.WriteFile("t.dat", TestBytes(3 * 8192));
  TFaultyFileSystem faulty(FS);
  auto client = OpenClient("t.dat", 8192, false, &faulty);
  // Pages are modified in the order 2, 0, 1 to show that the flush does not follow that order.
  for (int32_t p : {2, 0, 1})
    client->ReadPage(p)->WriteInt8(0, 1);
  // The second write fails, so exactly one write gets through; its size and the count of 2 still
  // modified show page 0 went first and the failure stopped the flush.
  faulty.FailWriteAt = faulty.WriteCount + 2;
  EXPECT_THROW(client->Flush(), EVlmPageManager);
  EXPECT_EQ(faulty.WriteSizes, std::vector<int32_t>{8192}); // page 0 first, in tile order
  EXPECT_EQ(PM.ModifiedPageCount(client->StorageHdl()), 2);
  client->Flush();
  EXPECT_EQ(PM.ModifiedPageCount(client->StorageHdl()), 0);
}

TEST_F(PageManTest, NewPageSizeWritesPendingModificationsFirst) {
  Dir.WriteFile("t.dat", TestBytes(2 * 8192));
  auto client = OpenClient("t.dat", 8192);
  auto site = client->ReadPage(1);
  site->WriteInt32(4, 0x55667788);
  // Changing the page size of an open client first writes the pending change to the file; the new
  // 16384-byte page 0 then spans old pages 0 and 1, so old offset 4 of page 1 becomes 8192 + 4.
  client->SetPageSize(16384);
  EXPECT_EQ(Dir.ReadFile("t.dat").substr(8192 + 4, 4), std::string("\x88\x77\x66\x55", 4));
  site->LoadPage(0);
  EXPECT_EQ(site->ReadInt32(8192 + 4), 0x55667788);
}

TEST_F(PageManTest, PagesLeavingAStorageLeaveItsModifiedList) {
  std::string content = TestBytes(2 * 8192, 9);
  Dir.WriteFile("a.dat", content);
  Dir.WriteFile("b.dat", TestBytes(2 * 8192, 10));
  PM.RegisterClient(1, 1024); // room for the pools
  auto a = OpenClient("a.dat", 8192);
  auto b = OpenClient("b.dat", 8192);
  a->ReadPage(0)->WriteInt32(0, 1);
  a->ReadPage(1)->WriteInt32(0, 1);
  // Shrinking the page count drops page 1 together with its pending modification; Invalidate then
  // drops page 0 the same way, and both pages go to the pool.
  a->SetPageCount(1); // drops page 1
  EXPECT_EQ(PM.ModifiedPageCount(a->StorageHdl()), 1);
  a->Invalidate(); // drops page 0
  EXPECT_EQ(PM.ModifiedPageCount(a->StorageHdl()), 0);
  EXPECT_EQ(PM.PooledPageCount(), 2);
  // b reuses the pooled pages; a must not write them into its file.
  b->ReadPage(0)->WriteInt32(0, 2);
  b->ReadPage(1)->WriteInt32(0, 2);
  // Restoring the count reads the original pages again, so the flushed a.dat must equal its first
  // contents.
  a->SetPageCount(2);
  a->Flush();
  EXPECT_EQ(Dir.ReadFile("a.dat"), content);
}

TEST_F(PageManTest, AccessorsStayInsideThePage) {
  Dir.WriteFile("t.dat", TestBytes(8192));
  auto client = OpenClient("t.dat", 512);
  auto site = client->ReadPage(3);
  uint8_t buffer[600];
  // As a length, -1 in 16 bits reads as 65535, far past the 512-byte page.
  site->WriteInt16(0, -1);    // a stored length of 65535
  // 100 UTF-16 units are 200 bytes after a 2-byte length at 400, ending at 602.
  site->WriteInt16(400, 100); // 100 UTF-16 units need 200 bytes
  struct TCase {
    const char *Name;
    std::function<void()> Access;
  } cases[] = {
      {"int32 across the end", [&] { site->ReadInt32(510); }},
      {"negative offset", [&] { site->ReadInt8(-1); }},
      {"write at the end", [&] { site->WriteInt16(511, 1); }},
      {"stored ansi length", [&] { site->ReadWPAnsiString(0); }},
      {"stored wide length", [&] { site->ReadWPWideString(400); }},
      {"copy out", [&] { site->CopyTo(100, buffer, 0, 500); }},
      {"copy within", [&] { site->Copy(0, 100, 500); }},
      {"address", [&] { site->GetAddress(512); }},
      {"string too long", [&] { site->WriteWPAnsiString(501, "0123456789"); }},
  };
  // Cases: 510 + 4 = 514, 511 + 2 = 513, 100 + 500 = 600, a 500-byte move from 0 to 100 ends at
  // 600, address 512 is one past the end, and a 10-byte string at 501 needs 501 + 2 + 10 = 513.
  for (auto &c : cases) {
    try {
      c.Access();
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const EVlmEngine &e) {
      // Reads and writes alike report vecReadError, and the message names the storage file.
      EXPECT_EQ(e.Code(), vecReadError) << c.Name;
      EXPECT_NE(std::string(e.what()).find("t.dat"), std::string::npos) << c.Name;
    }
  }
  int32_t offset = 10;
  // The advancing writer moves the offset past the 2-byte length and 5 UTF-16 units (10 bytes): 10
  // to 22.
  site->WriteWPWideStringAdv(u"Kémia", offset);
  EXPECT_EQ(offset, 10 + 2 + 10);
  EXPECT_EQ(site->ReadWPWideString(10), u"Kémia");
  // Offset 500 is the last place this 10-byte string fits: 500 + 2 + 10 = 512.
  site->WriteWPAnsiString(500, "0123456789");
  EXPECT_EQ(site->ReadWPAnsiString(500), "0123456789");
}

TEST_F(PageManTest, MovePageCopiesTheWholePage) {
  std::string content = TestBytes(8192, 12);
  Dir.WriteFile("t.dat", content);
  // An 8192-byte file in 4096-byte pages has 2 pages; moving page 1 to 4 grows the count to 6,
  // because page 4 lands in tile 2 together with page 5.
  auto client = OpenClient("t.dat", 4096);
  auto site = client->ReadPage(1);
  site->MovePage(4);
  EXPECT_EQ(site->PageNo(), 4);
  EXPECT_EQ(client->PageCount(), 6); // pages 4 and 5 share the new tile
  client->Flush();
  EXPECT_EQ(Dir.ReadFile("t.dat").substr(4 * 4096, 4096), content.substr(4096, 4096));
}

// An XOR cipher that remembers whether it was ever handed page memory.
class TXorEncryption : public TVlmEncryption {
public:
  // Records the address of every buffer handed to EncryptBlock, so a test can check that the
  // pinned page's own memory was never encrypted in place.
  explicit TXorEncryption(uint8_t AKey) : Key(AKey) {}
  void EncryptBlock(void *Data, int32_t Size) override {
    Encrypted.push_back(static_cast<uint8_t *>(Data));
    Xor(Data, Size);
  }
  // XOR is its own inverse, so decryption repeats encryption.
  void DecryptBlock(void *Data, int32_t Size) override { Xor(Data, Size); }
  void Xor(void *Data, int32_t Size) {
    for (int32_t i = 0; i < Size; ++i)
      static_cast<uint8_t *>(Data)[i] ^= Key;
  }
  uint8_t Key;
  std::vector<uint8_t *> Encrypted;
};

// Makes XOR encryptions with its key and keeps a non-owning pointer to the last one made;
// IsCorrectEncryption accepts an encryption only if its key matches.
class TXorCryptor : public TLxCryptor {
public:
  explicit TXorCryptor(uint8_t AKey) : Key(AKey) {}
  std::unique_ptr<TVlmEncryption> CreateEncryption() override {
    auto e = std::make_unique<TXorEncryption>(Key);
    Last = e.get();
    return e;
  }
  bool IsCorrectEncryption(const TVlmEncryption &E) override {
    return static_cast<const TXorEncryption &>(E).Key == Key;
  }
  uint8_t Key;
  TXorEncryption *Last = nullptr;
};

TEST_F(PageManTest, EncryptedFlushLeavesPinnedPagesPlain) {
  Dir.WriteFile("t.dat", std::string(16384, '\x5A')); // 0x0F under the key
  TXorCryptor cryptor(0x55);
  TVlmClientStorage client(PM, FS, 1, &cryptor);
  client.SetName("t.dat");
  // No page size is set; the checks below rely on page 1 starting at file byte 8192.
  client.Open(false, false);
  auto site = client.ReadPage(1);
  EXPECT_EQ(site->ReadInt8(0), 0x0F);
  site->WriteInt8(0, 0x11);
  client.Flush();
  // One flush of one modified page produces exactly one encryption call, and the buffer it got
  // lies outside the pinned page's 8192 bytes, so the pinned page still reads plain 0x11.
  ASSERT_EQ(cryptor.Last->Encrypted.size(), 1u);
  uint8_t *page = site->Memory();
  EXPECT_TRUE(cryptor.Last->Encrypted[0] < page || cryptor.Last->Encrypted[0] >= page + 8192);
  EXPECT_EQ(site->ReadInt8(0), 0x11);
  EXPECT_EQ(Dir.ReadFile("t.dat")[8192], static_cast<char>(0x11 ^ 0x55));
  TXorCryptor other(0x66);
  // The storage is already open with key 0x55; opening it again with another key or with no
  // cryptor is refused as access denied.
  TVlmClientStorage wrong(PM, FS, 2, &other), plain(PM, FS, 3);
  wrong.SetName("t.dat");
  plain.SetName("t.dat");
  EXPECT_THROW(wrong.Open(false, false), EVlmPMStorageAccessDenied);
  EXPECT_THROW(plain.Open(false, false), EVlmPMStorageAccessDenied);
}

TEST_F(PageManTest, FileSystemRegistryCountsReferences) {
  auto base = std::make_unique<TLxOSFileSystem>();
  base->SetBaseDirectory("/data/lexicon");
  TLxFileSystem *raw = base.get();
  std::unique_ptr<TLxFileSystem> fs = std::move(base);
  // On success the manager takes ownership and empties fs; a name already registered, even one
  // differing only in case, is refused and leaves second with the caller.
  ASSERT_TRUE(PM.AddFileSystem("C:/Data/Tobrask.vlmd", fs));
  EXPECT_EQ(fs, nullptr);
  std::unique_ptr<TLxFileSystem> second = std::make_unique<TLxOSFileSystem>();
  EXPECT_FALSE(PM.AddFileSystem("c:/data/TOBRASK.vlmd", second));
  EXPECT_NE(second, nullptr);
  // Registration holds no reference itself: the lookups at these three calls take three
  // references, and the three releases give them back, the last one freeing the file system.
  EXPECT_EQ(PM.GetFileSystem("c:/data/tobrask.VLMD"), raw);
  EXPECT_EQ(PM.GetFileSystem("C:/Data/Tobrask.vlmd"), raw);
  PM.ReleaseFileSystem(raw);
  EXPECT_EQ(PM.GetFileSystem("C:/Data/Tobrask.vlmd"), raw);
  PM.ReleaseFileSystem(raw);
  PM.ReleaseFileSystem(raw); // the last reference frees it
  EXPECT_EQ(PM.GetFileSystem("C:/Data/Tobrask.vlmd"), nullptr);
  try {
    PM.ReleaseFileSystem(second.get());
    FAIL() << "an unknown file system was released";
  } catch (const EVlmPageManager &e) {
    EXPECT_STREQ(e.what(), "Releasing file system: File system \"\" not fond");
  }
}

TEST(PageManSingletonTest, CreatedOnFirstUseAndShutDownExplicitly) {
  TVlmPageManager &first = VlmPageManager();
  EXPECT_EQ(&first, &VlmPageManager());
  // The size passed is in kilobytes: 40960 becomes 40960 * 1024 bytes.
  first.RegisterClient(1, 40960);
  EXPECT_EQ(first.CacheLimit(), 40960 * 1024);
  VlmShutdownPageManager();
  // After shutdown the next call creates a fresh manager, whose limit is back to 0; the final
  // shutdown releases that instance too.
  EXPECT_EQ(VlmPageManager().CacheLimit(), 0);
  VlmShutdownPageManager();
}

} // namespace
