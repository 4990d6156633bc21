// The execution environment of one task step: identity and fingerprint, roots,
// the policies it runs under and the evidence of its teardown. Versioned
// (schemaVersion 1 only) and decoded strictly with the label "environment".
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/contracts/execution_checkpoint_evidence.h"
#include "KivoProtocol/contracts/execution_checkpoint_state.h"
#include "KivoProtocol/contracts/execution_environment_policy.h"
#include "KivoProtocol/contracts/strict_contract.h"
#include "Support/json/declare.h"

namespace kivo {

// A plain aggregate that can hold invalid values until validate() runs. A default-built one does
// not pass, since its path safety mode is empty and its resource caps are zero.
struct KivoExecutionEnvironment {
  static constexpr std::string_view contractLabel = "environment";
  // Fields the JSON may leave out, which then keep the initialisers below. The optional members
  // are not listed, because their absence is already expressed by nullopt.
  static constexpr std::string_view jsonDefaultedFields[] = {"schemaVersion", "networkPolicy", "evidenceReferences",
                                                             "teardownState"};
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules(jsonDefaultedFields);
  // validate() compares with this for equality, so raising it makes records of the earlier version
  // fail.
  static constexpr std::int64_t currentSchemaVersion = 1;

  std::int64_t schemaVersion = currentSchemaVersion;
  std::string environmentID;
  std::string environmentHash;
  KivoExecutionEnvironmentRoots roots;
  KivoExecutionPathSafetyPolicy pathSafetyPolicy;
  KivoExecutionExecutableAllowlist executableAllowlist;
  KivoExecutionNetworkPolicy networkPolicy;
  KivoExecutionSecretPolicy secretPolicy;
  KivoExecutionResourcePolicy resourcePolicy;
  // Absence is accepted; the handle is validated just when it is present.
  std::optional<KivoExecutionCancellationHandle> cancellationHandle;
  std::vector<KivoExecutionReference> evidenceReferences;
  KivoExecutionTeardownState teardownState = KivoExecutionTeardownState::notStarted;
  std::optional<KivoExecutionTeardownEvidence> teardownEvidence;
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;

  void validate() const;
  bool operator==(const KivoExecutionEnvironment&) const = default;
};
// Code that walks the description sees the members named here and no others, so a new field must
// be added to this list as well as to the struct.
BOOST_DESCRIBE_STRUCT(KivoExecutionEnvironment, (),
                      (schemaVersion, environmentID, environmentHash, roots, pathSafetyPolicy, executableAllowlist,
                       networkPolicy, secretPolicy, resourcePolicy, cancellationHandle, evidenceReferences,
                       teardownState, teardownEvidence, createdAt, updatedAt))
SUPPORT_JSON_DECLARE(KivoExecutionEnvironment);

}  // namespace kivo
