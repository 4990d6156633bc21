/*
 * Judges root paths from their bytes alone, without consulting the file system.
 */
#include "KivoProtocol/contracts/root_path.h"

#include "Support/path/path_pieces.h"

namespace kivo {

bool isAbsoluteRootPath(std::string_view path) {
  if (!path.starts_with('/') || path == "/") return false;
  // The explicit length of 2 keeps the NUL in the search set; a plain literal would end before it.
  if (path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
  if (path.find("//") != std::string_view::npos) return false;
  for (std::string_view piece : support::path::pathPieces(path.substr(1))) {
    if (piece.empty() || piece == "." || piece == "..") return false;
  }
  return true;
}

bool rootContains(std::string_view outer, std::string_view inner) noexcept {
  if (inner == outer) return true;
  // The size test must come first, as it keeps inner[outer.size()] in range. "/taskmore" has 'm'
  // there, so "/task" does not contain it.
  return inner.size() > outer.size() && inner.substr(0, outer.size()) == outer && inner[outer.size()] == '/';
}

}  // namespace kivo
