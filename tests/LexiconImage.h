// The lexicon image this build directory holds ("data/Tobrask.vlmd", made by
// the build), copied into a test's own directory so that a test may change
// it. A missing image is a fault of the build, never a reason to skip.
#pragma once

#include <filesystem>
#include <string>

#include "storage/ChildProcess.h"

inline constexpr const char *kLexiconImageMissing =
    "the lexicon image is missing from this build directory (a build fault)";

// The build's image itself (read it, never change it: tests share it).
inline std::string LexiconImagePath() { return TestBinDir() + "/../data/Tobrask.vlmd"; }

// Copies the image into Dir under Name; the copy's path, or "" when the
// image is not built.
inline std::string CopyOfLexiconImage(const std::filesystem::path &Dir,
                                      const std::string &Name = "Tobrask.vlmd") {
  const std::string image = LexiconImagePath();
  if (!std::filesystem::exists(image))
    return {};
  const std::filesystem::path copy = Dir / Name;
  std::filesystem::copy_file(image, copy);
  return copy.string();
}

// The same into a test directory object (anything with a Path()).
template <class D>
auto CopyOfLexiconImage(const D &Dir, const std::string &Name = "Tobrask.vlmd")
    -> decltype(Dir.Path(), std::string()) {
  return CopyOfLexiconImage(std::filesystem::path(Dir.Path()), Name);
}
