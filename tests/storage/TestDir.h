// A fresh temporary directory per test, removed with its contents afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

class TTestDir {
public:
  TTestDir() {
    // mkdtemp rewrites the six trailing X characters in place, so they must come last and the
    // writable data() buffer is passed. FPath is set only once the directory exists.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vlmtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
      throw std::runtime_error("mkdtemp failed");
    FPath = tmpl;
  }
  ~TTestDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing. A directory that cannot be
    // removed is left behind without notice.
    std::filesystem::remove_all(FPath, ec);
  }
  TTestDir(const TTestDir &) = delete;
  TTestDir &operator=(const TTestDir &) = delete;

  const std::string &Path() const { return FPath; }
  std::string operator/(const std::string &Name) const { return FPath + "/" + Name; }

  // Writes Content to the file Name below the directory.
  void WriteFile(const std::string &Name, const std::string &Content) const {
    std::ofstream out(*this / Name, std::ios::binary);
    out << Content;
  }
  std::string ReadFile(const std::string &Name) const {
    std::ifstream in(*this / Name, std::ios::binary);
    // A file that cannot be opened reads as an empty string rather than failing.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

private:
  std::string FPath;
};

// Deterministic bytes for file contents.
inline std::string TestBytes(size_t Count, unsigned Seed = 1) {
  std::string s(Count, '\0');
  unsigned x = Seed * 2654435761u + 12345u;
  for (auto &c : s) {
    x = x * 1103515245u + 12345u;
    // Each byte is bits 16 to 23 of the running state. Equal Count and Seed therefore give equal
    // bytes, and a longer result starts with the shorter one.
    c = static_cast<char>(x >> 16);
  }
  return s;
}
