/*
 * Builds the two records that a task fills in, the opening evidence and a stage with bounded
 * output, and defines their JSON conversions.
 */
#include "KivoProtocol/runner_host/runner_host_apple_evidence.h"

#include "Support/json/codec.h"
#include "Support/text/graphemes.h"

namespace kivo::runner_host {

RunnerHostAppleStage RunnerHostAppleStage::make(std::string name, std::optional<std::int32_t> exitCode,
                                                std::string cleanup, std::string_view stdout, std::string_view stderr) {
  // The values follow the member order of the struct, so reordering its string members would
  // silently swap them. Each output is cut on its own, and both are copied into the record.
  return RunnerHostAppleStage{std::move(name), exitCode, std::move(cleanup),
                              std::string(support::text::prefixCharacters(stdout, kStageOutputCharacters)),
                              std::string(support::text::prefixCharacters(stderr, kStageOutputCharacters))};
}

RunnerHostAppleEvidence RunnerHostAppleEvidence::starting(const RunnerHostAppleInvocation& invocation) {
  // Starts from the member defaults, so simulatorCleanupConfirmed is false until it is set. Of the
  // invocation's paths none is copied, only digests and identifiers.
  RunnerHostAppleEvidence evidence;
  evidence.version = invocation.target == RunnerHostAppleInvocation::Target::ios ? 2 : 1;
  evidence.sourceSHA256 = invocation.sourceSHA256;
  evidence.toolchainSHA256 = invocation.toolchainSHA256;
  evidence.target = std::string(rawValue(invocation.target));
  // For a swift or macos task parse leaves these three unset, so copying them without a test of
  // the target keeps their keys out of the JSON.
  evidence.uiTestsSHA256 = invocation.uiTestsSHA256;
  evidence.simulatorRuntime = invocation.simulatorRuntime;
  evidence.simulatorDeviceType = invocation.simulatorDeviceType;
  return evidence;
}

SUPPORT_JSON_DEFINE(RunnerHostAppleStage);
SUPPORT_JSON_DEFINE(RunnerHostAppleCapture);
SUPPORT_JSON_DEFINE(RunnerHostAppleEvidence);

}  // namespace kivo::runner_host
