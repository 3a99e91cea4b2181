/*
 * Tests the POSIX error layer and file helpers. Errno values map to engine error numbers, and the
 * last error is kept per thread. Its message keeps the OS text only while the code came from an
 * errno. File names match patterns with * and ?, and time_t values pack into a DOS date and time
 * word with a floor at 1980.
 */
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/PosixError.h"
#include "platform/PosixFile.h"

TEST(PosixError, ErrnoMapsToEngineNumbers) {
  struct TCase {
    int Errno;
    int32_t Code;
  } cases[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5},   {EPERM, 5},    {EROFS, 5},    {EISDIR, 5},
      {EBADF, 6},  {EAGAIN, 33}, {EEXIST, 183}, {ENOSPC, 112}, {EDQUOT, 112}, {ENOTEMPTY, 145},
      {EMFILE, 4}, {EINVAL, 87}, {EXDEV, 17},   {EIO, 31},     {0, 0},
  };
  // Several errno values share one engine number (EACCES, EPERM, EROFS and EISDIR all give 5), and
  // errno 0 maps to 0.
  for (const auto &c : cases)
    EXPECT_EQ(PosixMapErrno(c.Errno), c.Code) << "errno " << c.Errno;
}

TEST(PosixError, MessageKeepsTheOsTextOfTheLastError) {
  PosixSetLastErrorFromErrno(ENOSPC);
  EXPECT_EQ(PosixGetLastError(), 112);
  EXPECT_EQ(PosixErrorMessage(112), std::string(strerror(ENOSPC)));
  // Another code, or a code set without an errno, gets the standard text.
  EXPECT_EQ(PosixErrorMessage(32), "The file is in use by another process or handle.");
  // Setting the code directly drops the remembered errno, so the same 112 now yields the standard
  // text instead of strerror's.
  PosixSetLastError(112);
  EXPECT_EQ(PosixErrorMessage(112), "There is not enough space on the disk.");
  EXPECT_EQ(PosixErrorMessage(4711), "Error 4711");
}

TEST(PosixError, LastErrorIsPerThread) {
  PosixSetLastError(5);
  int32_t seen = -1;
  // A fresh thread starts with last error 0; join finishes before seen is checked, so the read is
  // complete.
  std::thread([&] { seen = PosixGetLastError(); }).join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(PosixGetLastError(), 5);
}

TEST(PosixFile, NamePatterns) {
  struct TCase {
    const char *Name;
    const char *Pattern;
    bool Match;
  } cases[] = {
      {"a.txt", "*", true},       {"a.txt", "*.*", true},        {"noext", "*.*", true},
      {"a.txt", "*.txt", true},   {"a.txt", "*.dat", false},     {"a.txt", "?.txt", true},
      {"ab.txt", "?.txt", false}, {"ab.txt", "a*t", true},       {"abc", "a*b*c", true},
      {"abc", "a*c*b", false},    {"ABC.txt", "abc.txt", false}, {"", "*", true},
      {"x", "", false},           {"a.b.c", "*.c", true},        {"aaa", "*a", true},
  };
  // Matching is case-sensitive, '*.*' also matches a name without a dot, and an empty pattern does
  // not match "x".
  for (const auto &c : cases)
    EXPECT_EQ(PosixMatchesPattern(c.Name, c.Pattern), c.Match) << c.Name << " ~ " << c.Pattern;
}

TEST(PosixFile, DosDateTimePacksLocalTime) {
  struct tm t {};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2; // March
  t.tm_mday = 15;
  t.tm_hour = 13;
  t.tm_min = 45;
  t.tm_sec = 31;
  t.tm_isdst = -1;
  uint32_t packed = PosixDosDateTime(mktime(&t));
  // High word: 2024-1980=44 at bit 9, month 3 at bit 5, day 15. Low word: hour 13 at bit 11,
  // minute 45 at bit 5, and 31 seconds halved down to 15.
  EXPECT_EQ(packed >> 16, (44u << 9) | (3u << 5) | 15u);
  EXPECT_EQ(packed & 0xFFFF, (13u << 11) | (45u << 5) | 15u);
  // Any time before 1980 packs as year offset 0, month 1, day 1 with a zero time word.
  EXPECT_EQ(PosixDosDateTime(0), ((1u << 5) | 1u) << 16); // before 1980
}
