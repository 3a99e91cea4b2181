// VlmFileNames: the parts of the file names of a table's files (directory,
// file, extension) and the case-insensitive comparisons of the names the
// table layer uses for extensions and index names (ASCII letters only; other
// bytes compare as they are). Paths use '/' or '\' as separators.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

// The directory part with its trailing separator, or "" without one.
std::string VlmDirOf(const std::string &Path);
// The part after the last separator.
std::string VlmFileOf(const std::string &Path);
// The extension of the file part with its dot, or "".
std::string VlmExtOf(const std::string &Path);
// Path without the extension of its file part.
std::string VlmWithoutExt(const std::string &Path);
bool VlmSameText(std::string_view A, std::string_view B);
bool VlmStartsWithText(std::string_view S, std::string_view Prefix);
