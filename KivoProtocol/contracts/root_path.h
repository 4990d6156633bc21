// The one rule for the root paths an execution names, shared by the execution contract and the
// runner host's environment check: an absolute path in plain steps, and containment of one root
// in another. Each caller keeps its own length bound, text comparison and error.
//
//   if (!isAbsoluteRootPath(root)) refuse();
//   bool inside = rootContains(taskRoot, scratchRoot);
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// Starts with "/" and is not "/" alone; holds no "\", no NUL (a C-level file call would end the
// path there, so the path checked would not be the path used) and no "//"; no piece between
// slashes is empty, "." or "..".
bool isAbsoluteRootPath(std::string_view path);

// A contains B when B equals A or B begins with A followed by "/"; `equal` and `hasPrefix` say how
// texts compare (bytes, or canonical equivalence).
template <class Equal, class HasPrefix>
bool rootContains(std::string_view outer, std::string_view inner, Equal equal, HasPrefix hasPrefix) {
  return equal(inner, outer) || hasPrefix(inner, std::string(outer) + "/");
}

// The same comparing bytes.
bool rootContains(std::string_view outer, std::string_view inner) noexcept;

// Neither root contains the other.
template <class Equal, class HasPrefix>
bool rootsApart(std::string_view a, std::string_view b, Equal equal, HasPrefix hasPrefix) {
  return !rootContains(a, b, equal, hasPrefix) && !rootContains(b, a, equal, hasPrefix);
}

}  // namespace kivo
