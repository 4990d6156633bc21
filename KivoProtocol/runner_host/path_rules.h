// Lexical path forms the runner host compares paths in. Nothing here touches the file system.
//
//   standardizedPath("/a/./b//c/../") == "/a/b"
#pragma once

#include <string>
#include <string_view>

namespace kivo::runner_host {

// The path with "." components, doubled separators and a trailing separator removed and each
// ".." taking away the component before it (at the root it is dropped). An absolute path stays
// absolute ("/" at the least); a relative one stays relative.
std::string standardizedPath(std::string_view path);

}  // namespace kivo::runner_host
