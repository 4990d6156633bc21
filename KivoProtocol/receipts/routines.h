// Saved routines: a repeatable procedure derived from a receipt (ordered tool steps with inputs,
// dependencies and verifiers) and the policy under which it may run again. Plain keyed JSON
// with no defaults; decoding never judges structure. Texts compare under canonical
// equivalence; hash with support::json::CanonicalHash.
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoRoutineApprovalLevel,
                         (askEveryTime, "ask_every_time"),
                         (allowLowRisk, "allow_low_risk"),
                         (manualOnly, "manual_only"));

struct KivoRoutineStep {
  std::string id;
  std::string toolName;
  std::map<std::string, std::string> input;
  std::vector<std::string> dependsOn;  // ids of earlier steps
  std::string verifierStrategy;
  std::string expectedOutcome;
  std::string compatibility;

  friend bool operator==(const KivoRoutineStep& a, const KivoRoutineStep& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoRoutineStep, (),
                      (id, toolName, input, dependsOn, verifierStrategy, expectedOutcome, compatibility))
SUPPORT_JSON_DECLARE(KivoRoutineStep);

// Any schema version decodes; only isStructurallyValid() insists on 1.
struct KivoRoutineProcedure {
  static constexpr std::int64_t currentSchemaVersion = 1;
  static constexpr std::size_t maxSteps = 32;
  static constexpr std::size_t maxInputEntries = 32;
  static constexpr std::size_t maxInputValueBytes = 65'536;

  std::int64_t schemaVersion = currentSchemaVersion;
  std::vector<KivoRoutineStep> steps;
  std::vector<std::string> preconditions;  // free text, never examined
  std::string rollbackPosture;

  // Version 1; 1 to 32 steps; a rollback posture; every step with its texts set, a verifier that
  // is not the bare word "passed", dependencies only on earlier steps, a fresh id, and at most 32
  // inputs of at most 65,536 UTF-8 bytes each. Nothing is trimmed.
  bool isStructurallyValid() const;

  friend bool operator==(const KivoRoutineProcedure& a, const KivoRoutineProcedure& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoRoutineProcedure, (), (schemaVersion, steps, preconditions, rollbackPosture))
SUPPORT_JSON_DECLARE(KivoRoutineProcedure);

struct KivoRoutineDefinition {
  std::string id;
  std::string name;
  std::string sourceReceiptID;
  support::Date createdAt;
  bool enabled = false;
  std::string scope;
  std::vector<std::string> toolAllowlist;
  std::vector<std::string> requiredCapabilities;
  KivoRoutineApprovalLevel approvalLevel = KivoRoutineApprovalLevel::askEveryTime;
  std::string verifierStrategy;
  std::optional<KivoRoutineProcedure> procedure = std::nullopt;
  std::optional<std::string> lastRunReceiptID = std::nullopt;
  std::optional<std::string> revocationReason = std::nullopt;  // present, even empty, means revoked

  // Enabled, not revoked, allowing low-risk runs, and carrying a structurally valid procedure.
  bool canRunAutomatically() const;

  friend bool operator==(const KivoRoutineDefinition& a, const KivoRoutineDefinition& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoRoutineDefinition, (),
                      (id, name, sourceReceiptID, createdAt, enabled, scope, toolAllowlist, requiredCapabilities,
                       approvalLevel, verifierStrategy, procedure, lastRunReceiptID, revocationReason))
SUPPORT_JSON_DECLARE(KivoRoutineDefinition);

}  // namespace kivo
