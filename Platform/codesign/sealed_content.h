// The sealed content of one piece of code, read from disk: the SHA-256 of every regular file
// that its seal covers. For a bundle that is every file below the bundle except its own
// signature directory; a nested signed bundle contributes only its two signature documents.
// For a single file it is that file. Links, devices, sockets and pipes in sealed content make
// it unsealable: nothing a link points to can be trusted to stay what was hashed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/codesign/code_location.h"
#include "Platform/codesign/codesign_error.h"
#include "Platform/fs/file_identity.h"

namespace platform::codesign {

struct SealedContent {
  std::map<std::string, std::string, std::less<>> files;  // relative path -> hex SHA-256
  std::vector<std::string> nestedCode;                    // relative directories, sorted
  std::optional<fs::FileIdentity> mainExecutable;         // identity of the file hashed as such
};

// Reads the content under the code root open on `rootFd`.
//   nestedCode == nullptr: nested signed bundles are found on disk (signing);
//   otherwise exactly the listed directories are treated as nested code (verifying), so the
//   disk cannot choose what a verifier skips.
// `expected` (verifying) ends the walk at the first file the seal does not list.
// sealBroken for links and special files, more than kMaximumSealedFiles files or nesting
// deeper than 32 directories, and for an unexpected file.
Result<SealedContent> readSealedContent(int rootFd, const CodeLocation& location,
                                        const std::vector<std::string>* nestedCode,
                                        const std::map<std::string, std::string, std::less<>>* expected);

}  // namespace platform::codesign
