/*
 * Rebuilds a path from its non-empty components, using `kept` as a stack that ".." pops.
 */
#include "KivoProtocol/runner_host/path_rules.h"

#include "Support/path/path_pieces.h"

namespace kivo::runner_host {

std::string standardizedPath(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> kept;
  for (std::string_view component : support::path::nonEmptyPathPieces(path)) {
    if (component == ".") continue;
    if (component == "..") {
      // A kept ".." is never popped, so "../.." stays whole and "a/../../b" becomes "../b"; for an
      // absolute path the surplus ".." is dropped, and "/../a" gives "/a".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(component);
      }
      continue;
    }
    kept.push_back(component);
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result += '/';
    result += kept[i];
  }
  return result.empty() ? std::string(".") : result;
}

}  // namespace kivo::runner_host
