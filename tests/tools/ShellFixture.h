// Fixtures of the vlmsql tests: a directory database with a small table of
// every printed kind of value, a copy of the lexicon image, a session with a
// table handle on a table, and the built vlmsql run as a process.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "LexiconImage.h"
#include "engine/foundation/VlmCollation.h"
#include "engine/foundation/VlmDateTime.h"
#include "engine/session/VlmFlatInterface.h"
#include "engine/session/VlmSession.h"
#include "engine/session/VlmTableHandles.h"
#include "engine/storage/VlmPageMan.h"
#include "engine/storage/lxFileSystem.h"
#include "engine/tables/VlmTableFileSet.h"
#include "storage/ChildProcess.h"
#include "storage/TestDir.h"

// "Proba": one column of every kind the printer treats apart, five rows:
//   1  plain values of every column
//   2  a text with a comma, quotes and a line break; a negative number;
//      false; NULL elsewhere
//   3  an empty (not NULL) text, NULL elsewhere
//   4  NULL everywhere
//   5  Hungarian letters (stored in Windows-1250), a memo with a CR LF
inline void MakeSampleTable(const std::string &Dir) {
  const std::string coll = "Hungarian_ci_as";
  TVlmTableDefs defs;
  defs.CollationName = coll;
  auto &c = defs.ColumnDefs;
  c.Add("NEV", TVlmDataType::GetStringType(ctString, true, 40, coll, 6), 0);
  c.Add("N", TVlmDataType::GetDataType(ctInt16, true, 6), 0);
  c.Add("F", TVlmDataType::GetFloatType(ctFloat, true, 2, 6), 0);
  c.Add("OK", TVlmDataType::GetDataType(ctBoolean, true, 6), 0);
  c.Add("D", TVlmDataType::GetDateTimeType(ctDate, true, 4, 6, true), 0);
  c.Add("TS", TVlmDataType::GetDateTimeType(ctDateTime, true, 4, 6, true), 0);
  c.Add("M", TVlmDataType::GetStringType(ctMemo, true, 0, coll, 6), 0);
  c.Add("B", TVlmDataType::GetBinaryType(ctBlob, true, 0, 6), 0);

  TVlmServices services;
  TVlmPageManager pm;
  pm.RegisterClient(1, 40960);
  TLxOSFileSystem fs;
  fs.SetBaseDirectory(Dir);
  TVlmTableFileSet t(services, pm, fs, "", "Proba");
  ASSERT_EQ(t.Create(defs), 0) << services.LastErrorMsg();
  const uint32_t locale = static_cast<const TVlmStringType *>(c[0].DataType)->LocaleId();
  auto set = [&](TVlmRecord &R, int Col, auto Setter) {
    TVlmValueHolder v;
    Setter(c[Col].DataType, *v);
    R.SetValue(Col, *v);
  };

  TVlmRecord r1 = t.NewRecord();
  r1.SetAnsiString(0, "plain");
  set(r1, 1, [](auto T, auto &V) { T->SetInteger(V, 12); });
  set(r1, 2, [](auto T, auto &V) { T->SetDouble(V, 1.5); });
  set(r1, 3, [](auto T, auto &V) { T->SetInteger(V, 1); });
  set(r1, 4, [](auto T, auto &V) { T->SetDate(V, VlmPackDate(2024, 2, 29)); });
  set(r1, 5, [](auto T, auto &V) { T->SetTimeStamp(V, TVlmTimeStamp{VlmPackDate(2024, 2, 29), 49530250}); });
  ASSERT_EQ(t.SetMemo(r1, 6, "memo"), 0);
  ASSERT_EQ(t.SetBlob(r1, 7, std::string("\x01\x00", 2) + "abcd"), 0);
  ASSERT_EQ(t.AppendRecord(r1), 1);

  TVlmRecord r2 = t.NewRecord();
  r2.SetAnsiString(0, "a, \"b\"\nc");
  set(r2, 1, [](auto T, auto &V) { T->SetInteger(V, -7); });
  set(r2, 3, [](auto T, auto &V) { T->SetInteger(V, 0); });
  ASSERT_EQ(t.AppendRecord(r2), 2);

  TVlmRecord r3 = t.NewRecord();
  r3.SetAnsiString(0, "");
  ASSERT_EQ(t.AppendRecord(r3), 3);

  ASSERT_EQ(t.AppendRecord(t.NewRecord()), 4);

  TVlmRecord r5 = t.NewRecord();
  r5.SetAnsiString(0, VlmUtf8ToAnsi("\xC5\x90r\xC3\xBClt \xC3\x9Cgyv\xC3\xA9\x64 \xC5\xB1", locale));
  ASSERT_EQ(
      t.SetMemo(
          r5, 6,
          VlmUtf8ToAnsi(
              "\xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91\r\nt\xC3\xBCk\xC3\xB6rf\xC3\xBAr\xC3\xB3g\xC3\xA9p",
              locale)),
      0);
  ASSERT_EQ(t.AppendRecord(r5), 5);
  ASSERT_EQ(t.Close(), 0);
}

// "joins": four small tables of integer columns K, V and a text W; an
// empty cell is NULL.
//   a(K, V):  (1, 2) (2, NULL) (3, 30)
//   b(K, W):  (1, 'x') (1, 'y') (4, 'z')
//   c(K, V):  (1, 2)
//   d(K, W):  (1, 'p') (1, 'q')
inline void MakeJoinTables(const std::string &Dir) {
  struct TTable {
    const char *Name;
    const char *Second;
    std::vector<std::pair<std::string, std::string>> Rows;
  };
  const std::vector<TTable> tables{{"a", "V", {{"1", "2"}, {"2", ""}, {"3", "30"}}},
                                   {"b", "W", {{"1", "x"}, {"1", "y"}, {"4", "z"}}},
                                   {"c", "V", {{"1", "2"}}},
                                   {"d", "W", {{"1", "p"}, {"1", "q"}}}};
  TVlmServices services;
  TVlmPageManager pm;
  pm.RegisterClient(1, 40960);
  TLxOSFileSystem fs;
  fs.SetBaseDirectory(Dir);
  for (const TTable &t : tables) {
    TVlmTableDefs defs;
    defs.CollationName = "Hungarian_ci_as";
    const bool text = std::string(t.Second) == "W";
    defs.ColumnDefs.Add("K", TVlmDataType::GetDataType(ctLongInt, true, 6), 0);
    defs.ColumnDefs.Add(t.Second,
                        text ? static_cast<const TVlmDataType *>(
                                   TVlmDataType::GetStringType(ctString, true, 10, "Hungarian_ci_as", 6))
                             : TVlmDataType::GetDataType(ctLongInt, true, 6),
                        0);
    TVlmTableFileSet files(services, pm, fs, "", t.Name);
    ASSERT_EQ(files.Create(defs), 0) << services.LastErrorMsg();
    for (const auto &[k, second] : t.Rows) {
      TVlmRecord r = files.NewRecord();
      TVlmValueHolder v;
      defs.ColumnDefs[0].DataType->SetInteger(*v, std::stoi(k));
      r.SetValue(0, *v);
      if (second.empty())
        r.SetNull(1);
      else if (text)
        r.SetAnsiString(1, second);
      else {
        TVlmValueHolder w;
        defs.ColumnDefs[1].DataType->SetInteger(*w, std::stoi(second));
        r.SetValue(1, *w);
      }
      ASSERT_GT(files.AppendRecord(r), 0);
    }
    ASSERT_EQ(files.Close(), 0);
  }
}

// A session on a database with a table handle on one of its tables.
class TTableHandleSession {
public:
  TTableHandleSession(const std::string &Database, const std::string &Table) {
    Sess = VlmCreateSession(u"");
    EXPECT_GT(Sess, 0);
    EXPECT_EQ(VlmSessOpenDb(Sess, Database, "", "", 40960, 0), vrcOk);
    const int32_t rltn = VlmSessOpenTable(Sess, Table, "", 0, false, false);
    EXPECT_GT(rltn, 0);
    Handle = VlmTableCreate(rltn, "ResultTable");
    EXPECT_GT(Handle, 0);
  }
  ~TTableHandleSession() {
    if (Handle > 0)
      (void)VlmTableDelete(Handle);
    (void)VlmSessDelete(Sess);
  }
  TTableHandleSession(const TTableHandleSession &) = delete;
  TTableHandleSession &operator=(const TTableHandleSession &) = delete;

  int16_t Sess = 0;
  int16_t Handle = 0;
};

// The built vlmsql run as a process: its output, errors and exit status.
struct TProcessRun {
  std::string Out, Err;
  int Status = -1;
};

inline TProcessRun RunVlmsql(const std::vector<std::string> &Args, const std::string &Input = {},
                             const std::string &WorkDir = {}) {
  TProcessRun run;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!WorkDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, WorkDir.c_str());
  std::vector<std::string> args{TestBinDir() + "/vlmsql"};
  args.insert(args.end(), Args.begin(), Args.end());
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return run;
  }
  // feed the input and read both outputs without blocking on either; a
  // child silent for two minutes counts as hung (a sanitizer build runs a
  // large import ten times slower than a plain one)
  size_t written = 0;
  int inFd = in[1];
  if (Input.empty()) {
    close(inFd);
    inFd = -1;
  }
  std::array<pollfd, 3> fds{};
  bool outOpen = true, errOpen = true;
  char buf[65536];
  while (outOpen || errOpen) {
    int n = 0;
    if (outOpen)
      fds[static_cast<size_t>(n++)] = {out[0], POLLIN, 0};
    if (errOpen)
      fds[static_cast<size_t>(n++)] = {err[0], POLLIN, 0};
    if (inFd >= 0)
      fds[static_cast<size_t>(n++)] = {inFd, POLLOUT, 0};
    if (poll(fds.data(), static_cast<nfds_t>(n), 120000) <= 0)
      break;
    for (int i = 0; i < n; ++i) {
      const pollfd &p = fds[static_cast<size_t>(i)];
      if (p.revents == 0)
        continue;
      if (p.fd == inFd) {
        const ssize_t w = write(inFd, Input.data() + written, Input.size() - written);
        if (w > 0)
          written += static_cast<size_t>(w);
        if (w <= 0 || written == Input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      const ssize_t r = read(p.fd, buf, sizeof buf);
      if (r <= 0) {
        (p.fd == out[0] ? outOpen : errOpen) = false;
        continue;
      }
      (p.fd == out[0] ? run.Out : run.Err).append(buf, static_cast<size_t>(r));
    }
  }
  if (inFd >= 0)
    close(inFd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The built vlmsql run on a pseudo terminal (standard input, output and
// error), HOME set to Home: everything it wrote to the terminal, and its
// exit status. Input is typed at once; the terminal echoes it.
inline TProcessRun RunVlmsqlOnTerminal(const std::vector<std::string> &Args, const std::string &Input,
                                       const std::string &Home) {
  TProcessRun run;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    return run;
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_adddup2(&actions, slave, fd);
  std::vector<std::string> args{TestBinDir() + "/vlmsql"};
  args.insert(args.end(), Args.begin(), Args.end());
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env{"HOME=" + Home, "TERM=dumb"};
  for (char **e = environ; *e; ++e)
    if (std::string(*e).rfind("HOME=", 0) != 0 && std::string(*e).rfind("TERM=", 0) != 0)
      env.push_back(*e);
  std::vector<char *> envp;
  for (auto &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  if (rc != 0) {
    close(master);
    return run;
  }
  if (write(master, Input.data(), Input.size()) != static_cast<ssize_t>(Input.size()))
    ADD_FAILURE() << "cannot type the input";
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0)
      break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0)
      break; // EIO once the child closed the terminal
    run.Out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
