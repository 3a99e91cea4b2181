// VlmRelationInternal: helpers shared by the files that implement
// TVlmRelation (VlmRelation.cpp, VlmRelationKeys.cpp); not for other units.
#pragma once

#include <string_view>

#include "engine/tables/VlmRelation.h"

namespace VlmRelationInternal {

inline std::string_view FilePart(std::string_view Path) {
  size_t slash = Path.find_last_of("/\\");
  return slash == std::string_view::npos ? Path : Path.substr(slash + 1);
}

inline bool HasExtension(std::string_view Path) { return FilePart(Path).find('.') != std::string_view::npos; }

} // namespace VlmRelationInternal
