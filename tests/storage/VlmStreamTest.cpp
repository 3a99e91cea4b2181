/*
 * Checks TLxFileSystemVlmStream against a fresh temporary directory: the numeric results and Error
 * codes of opening, reading, writing, cutting and erasing. It also checks that a failed transfer
 * closes the handle and the next call reopens the file, and that blocks flagged for encryption
 * pass through the cipher only on their way to disk. Nested Lock calls and range locks are tested
 * against a second stream on the same file. TFaultyFileSystem wraps the OS file system to inject
 * short or failing transfers.
 */
#include <string>

#include <gtest/gtest.h>

#include "FaultyFileSystem.h"
#include "TestDir.h"
#include "engine/storage/VlmStream.h"
#include "engine/storage/lxFileSystem.h"

namespace {

// Adds a constant to every byte: enough to see that bytes on disk differ.
class TAddCipher : public IVlmStreamCipher {
public:
  // Encrypt and Decrypt shift by opposite amounts, so decrypting undoes encrypting. The unsigned
  // char cast wraps each byte modulo 256.
  void Encrypt(void *Data, int32_t Count) override { Shift(Data, Count, 7); }
  void Decrypt(void *Data, int32_t Count) override { Shift(Data, Count, -7); }

private:
  static void Shift(void *Data, int32_t Count, int By) {
    auto *p = static_cast<unsigned char *>(Data);
    for (int32_t i = 0; i < Count; ++i)
      p[i] = static_cast<unsigned char>(p[i] + By);
  }
};

class VlmStream : public ::testing::Test {
protected:
  // Relative names such as "log" resolve inside each test's own fresh directory.
  VlmStream() { FS.SetBaseDirectory(Dir.Path()); }
  TTestDir Dir;
  TLxOSFileSystem FS;
};

} // namespace

TEST_F(VlmStream, ResetRewriteAndTransfers) {
  TLxFileSystemVlmStream s(FS);
  // A failing call returns its Error code negated: -1 goes with Error 1, and -3 with Error 3.
  EXPECT_EQ(s.Reset("missing", 0x42), -1);
  EXPECT_EQ(s.Error(), 1);
  EXPECT_EQ(s.Rewrite("nodir/x", 0x42, 0), -3);
  EXPECT_EQ(s.Error(), 3);

  ASSERT_EQ(s.Rewrite("log", 0x12, 0), 0);
  EXPECT_EQ(s.WriteNBytes(0, 4, "abcd", false), 0);
  // TestNBytes writes here as well, so the file now holds "abcdef". That is why the size is 6 and
  // the read from offset 2 gives "cdef".
  EXPECT_EQ(s.TestNBytes(4, 2, "ef"), 0);
  EXPECT_EQ(s.Size(), 6);
  char buf[8] = {};
  EXPECT_EQ(s.ReadNBytes(2, 4, buf, false), 0);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  // A short read fails with 2 and closes the handle...
  EXPECT_EQ(s.ReadNBytes(4, 4, buf, false), -2);
  EXPECT_EQ(s.Error(), 2);
  EXPECT_EQ(s.Handle(), -1);
  // ...and the next operation reopens the file.
  EXPECT_EQ(s.ReadNBytes(0, 1, buf, false), 0);
  EXPECT_EQ(s.Error(), 0);
  EXPECT_GE(s.Handle(), 0);

  // Cut(3) keeps "abc".
  EXPECT_EQ(s.Cut(3), 0);
  EXPECT_EQ(s.Size(), 3);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(s.Handle(), -1);
  EXPECT_EQ(s.Size(), 3); // reopened
  EXPECT_EQ(s.Erase(), 0);
  EXPECT_FALSE(FS.FileExists("log"));
  // The file is already gone, so a second Erase fails with -3.
  EXPECT_EQ(s.Erase(), -3);
  EXPECT_EQ(s.Size(), -1); // cannot be opened any more
}

TEST_F(VlmStream, WriteFailuresAndLockViolations) {
  TFaultyFileSystem faulty(FS);
  TLxFileSystemVlmStream s(faulty);
  ASSERT_EQ(s.Rewrite("log", 0x12, 0), 0);
  // ShortWriteAt = 1 makes the first write transfer fewer bytes than asked. The stream answers -3
  // and drops its handle.
  faulty.ShortWriteAt = 1;
  EXPECT_EQ(s.WriteNBytes(0, 8, "12345678", false), -3);
  EXPECT_EQ(s.Handle(), -1);
  // This fails the first read after those already counted. The file system's error 33 reaches the
  // caller as result -9 and Error 9.
  faulty.FailReadAt = faulty.ReadCount + 1;
  faulty.FailError = 33;
  char c;
  EXPECT_EQ(s.ReadNBytes(0, 1, &c, false), -9);
  EXPECT_EQ(s.Error(), 9);
}

TEST_F(VlmStream, EncryptedBlocksAreStoredEncrypted) {
  TAddCipher cipher;
  TLxFileSystemVlmStream s(FS);
  s.SetEncryption(&cipher);
  ASSERT_EQ(s.Rewrite("enc", 0x12, 0), 0);
  char plain[] = "secret";
  // The last argument selects encryption per block. These six bytes go through the cipher, while
  // the "raw" block at offset 6 is written as it is.
  EXPECT_EQ(s.WriteNBytes(0, 6, plain, true), 0);
  EXPECT_STREQ(plain, "secret"); // the caller's bytes are untouched
  EXPECT_EQ(s.WriteNBytes(6, 3, "raw", false), 0);
  char buf[10] = {};
  // Reading with the flag set decrypts again, giving back the plain text.
  EXPECT_EQ(s.ReadNBytes(0, 6, buf, true), 0);
  EXPECT_EQ(std::string(buf, 6), "secret");
  s.Close();
  // Raw bytes read after Close: the encrypted block differs from "secret", and the unflagged tail
  // is stored unchanged.
  std::string disk = Dir.ReadFile("enc");
  EXPECT_NE(disk.substr(0, 6), "secret");
  EXPECT_EQ(disk.substr(6), "raw");
}

TEST_F(VlmStream, NestedLocksLockOnce) {
  Dir.WriteFile("f", "x");
  TLxFileSystemVlmStream s(FS);
  ASSERT_EQ(s.Reset("f", 0x42), 0);
  TLxFileSystemStream other("f", FS, 0x42);
  // Both calls return 1, but only the first takes the file lock; the second only raises the count.
  // other observes the lock through IsRangeLocked(0, 1).
  EXPECT_EQ(s.Lock(), 1);
  EXPECT_EQ(s.Lock(), 1);
  EXPECT_EQ(s.LockCount(), 2);
  EXPECT_TRUE(other.IsRangeLocked(0, 1));
  s.Unlock();
  EXPECT_TRUE(other.IsRangeLocked(0, 1)); // the first Unlock keeps the lock
  s.Unlock();
  EXPECT_FALSE(other.IsRangeLocked(0, 1));
  s.Unlock(); // an Unlock too many changes nothing
  EXPECT_EQ(s.LockCount(), 0);
}

TEST_F(VlmStream, AFailedLockIsNotCounted) {
  Dir.WriteFile("f", "x");
  TLxFileSystemVlmStream s(FS);
  ASSERT_EQ(s.Reset("f", 0x42), 0);
  // Limits Lock's retries, so the Lock refused below returns -9 instead of waiting on other's
  // lock.
  s.SetLockRetry(3, 1);
  TLxFileSystemStream other("f", FS, 0x42);
  ASSERT_TRUE(other.LockRange(0, 1, true));
  EXPECT_EQ(s.Lock(), -9);
  EXPECT_EQ(s.Error(), 9);
  EXPECT_EQ(s.LockCount(), 0);
  other.UnlockRange(0, 1, true);
  // The next Lock really locks instead of only counting.
  EXPECT_EQ(s.Lock(), 1);
  // other cannot take byte 0 while s holds its lock.
  EXPECT_FALSE(other.LockRange(0, 1, true));
  s.Unlock();
  EXPECT_TRUE(other.LockRange(0, 1, true));
  other.UnlockRange(0, 1, true);
}

TEST_F(VlmStream, RangeLocks) {
  Dir.WriteFile("f", "x");
  TLxFileSystemVlmStream a(FS), b(FS);
  ASSERT_EQ(a.Reset("f", 0x42), 0);
  ASSERT_EQ(b.Reset("f", 0x42), 0);
  EXPECT_FALSE(b.IsRangeLocked(10, 5));
  EXPECT_TRUE(a.LockRange(10, 5, true));
  // The range starting at 10 with length 5 covers bytes 10 to 14, so byte 14 is its last.
  EXPECT_TRUE(b.IsRangeLocked(14, 1));
  // Byte 12 lies inside a's range, so b is refused.
  EXPECT_FALSE(b.LockRange(12, 1, true));
  a.UnlockRange(10, 5, true);
  // Once a has unlocked, the same byte locks for b.
  EXPECT_TRUE(b.LockRange(12, 1, true));
}
