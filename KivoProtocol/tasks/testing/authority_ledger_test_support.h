// Valid ledger records and error catchers shared by the ledger's tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/tasks/authority_ledger.h"
#include "KivoProtocol/tasks/authority_ledger_append_result.h"
#include "Support/json/codec.h"

namespace kivo::testing {

using LedgerError = KivoAuthorityLedgerValidationError;

inline KivoAuthorityLedgerScope workspaceScope(std::string id = "ws-1") {
  return {KivoAuthorityLedgerScopeKind::workspace, std::move(id)};
}

// The default revision and identifier belong together with those of ledgerHead and acceptedResult.
// A test that changes one usually has to pass the other too, or the records no longer describe the
// same event.
inline KivoAuthorityLedgerEvent ledgerEvent(std::int64_t revision = 3, std::string eventID = "evt-3") {
  return {1,
          KivoAuthorityLedgerAuthority::macos,
          "producer-1",
          workspaceScope(),
          revision,
          std::move(eventID),
          "entity-1",
          "mission.updated",
          std::nullopt,
          std::nullopt,
          "2024-02-29T23:59:59Z",
          {KivoAuthorityLedgerRecordKind::mission, "mission-1", std::nullopt, std::nullopt}};
}

// Passing std::nullopt gives a head without a last event.
inline KivoAuthorityLedgerHead ledgerHead(std::int64_t revision = 3, std::optional<std::string> last = "evt-3") {
  return {1, workspaceScope(), revision, std::move(last)};
}

// The 2 lies one below revision 3 of the default event, so the event is the direct successor.
inline KivoAuthorityLedgerAppendRequest appendRequest() { return {1, workspaceScope(), 2, ledgerEvent()}; }

// Repeats evt-3 and 3 literally beside the default head and event, so a change to those defaults
// must be made here as well.
inline KivoAuthorityLedgerAppendResult acceptedResult() {
  return {1,
          KivoAuthorityLedgerAppendOutcome::accepted,
          workspaceScope(),
          "evt-3",
          3,
          ledgerHead(),
          ledgerEvent(),
          false,
          std::nullopt};
}

// The ledger error `f` throws, or nothing when it returns.
template <class F>
std::optional<LedgerError> ledgerErrorOf(F&& f) {
  // Catches the ledger error alone; any other exception leaves the helper and fails the calling
  // test.
  try {
    f();
  } catch (const LedgerError& error) {
    return error;
  }
  return std::nullopt;
}

// What decoding `json` as T ends in: nothing, a ledger error, or a codec error (kind and path).
struct DecodeOutcome {
  std::optional<LedgerError> ledger;
  std::optional<support::json::DecodingErrorKind> codecKind;
  std::string codecPath;
  // The path plays no part here, since it is filled only together with the codec kind.
  bool ok() const { return !ledger && !codecKind; }
};

// Discards the decoded value and keeps only how the decode ended. At most one of the two errors is
// set, because a single exception ends the call; exceptions of other types pass through.
template <class T>
DecodeOutcome decodeOutcome(std::string_view json, const support::json::DecoderSettings& settings = {}) {
  DecodeOutcome outcome;
  try {
    (void)support::json::decode<T>(json, settings);
  } catch (const LedgerError& error) {
    outcome.ledger = error;
  } catch (const support::json::DecodingError& error) {
    outcome.codecKind = error.kind();
    outcome.codecPath = error.codingPath();
  }
  return outcome;
}

}  // namespace kivo::testing
