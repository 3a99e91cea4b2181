// vlm_fs_helper: a second process for the file-system lock tests.
//
//   vlm_fs_helper PATH MODE [START END] [hold]
//
// Opens PATH through the OS file system with the open-mode word MODE
// (decimal or 0x...), optionally locks [START, END), and prints one line:
//   "ok"                  everything was granted
//   "open-failed CODE"    the open failed with last error CODE
//   "lock-refused CODE"   the lock was refused (or failed) with CODE
// With "hold" and "ok" it then keeps the file and its lock until its
// standard input reaches the end (or it is killed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/storage/lxFileSystem.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vlm_fs_helper PATH MODE [START END] [hold]\n");
    return 2;
  }
  bool hold = std::strcmp(argv[argc - 1], "hold") == 0;
  int args = hold ? argc - 1 : argc;
  TLxOSFileSystem fs;
  int32_t handle = fs.OpenFile(argv[1], static_cast<int32_t>(std::strtol(argv[2], nullptr, 0)));
  if (handle < 0) {
    std::printf("open-failed %d\n", fs.GetLastError());
    return 1;
  }
  if (args >= 5) {
    int64_t start = std::strtoll(argv[3], nullptr, 0);
    int64_t end = std::strtoll(argv[4], nullptr, 0);
    if (fs.LockFile(handle, start, end, true) != 1) {
      std::printf("lock-refused %d\n", fs.GetLastError());
      return 1;
    }
  }
  std::printf("ok\n");
  std::fflush(stdout);
  if (hold) {
    char buf[64];
    while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
    }
  }
  fs.CloseFile(handle);
  return 0;
}
