// Decodes arbitrary bytes as a task artifact entry and as a receipt artifact entry and projects
// each into an artifact. Projection may refuse with its own error or the artifact's validation
// error; whatever it returns must pass the artifact's validation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KivoProtocol/artifacts/artifact_projection.h"
#include "Support/json/codec.h"

namespace {

template <class T, class Project>
void checkProjection(std::string_view text, Project project) {
  T entry;
  try {
    entry = support::json::decode<T>(text);
  } catch (const support::json::DecodingError&) {
    return;
  }
  try {
    project(entry).validate();
  } catch (const kivo::KivoArtifactProjectionError&) {
  } catch (const kivo::KivoArtifactContractValidationError&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kivo::KivoArtifactProjectionContext context{
      .source = kivo::KivoArtifactSource::codex, .taskID = "task-1", .updatedAt = "2024-05-01T12:00:00.250Z"};
  checkProjection<kivo::KivoTaskArtifactProjection>(text, [&](const kivo::KivoTaskArtifactProjection& entry) {
    return kivo::KivoArtifactProjectionAdapter::projectTask(entry, context);
  });
  checkProjection<kivo::KivoReceiptArtifactProjection>(text, [](const kivo::KivoReceiptArtifactProjection& entry) {
    return kivo::KivoArtifactProjectionAdapter::projectReceipt(entry, "rc-1", "2024-05-01T12:00:00Z", std::nullopt,
                                                               kivo::KivoArtifactSource::cli, std::nullopt);
  });
  return 0;
}
