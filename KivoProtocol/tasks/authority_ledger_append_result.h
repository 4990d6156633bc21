// The ledger writer's answer to an append request, and the rules a reader may rely on: for each
// outcome which fields are present, which reasons are allowed and how the result's revision
// relates to the head. `validated()` returns the result unchanged or throws the first failing
// KivoAuthorityLedgerValidationError; decoding is the ledger's strict form, reading nested
// records with their own checks, then runs `validated()`. Texts compare under canonical
// equivalence.
//
//   const auto result = support::json::decode<KivoAuthorityLedgerAppendResult>(json);  // consistent
//   if (result.outcome == KivoAuthorityLedgerAppendOutcome::accepted) adopt(result.head);
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "KivoProtocol/tasks/authority_ledger.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoAuthorityLedgerAppendOutcome,
                         (accepted, "accepted"),
                         (duplicate, "duplicate"),
                         (stale, "stale"),
                         (conflict, "conflict"),
                         (quarantined, "quarantined"),
                         (nonDurable, "nonDurable"));

// The only reasons a non-durable result may give.
SUPPORT_JSON_STRING_ENUM(KivoAuthorityLedgerNonDurableReason,
                         (bridgeUnavailable, "bridge-unavailable"),
                         (stagedOffline, "staged-offline"));

struct KivoAuthorityLedgerAppendResult {
  static constexpr std::int64_t currentSchemaVersion = 1;

  std::int64_t schemaVersion = currentSchemaVersion;
  KivoAuthorityLedgerAppendOutcome outcome = KivoAuthorityLedgerAppendOutcome::accepted;
  KivoAuthorityLedgerScope scope;
  std::string eventID;
  std::int64_t revision = 0;
  KivoAuthorityLedgerHead head;
  std::optional<KivoAuthorityLedgerEvent> event;  // present exactly for accepted and duplicate
  bool quarantined = false;
  std::optional<std::string> reason;

  // Whatever the rest of the result says.
  bool isNonDurable() const { return outcome == KivoAuthorityLedgerAppendOutcome::nonDurable; }

  KivoAuthorityLedgerAppendResult validated() const;

  friend bool operator==(const KivoAuthorityLedgerAppendResult& a, const KivoAuthorityLedgerAppendResult& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAuthorityLedgerAppendResult, (),
                      (schemaVersion, outcome, scope, eventID, revision, head, event, quarantined, reason))
SUPPORT_JSON_DECLARE(KivoAuthorityLedgerAppendResult);

}  // namespace kivo
