// Splitting a path text at its "/" separators, the one way every path rule of the system reads
// the pieces of a path. Pure text: nothing is resolved, and the pieces view the given text.
//
//   for (std::string_view piece : pathPieces(relative)) if (piece.empty()) refuse();
#pragma once

#include <string_view>
#include <vector>

namespace support::path {

// Every piece between separators, in order, empty pieces included: "/a//b/" gives "", "a", "",
// "b", ""; "" gives one empty piece.
std::vector<std::string_view> pathPieces(std::string_view path);

// The same without the empty pieces: "/a//b/" gives "a", "b"; "" and "/" give none.
std::vector<std::string_view> nonEmptyPathPieces(std::string_view path);

}  // namespace support::path
