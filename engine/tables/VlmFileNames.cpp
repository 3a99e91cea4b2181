// VlmFileNames: file name parts and case-insensitive name comparisons.
#include "engine/tables/VlmFileNames.h"

#include <cctype>

// The directory keeps its trailing separator, so "a/b.dat" gives "a/" and a bare "b.dat" gives "".
std::string VlmDirOf(const std::string &Path) {
  size_t p = Path.find_last_of("/\\");
  return p == std::string::npos ? std::string() : Path.substr(0, p + 1);
}

std::string VlmFileOf(const std::string &Path) {
  size_t p = Path.find_last_of("/\\");
  return p == std::string::npos ? Path : Path.substr(p + 1);
}

// Only the file part is searched, so a dot in a directory does not count: "x.d/tbl" has no
// extension, while "tbl.dat" gives ".dat".
std::string VlmExtOf(const std::string &Path) {
  std::string name = VlmFileOf(Path);
  size_t p = name.find_last_of('.');
  return p == std::string::npos ? std::string() : name.substr(p);
}

std::string VlmWithoutExt(const std::string &Path) {
  return Path.substr(0, Path.size() - VlmExtOf(Path).size());
}

bool VlmStartsWithText(std::string_view S, std::string_view Prefix) {
  if (S.size() < Prefix.size())
    return false;
  for (size_t i = 0; i < Prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(S[i])) != std::tolower(static_cast<unsigned char>(Prefix[i])))
      return false;
  return true;
}

// Equal lengths plus a case-insensitive prefix match amount to whole-string equality under ASCII
// case folding.
bool VlmSameText(std::string_view A, std::string_view B) {
  return A.size() == B.size() && VlmStartsWithText(A, B);
}
