// vlmtool subcommands on single-file containers: new, ls, cat, put, rm,
// mkdir, export, compress (check is in CheckCommand.cpp). Errors of the
// engine reach main(), which prints them to standard error with a non-zero
// status.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "VlmToolCommands.h"
#include "engine/storage/lxCompoundFile.h"
#include "platform/PosixFile.h"

namespace {

int Usage(const char *Text) {
  std::fprintf(stderr, "usage: vlmtool %s\n", Text);
  return 2;
}

// Reports a failed engine call using the container's last error code, which
// TLxFileSystem::GetErrorMessage turns into text, prefixed by What (here always the virtual name).
// It returns exit status 1. It must run before any other call on Cf can replace that code.
int Failed(TLxCompoundFileIntf &Cf, const std::string &What) {
  int32_t code = Cf.GetLastError();
  std::fprintf(stderr, "vlmtool: %s: %s\n", What.c_str(), TLxFileSystem::GetErrorMessage(code).c_str());
  return 1;
}

// The read-only flag is set before Open so the container opens in the requested mode. ls, cat and
// export pass true; the commands that change the container pass false.
void OpenContainer(TLxCompoundFileIntf &Cf, bool ReadOnly) {
  Cf.SetReadOnly(ReadOnly);
  Cf.Open();
}

// Joins tile numbers with single spaces, e.g. {4, 9, 12} gives "4 9 12". An empty chain prints as
// "-" so the field is never blank.
std::string ChainText(const std::vector<int32_t> &Chain) {
  std::string s;
  for (int32_t t : Chain)
    s += (s.empty() ? "" : " ") + std::to_string(t);
  return s.empty() ? "-" : s;
}

int RunNew(const std::vector<std::string> &Args) {
  if (Args.size() != 1)
    return Usage("new FILE");
  TLxCompoundFileIntf cf(Args[0]);
  cf.NewFile();
  return 0;
}

// "--chains" may stand anywhere among the arguments. What remains must be FILE and at most one
// DIR, so "ls a.vlmd --chains sub" lists sub with its chains.
int RunLs(const std::vector<std::string> &Args) {
  std::vector<std::string> rest;
  bool chains = false;
  for (const auto &a : Args)
    if (a == "--chains")
      chains = true;
    else
      rest.push_back(a);
  if (rest.empty() || rest.size() > 2)
    return Usage("ls FILE [DIR] [--chains]");
  TLxCompoundFileIntf cf(rest[0]);
  OpenContainer(cf, true);
  // An empty DIR lists the top level. JoinPath combines DIR with "*" to make the search mask, and
  // with each found name to make the full path passed to GetFirstPageNo and GetChain.
  const std::string dir = rest.size() > 1 ? rest[1] : std::string();
  std::printf("%-40s %12s %8s %s\n", "name", "size", "start", "kind");
  TLxFindFileRec rec;
  for (bool ok = cf.FindFirstFile(cf.JoinPath(dir, "*"), lfaAnyFile, rec); ok; ok = cf.FindNextFile(rec)) {
    std::string path = cf.JoinPath(dir, rec.Name);
    const bool isDir = (rec.Attr & lfaDirectory) != 0;
    std::printf("%-40s %12lld %8d %s\n", rec.Name.c_str(), static_cast<long long>(rec.Size),
                cf.GetFirstPageNo(path), isDir ? "dir" : "file");
    if (chains)
      std::printf("  tiles: %s\n", ChainText(cf.GetChain(path)).c_str());
  }
  if (chains) {
    std::printf("tile count: %d\n", cf.PageCount());
    // After the total from PageCount, the chain fetched for an empty name is printed as the free
    // list.
    std::printf("free list: %s\n", ChainText(cf.GetChain("")).c_str());
  }
  cf.Close();
  return 0;
}

int RunCat(const std::vector<std::string> &Args) {
  if (Args.size() != 2)
    return Usage("cat FILE NAME");
  TLxCompoundFileIntf cf(Args[0]);
  OpenContainer(cf, true);
  int32_t h = cf.OpenFile(Args[1], lfmOpenRead);
  // A negative handle means OpenFile failed; the container's last error then explains why.
  if (h < 0)
    return Failed(cf, Args[1]);
  // Copies in 64 KiB pieces up to the size read once before the loop. A read returning zero or
  // less ends with an engine error instead of looping forever. A short write to standard output
  // returns 1 with no message.
  std::vector<char> buf(65536);
  const int64_t size = cf.GetFileSize(h);
  for (int64_t pos = 0; pos < size;) {
    int32_t n = cf.FileRead(h, pos, buf.data(), static_cast<int32_t>(buf.size()));
    if (n <= 0)
      return Failed(cf, Args[1]);
    if (std::fwrite(buf.data(), 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n))
      return 1;
    pos += n;
  }
  cf.CloseFile(h);
  cf.Close();
  return 0;
}

int RunPut(const std::vector<std::string> &Args) {
  if (Args.size() != 3)
    return Usage("put FILE NAME SOURCE");
  // The source is opened before the container, so a missing source never opens or changes the
  // container.
  auto src = TPosixFile::Open(Args[2], TPosixAccess::paRead, false, false);
  if (!src) {
    std::fprintf(stderr, "vlmtool: cannot open %s\n", Args[2].c_str());
    return 1;
  }
  TLxCompoundFileIntf cf(Args[0]);
  OpenContainer(cf, false);
  int32_t h = cf.CreateFile(Args[1]);
  if (h < 0)
    return Failed(cf, Args[1]);
  std::vector<char> buf(65536);
  // Reads the source at increasing offsets until a read returns 0. Each piece goes to the same
  // offset in the virtual file, and a write that returns fewer bytes than were read counts as
  // failure.
  for (int64_t pos = 0;;) {
    int64_t n = src->Read(pos, buf.data(), static_cast<int64_t>(buf.size()));
    if (n < 0) {
      std::fprintf(stderr, "vlmtool: cannot read %s\n", Args[2].c_str());
      return 1;
    }
    if (n == 0)
      break;
    // n is at most 65536, the buffer size, so the cast to int32_t keeps its value.
    if (cf.FileWrite(h, pos, buf.data(), static_cast<int32_t>(n)) != n)
      return Failed(cf, Args[1]);
    pos += n;
  }
  cf.CloseFile(h);
  cf.Close();
  return 0;
}

int RunRm(const std::vector<std::string> &Args) {
  if (Args.size() != 2)
    return Usage("rm FILE NAME");
  TLxCompoundFileIntf cf(Args[0]);
  OpenContainer(cf, false);
  // One NAME serves both kinds: a directory goes to RemoveDir and anything else to DeleteFile.
  bool ok = cf.DirectoryExists(Args[1]) ? cf.RemoveDir(Args[1]) : cf.DeleteFile(Args[1]);
  if (!ok)
    return Failed(cf, Args[1]);
  cf.Close();
  return 0;
}

int RunMkdir(const std::vector<std::string> &Args) {
  if (Args.size() != 2)
    return Usage("mkdir FILE DIR");
  TLxCompoundFileIntf cf(Args[0]);
  OpenContainer(cf, false);
  if (!cf.CreateDir(Args[1]))
    return Failed(cf, Args[1]);
  cf.Close();
  return 0;
}

int RunExport(const std::vector<std::string> &Args) {
  if (Args.size() != 3)
    return Usage("export FILE MASK DIR");
  TLxCompoundFileIntf cf(Args[0]);
  OpenContainer(cf, true);
  cf.ExportFiles(Args[1], Args[2]);
  cf.Close();
  return 0;
}

int RunCompress(const std::vector<std::string> &Args) {
  if (Args.size() != 1)
    return Usage("compress FILE");
  TLxCompoundFileIntf cf(Args[0]);
  OpenContainer(cf, false);
  // PageCount is read before and after Compress, so the output shows how many tiles compaction
  // removed, e.g. "120 tiles before, 95 after".
  const int32_t before = cf.PageCount();
  cf.Compress();
  std::printf("%d tiles before, %d after\n", before, cf.PageCount());
  cf.Close();
  return 0;
}

// Each registration object appends its command to VlmToolCommands() during static initialisation,
// before main() looks commands up. Within this file they are added in the order written here.
const TVlmToolRegistration kNew({"new", "new FILE", "create an empty container", RunNew});
const TVlmToolRegistration kLs({"ls", "ls FILE [DIR] [--chains]",
                                "list a container directory (and tile chains)", RunLs});
const TVlmToolRegistration kCat({"cat", "cat FILE NAME", "write a virtual file to standard output", RunCat});
const TVlmToolRegistration kPut({"put", "put FILE NAME SOURCE", "copy an ordinary file into a container",
                                 RunPut});
const TVlmToolRegistration kRm({"rm", "rm FILE NAME", "delete a virtual file or an empty directory", RunRm});
const TVlmToolRegistration kMkdir({"mkdir", "mkdir FILE DIR", "create a directory in a container", RunMkdir});
const TVlmToolRegistration kExport({"export", "export FILE MASK DIR",
                                    "export matching virtual files into DIR", RunExport});
const TVlmToolRegistration kCompress({"compress", "compress FILE", "compact a container (keeps FILE.bak)",
                                      RunCompress});

} // namespace
