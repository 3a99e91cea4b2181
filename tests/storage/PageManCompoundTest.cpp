// The page manager over a single-file container: the container registered
// with the page manager, pages of two geometries written, flushed, and read
// back through a fresh container object.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxCompoundFile.h"
#include "storage/TestDir.h"

namespace {

TEST(PageManCompoundTest, PagesRoundTripThroughAContainer) {
  TTestDir dir;
  std::string path = dir / "Tobrask.vlmd";
  {
    TLxCompoundFileIntf creator(path);
    creator.NewFile();
  }
  TVlmPageManager pm;
  pm.RegisterClient(1, 1024);
  auto owned = std::make_unique<TLxCompoundFileIntf>(path);
  owned->Open();
  std::unique_ptr<TLxFileSystem> fs = std::move(owned);
  ASSERT_TRUE(pm.AddFileSystem(path, fs));
  TLxFileSystem *container = pm.GetFileSystem(path);
  ASSERT_NE(container, nullptr);
  {
    TVlmClientStorage table(pm, *container, 1);
    table.SetName("Tobrask.vlmt");
    table.SetPageSize(16384);
    table.NewStorage();
    // Written back to front: the container file must still grow in order.
    table.NewPage(1)->WriteWPAnsiString(100, "Than Károly");
    table.NewPage(0)->WriteInt32(0, 0x0BADF00D);
    table.Flush();
    TVlmClientStorage index(pm, *container, 1);
    index.SetName("Tobrask.idx");
    index.SetPageSize(512);
    index.NewStorage();
    for (int32_t p = 0; p < 20; ++p)
      index.NewPage(p)->WriteInt32(0, p * 7);
    index.Flush();
  }
  EXPECT_EQ(pm.StorageCount(), 0);
  pm.ReleaseFileSystem(container); // closes the container

  TLxCompoundFileIntf reader(path);
  reader.Open();
  TVlmClientStorage table(pm, reader, 2);
  table.SetName("Tobrask.vlmt");
  table.SetPageSize(16384);
  table.Open(true, false);
  EXPECT_EQ(table.PageCount(), 2);
  EXPECT_EQ(table.ReadPage(0)->ReadInt32(0), 0x0BADF00D);
  EXPECT_EQ(table.ReadPage(1)->ReadWPAnsiString(100), "Than Károly");
  TVlmClientStorage index(pm, reader, 2);
  index.SetName("Tobrask.idx");
  index.SetPageSize(512);
  index.Open(true, false);
  EXPECT_EQ(index.PageCount(), 32); // two whole tiles
  for (int32_t p = 0; p < 20; ++p)
    EXPECT_EQ(index.ReadPage(p)->ReadInt32(0), p * 7) << p;
  table.Close();
  index.Close();
  reader.Close();
}

} // namespace
