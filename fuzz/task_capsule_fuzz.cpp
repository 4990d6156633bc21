// Decodes arbitrary bytes as a task capsule, the record a replay run carries back to us, then
// judges its continuation against situations built from its own content. A decoded capsule must
// read back from its own encoding unchanged, and no evaluation may fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivoProtocol/tasks/task_capsule.h"
#include "Support/json/codec.h"

namespace {

bool tryDecode(std::string_view json, kivo::KivoTaskCapsule& out) {
  try {
    out = support::json::decode<kivo::KivoTaskCapsule>(json);
    return true;
  } catch (const support::json::DecodingError&) {}
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  kivo::KivoTaskCapsule capsule;
  if (!tryDecode(json, capsule)) return 0;

  kivo::KivoTaskCapsule again;
  if (!tryDecode(support::json::encode(capsule), again) || !(again == capsule)) std::abort();

  // Once against nothing known, once against a situation holding half of what the capsule names.
  kivo::KivoTaskContinuationContext context;
  (void)capsule.evaluateContinuation(context);
  context.currentWorkspaceRevision = capsule.workspaceRevision;
  context.configurationFingerprint = capsule.configurationFingerprint;
  for (std::size_t i = 0; i < capsule.filesChanged.size(); i += 2)
    context.availablePaths.insert(capsule.filesChanged[i]);
  for (std::size_t i = 0; i < capsule.toolReceiptIDs.size(); i += 2) {
    context.availableToolIDs.insert(capsule.toolReceiptIDs[i]);
  }
  for (const auto& route : capsule.modelRoutes) {
    if (route.model) context.availableModelIDs.insert(*route.model + "?");
  }
  context.approvalsStillValid = capsule.transitions.empty();
  context.externalEffectsRequireApproval = capsule.childTaskIDs.size() % 2 == 1;
  const kivo::KivoTaskContinuationEvaluation evaluation = capsule.evaluateContinuation(context);
  if (evaluation.reasons.empty()) std::abort();  // every verdict gives its reasons

  (void)capsule.unresolvedBlockers();
  (void)capsule.revalidatedForContinuation(capsule.workspaceRevision, true, true);
  for (const std::string& id : capsule.toolReceiptIDs) (void)kivo::toolNamedByReceiptID(id);
  return 0;
}
