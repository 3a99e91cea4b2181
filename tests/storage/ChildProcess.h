// TChildProcess: runs a helper program as a second process (posix_spawn,
// never fork: a forked child would share this process's open file
// descriptions and their locks). Its standard input and output are pipes.
#pragma once

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

// The directory of the test programs and helpers: VLM_BIN_DIR, else the
// directory of the running test program.
inline std::string TestBinDir() {
  if (const char *dir = std::getenv("VLM_BIN_DIR"))
    return dir;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.find_last_of('/'));
}

class TChildProcess {
public:
  explicit TChildProcess(const std::vector<std::string> &Args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = Args;
    args[0] = TestBinDir() + "/" + args[0];
    std::vector<char *> argv;
    for (auto &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    FStdin = in[1];
    FStdout = out[0];
    if (rc != 0)
      throw std::runtime_error("cannot start " + args[0]);
  }
  ~TChildProcess() {
    CloseStdin();
    Wait();
    if (FStdout >= 0)
      close(FStdout);
  }
  TChildProcess(const TChildProcess &) = delete;
  TChildProcess &operator=(const TChildProcess &) = delete;

  // The next line the child printed, without its newline ("" at the end).
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(FStdout, &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }
  // Sends one line (a newline is added) to the child's standard input.
  void WriteLine(const std::string &Line) {
    std::string text = Line + "\n";
    for (size_t done = 0; done < text.size();) {
      ssize_t n = write(FStdin, text.data() + done, text.size() - done);
      if (n <= 0)
        throw std::runtime_error("cannot write to the child");
      done += static_cast<size_t>(n);
    }
  }
  void CloseStdin() {
    if (FStdin >= 0)
      close(FStdin);
    FStdin = -1;
  }
  void Kill() {
    if (FPid > 0)
      kill(FPid, SIGKILL);
    Wait();
  }
  void Wait() {
    if (FPid > 0) {
      int status;
      waitpid(FPid, &status, 0);
      FPid = -1;
    }
  }

private:
  pid_t FPid = -1;
  int FStdin = -1;
  int FStdout = -1;
};

// Runs the file-system helper: opens Path with Mode (and locks [Start, End)
// when given) and returns its one-line answer.
inline std::string RunFsHelper(const std::string &Path, int Mode, int64_t Start = -1, int64_t End = -1) {
  std::vector<std::string> args{"vlm_fs_helper", Path, std::to_string(Mode)};
  if (Start >= 0) {
    args.push_back(std::to_string(Start));
    args.push_back(std::to_string(End));
  }
  TChildProcess child(args);
  return child.ReadLine();
}
