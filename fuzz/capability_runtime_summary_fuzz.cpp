// Decodes arbitrary bytes as a capability runtime summary, the registry snapshot companions
// receive, then computes its readiness digest and projects every capability. A decoded summary
// must read back from its own encoding unchanged, and the digest's counts must add up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "KivoProtocol/operator/capability_access_projection.h"
#include "KivoProtocol/operator/capability_runtime_summary.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"

namespace {

// The plain coder gets the first try and the wire coder only what it refuses; an input neither
// accepts is dropped. The summary is then compared with its plain re-encoding and assessed twice,
// with its own guardian policy and with none. Only decoding errors count as refusal; another
// exception escapes and stops the fuzzer.
template <class Decode>
bool tryDecode(Decode decode) {
  try {
    decode();
    return true;
  } catch (const support::json::DecodingError&) {}
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  kivo::KivoCapabilityRuntimeSummary summary;
  // summary is assigned only after a decode returns, so a refused plain attempt leaves it
  // untouched for the wire one.
  const bool plain = tryDecode([&] { summary = support::json::decode<kivo::KivoCapabilityRuntimeSummary>(json); });
  if (!plain && !tryDecode([&] { summary = kivo::decodeWire<kivo::KivoCapabilityRuntimeSummary>(json); })) return 0;

  kivo::KivoCapabilityRuntimeSummary again;
  if (!tryDecode(
          [&] { again = support::json::decode<kivo::KivoCapabilityRuntimeSummary>(support::json::encode(summary)); }) ||
      !(again == summary)) {
    std::abort();
  }

  for (const auto& guardian : {summary.guardianPolicy, std::optional<kivo::KivoGuardianPolicySummary>()}) {
    const kivo::KivoCapabilityReadinessSummary readiness = kivo::KivoCapabilityRuntimeSummary::makeReadinessSummary(
        summary.capabilities, summary.activeInvocations, summary.plugins, guardian);
    // With 2 ready, 1 limited and 1 blocked, total must be 4; as 2 differs from 4, a next action
    // is then required.
    if (readiness.ready + readiness.approvalRequired + readiness.limited + readiness.blocked != readiness.total) {
      std::abort();
    }
    if (readiness.ready != readiness.total && !readiness.nextAction) std::abort();
    for (const auto& capability : summary.capabilities) {
      const auto projection = kivo::KivoCapabilityAccessProjection::project(capability, guardian, true);
      const bool ready = projection.state == kivo::KivoCapabilityAccessState::ready;
      // Equality is the failure: a ready capability must carry no next action and any other must
      // carry one.
      if (ready == projection.safeNextAction.has_value() || !projection.developerDetail) std::abort();
    }
  }
  return 0;
}
