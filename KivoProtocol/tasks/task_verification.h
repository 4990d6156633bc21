// A task's verification plan and its results: what must be checked and how
// (KivoTaskVerificationRequirement), and the outcome of one attempt (KivoTaskVerificationResult).
// Plain keyed JSON form: the requirement's `command` may be missing or null; every other key is
// required; unknown keys are ignored; an unknown strategy or state fails the decode.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/operator/capability_vocabulary.h"
#include "KivoProtocol/receipts/task_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoTaskVerificationRequirement {
  std::string id;
  KivoCapabilityVerificationStrategy strategy = KivoCapabilityVerificationStrategy::none;
  std::optional<std::string> command;  // the command that performs the check
  std::string expectedOutcome;
  bool required = false;  // whether the check is mandatory

  friend bool operator==(const KivoTaskVerificationRequirement& a, const KivoTaskVerificationRequirement& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoTaskVerificationRequirement, (), (id, strategy, command, expectedOutcome, required))
SUPPORT_JSON_DECLARE(KivoTaskVerificationRequirement);

struct KivoTaskVerificationResult {
  std::string id;
  std::string requirementID;  // the requirement it answers
  KivoCapabilityVerificationStrategy strategy = KivoCapabilityVerificationStrategy::none;
  KivoAutonomyVerificationState state = KivoAutonomyVerificationState::pending;
  std::string summary;
  std::vector<std::string> evidenceIDs;
  std::int64_t attempt = 0;
  support::Date startedAt;
  support::Date finishedAt;

  friend bool operator==(const KivoTaskVerificationResult& a, const KivoTaskVerificationResult& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoTaskVerificationResult, (),
                      (id, requirementID, strategy, state, summary, evidenceIDs, attempt, startedAt, finishedAt))
SUPPORT_JSON_DECLARE(KivoTaskVerificationResult);

}  // namespace kivo
