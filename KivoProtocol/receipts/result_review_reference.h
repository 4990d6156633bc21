// Checks, before a revision is requested, that the artifact versions a user reviewed are still
// the current ones, and builds the revision request that pins those versions. Pure functions;
// texts compare under canonical equivalence, versions and instants exactly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/artifacts/artifact.h"

namespace kivo {

class KivoResultReviewReference {
 public:
  KivoResultReviewReference() = delete;

  // True when both lists hold the same artifact versions in any order: same length, no id twice
  // on either side, and every reviewed artifact has a current one with equal id, version,
  // update time, body, evidence, media and read-back digests, linked receipt and export path.
  // Title, tags and the other descriptive fields are not compared.
  static bool matches(const std::vector<KivoArtifact>& reviewed, const std::vector<KivoArtifact>& current);

  // The revision request: the receipt line, one line per artifact with its save time in UTC
  // whole seconds, two fixed lines and the trimmed note, joined by LF with none after the last.
  static std::string prompt(std::string_view receiptID, const std::vector<KivoArtifact>& artifacts,
                            std::string_view note);
};

}  // namespace kivo
