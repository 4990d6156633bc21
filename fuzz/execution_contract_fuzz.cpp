// Decodes arbitrary bytes as the strict execution contracts. A decode may only
// succeed with a valid record, and what it returns must survive re-encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivoProtocol/contracts/execution_checkpoint.h"
#include "KivoProtocol/contracts/execution_environment.h"
#include "KivoProtocol/contracts/execution_placement.h"
#include "KivoProtocol/contracts/execution_placement_decision.h"
#include "KivoProtocol/contracts/execution_recovery.h"
#include "KivoProtocol/contracts/strict_contract_error.h"
#include "Support/json/codec.h"

namespace {

// Gives false when the decoder refuses the text, by either of the two exception types caught here;
// another type passes through and ends the fuzz run. `out` is assigned only after decode returns,
// so a refused input leaves it as it was.
template <class T>
bool tryDecode(std::string_view json, T& out) {
  try {
    out = support::json::decode<T>(json);
    return true;
  } catch (const support::json::DecodingError&) {
  } catch (const kivo::KivoExecutionCheckpointValidationError&) {}
  return false;
}

// A decoded record is valid and reads back from its own encoding unchanged.
template <class T>
void checkRoundTrip(const T& value) {
  value.validate();  // throws, and so crashes the fuzzer, if decoding let an invalid record through
  T again;
  // encode runs as an argument, outside tryDecode's try block, so an encoding error is not
  // swallowed as a refusal. A refused second decode aborts just like an unequal one.
  if (!tryDecode(support::json::encode(value), again) || !(again == value)) std::abort();
}

}  // namespace

// The same bytes are tried as each record type in turn, and a refusal by one does not stop the
// next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);

  kivo::KivoExecutionCheckpoint checkpoint;
  if (tryDecode(json, checkpoint)) {
    checkRoundTrip(checkpoint);
    // The context copies the checkpoint's own hashes, generation and approval, so the evaluator
    // finds no mismatch in them. Its verdict is discarded: only a crash or an escaping exception
    // counts.
    kivo::KivoExecutionRecoveryContext context;
    context.inputHash = checkpoint.inputHash;
    context.actionRevisionHash = checkpoint.actionRevisionHash;
    context.contractHash = checkpoint.contractHash;
    context.environmentHash = checkpoint.environmentHash;
    context.currentGeneration = checkpoint.generation;
    context.approvalValid = true;
    context.approvalID = checkpoint.approval.approvalID;
    context.approvalScopeHash = checkpoint.approval.scopeHash;
    context.approvalActionRevisionHash = checkpoint.approval.actionRevisionHash;
    // Taking the time from the record keeps the run repeatable and leaves no time elapsed since
    // its last update.
    context.currentTime = checkpoint.updatedAt;
    (void)kivo::KivoExecutionCheckpointEvaluator::evaluate(checkpoint, context);
  }

  kivo::KivoExecutionEnvironment environment;
  if (tryDecode(json, environment)) checkRoundTrip(environment);

  kivo::KivoExecutionPlacement placement;
  if (tryDecode(json, placement)) {
    checkRoundTrip(placement);
    // Host and grant are built from the placement itself, so identifiers, capability, backend and
    // protections agree whatever the input held.
    kivo::KivoExecutionHost host;
    host.hostID = placement.executorHostID;
    host.processInstanceID = placement.executorInstanceID;
    host.placementVersions = {1};
    host.capabilities = {placement.capability};
    host.backends = {placement.backend};
    host.protectionsByBackend = {{placement.backend, placement.requiredProtections}};
    // 4e9 seconds after 1970 falls in the year 2096.
    const kivo::KivoPlacementGrant grant{placement.grantID, placement.grantRevision,
                                         support::Date::fromTimeIntervalSince1970(4e9), false, placement};
    (void)kivo::evaluatePlacement(placement, 1, host, placement.owner, grant, support::Date());
  }

  // Unlike the host built above, this one is decoded from the input.
  kivo::KivoExecutionHost host;
  if (tryDecode(json, host)) checkRoundTrip(host);

  (void)kivo::KivoExecutionPlacementContract::isPortableWorkspacePath(json);
  return 0;
}
