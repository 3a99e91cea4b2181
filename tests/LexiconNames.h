// The lexicon's names, read from its source files (data/lexicon/*.txt, the
// "NEV: " line of each), and the order in which a Hungarian list shows them,
// worked out here independently of the engine's collation:
//   - the letters of the Hungarian alphabet, the two- and three-letter ones
//     single letters ("cs" after every other "c", "sz" after "s", "zs" after
//     "z", "dzs" after "dz" after "d"; also gy, ly, ny, ty);
//   - an accent weighs nothing (a = á, o = ó, ö = ő, u = ú, ü = ű), but ö and ü
//     are letters of their own after o and u;
//   - hyphens and apostrophes weigh nothing; a space comes before any letter.
// Names equal under these rules (none in the lexicon) keep their byte order.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// The names in file-name order.
inline std::vector<std::string> LexiconSourceNames() {
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(std::string(VLM_SOURCE_DIR) + "/data/lexicon"))
    if (entry.path().extension() == ".txt")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> names;
  for (const auto &file : files) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    names.push_back(line.rfind("NEV: ", 0) == 0 ? line.substr(5) : "(no NEV line in " + file.string() + ")");
  }
  return names;
}

// The sort key of a name under the rules above.
inline std::vector<int> HungarianNameKey(const std::string &Utf8) {
  static const std::pair<const char *, const char *> fold[] = {
      {"Á", "a"}, {"á", "a"}, {"É", "e"}, {"é", "e"}, {"Í", "i"}, {"í", "i"}, {"Ó", "o"}, {"ó", "o"},
      {"Ö", "ö"}, {"Ő", "ö"}, {"ő", "ö"}, {"Ú", "u"}, {"ú", "u"}, {"Ü", "ü"}, {"Ű", "ü"}, {"ű", "ü"}};
  static const char *const alphabet[] = {
      "a",  "b", "c", "cs", "d", "dz", "dzs", "e",  "f", "g",  "gy", "h", "i", "j", "k", "l", "ly", "m", "n",
      "ny", "o", "ö", "p",  "q", "r",  "s",   "sz", "t", "ty", "u",  "ü", "v", "w", "x", "y", "z",  "zs"};
  std::string s;
  for (size_t i = 0; i < Utf8.size();) {
    bool folded = false;
    for (const auto &[from, to] : fold) {
      const std::string f = from;
      if (Utf8.compare(i, f.size(), f) == 0) {
        s += to;
        i += f.size();
        folded = true;
        break;
      }
    }
    if (!folded) {
      const char c = Utf8[i++];
      s += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  std::vector<int> key;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '-' || s[i] == '\'') {
      ++i;
      continue;
    }
    size_t best = 0;
    int rank = 0;
    for (int a = 0; a < static_cast<int>(std::size(alphabet)); ++a) {
      const std::string letter = alphabet[a];
      if (letter.size() > best && s.compare(i, letter.size(), letter) == 0) {
        best = letter.size();
        rank = 1000 + a;
      }
    }
    if (best == 0) { // a space, digit or sign: below every letter
      rank = static_cast<unsigned char>(s[i]);
      best = 1;
    }
    key.push_back(rank);
    i += best;
  }
  return key;
}

// The names in Hungarian order.
inline std::vector<std::string> LexiconNamesInHungarianOrder() {
  std::vector<std::string> names = LexiconSourceNames();
  std::sort(names.begin(), names.end(), [](const std::string &A, const std::string &B) {
    const auto ka = HungarianNameKey(A), kb = HungarianNameKey(B);
    return ka != kb ? ka < kb : A < B;
  });
  return names;
}
