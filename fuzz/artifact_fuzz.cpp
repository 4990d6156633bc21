// Decodes arbitrary bytes as an artifact record and as the contract records it holds, and checks
// the preview rule on the same bytes as text. A decode may only succeed with a valid record; an
// artifact's output that reads back must write the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivoProtocol/artifacts/artifact.h"
#include "KivoProtocol/artifacts/artifact_preview.h"
#include "Support/json/codec.h"

namespace {

template <class T>
bool tryDecode(std::string_view json, T& out) {
  try {
    out = support::json::decode<T>(json);
    return true;
  } catch (const support::json::DecodingError&) {}
  return false;
}

// A decoded contract record is valid and reads back from its own encoding unchanged.
template <class T>
void checkRecord(std::string_view json) {
  T value;
  if (!tryDecode(json, value)) return;
  value.validate();  // throws, and so stops the fuzzer, if decoding let an invalid record through
  T again;
  if (!tryDecode(support::json::encode(value), again) || !(again == value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  kivo::KivoArtifact artifact;
  if (tryDecode(text, artifact)) {
    artifact.validate();
    const std::string written = support::json::encode(artifact);
    kivo::KivoArtifact again;
    // Dates beyond four-digit years are written in a form no reader takes back; all else must.
    if (tryDecode(written, again) && support::json::encode(again) != written) std::abort();
  }

  checkRecord<kivo::KivoArtifactSpec>(text);
  checkRecord<kivo::KivoArtifactEvidence>(text);
  checkRecord<kivo::KivoMediaArtifactReference>(text);

  if (const auto png = kivo::KivoArtifactPreviewContract::pngData(text)) {
    if (png->size() < kivo::KivoArtifactPreviewContract::minDataBytes) std::abort();
  }
  return 0;
}
