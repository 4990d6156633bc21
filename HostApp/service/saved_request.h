// A signed workspace mutation request kept in a file, so that the very same bytes can be sent
// again later (the runner service must refuse the second use of its proof). The file is
// created new, never through a link and never over an existing file, readable by its owner
// only, because it holds a proof signature; it is read back bounded by what the service
// accepts and only when it decodes as a request.
//
//   saveSignedRequest("/tmp/step.json", payload);
//   SavedRequest again = loadSignedRequest("/tmp/step.json");
#pragma once

#include <string>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "Support/base64/base64.h"

namespace korvane {

struct SavedRequest {
  support::Bytes payload;                  // the bytes as saved, sent unchanged
  kivo::WorkspaceMutationRequest request;  // what they decode to
};

// Writes `payload` to a new file `path` (0600) and syncs it. A CommandError when the file
// exists or cannot be written; a partly written file is removed.
void saveSignedRequest(const std::string& path, const support::Bytes& payload);

// Reads a file written by saveSignedRequest. A CommandError when it is missing, not a regular
// file, larger than the service accepts, or not a workspace mutation request.
SavedRequest loadSignedRequest(const std::string& path);

}  // namespace korvane
