/*
 * Cuts a path into views at each "/", with the filtered form built on the full split.
 */
#include "Support/path/path_pieces.h"

namespace support::path {

std::vector<std::string_view> pathPieces(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(path.substr(start));
      return pieces;
    }
    pieces.push_back(path.substr(start, slash - start));
    // For "a/" start becomes 2, the size of the text; substr accepts that and gives the last empty
    // piece.
    start = slash + 1;
  }
}

std::vector<std::string_view> nonEmptyPathPieces(std::string_view path) {
  std::vector<std::string_view> pieces;
  for (std::string_view piece : pathPieces(path)) {
    if (!piece.empty()) pieces.push_back(piece);
  }
  return pieces;
}

}  // namespace support::path
