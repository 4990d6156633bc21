// The authority ledger's records as its writer and readers outside this system exchange them:
// scope, record reference, event, head and append request. Every record's `validated()` returns
// it unchanged or throws the first failing KivoAuthorityLedgerValidationError, and decoding is
// strict and runs the same checks, so a decoded record is always a valid one: an unknown key
// fails (null or not, nested objects too) before any field is read, a present null fails, missing
// optional keys take their defaults, and a schema version other than 1 fails as soon as it is
// read. Encoding writes the stored values unchecked; only the head writes an absent
// `lastEventID` as null. Texts compare (and hash) under canonical equivalence; lengths count the
// stored UTF-8 bytes.
//
//   KivoAuthorityLedgerHead head = support::json::decode<KivoAuthorityLedgerHead>(json);  // valid
//   std::unordered_set<KivoAuthorityLedgerScope, support::json::CanonicalHash> scopes;
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/tasks/authority_ledger_error.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoAuthorityLedgerAuthority,
                         (macos, "macos"),
                         (cliStaged, "cli_staged"),
                         (projectionReader, "projection_reader"));

SUPPORT_JSON_STRING_ENUM(KivoAuthorityLedgerScopeKind, (global, "global"), (host, "host"), (workspace, "workspace"));

SUPPORT_JSON_STRING_ENUM(KivoAuthorityLedgerRecordKind,
                         (mission, "mission"),
                         (replay, "replay"),
                         (receipt, "receipt"));

struct KivoAuthorityLedgerScope {
  KivoAuthorityLedgerScopeKind kind = KivoAuthorityLedgerScopeKind::global;
  std::string id;

  KivoAuthorityLedgerScope validated() const;

  friend bool operator==(const KivoAuthorityLedgerScope& a, const KivoAuthorityLedgerScope& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAuthorityLedgerScope, (), (kind, id))
SUPPORT_JSON_DECLARE(KivoAuthorityLedgerScope);

struct KivoAuthorityLedgerRecordReference {
  KivoAuthorityLedgerRecordKind recordKind = KivoAuthorityLedgerRecordKind::mission;
  std::string recordID;
  std::optional<std::int64_t> recordRevision;
  std::optional<std::string> contentHash;  // 64 hexadecimal digits, either case

  KivoAuthorityLedgerRecordReference validated() const;

  friend bool operator==(const KivoAuthorityLedgerRecordReference& a, const KivoAuthorityLedgerRecordReference& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAuthorityLedgerRecordReference, (), (recordKind, recordID, recordRevision, contentHash))
SUPPORT_JSON_DECLARE(KivoAuthorityLedgerRecordReference);

struct KivoAuthorityLedgerEvent {
  static constexpr std::int64_t currentSchemaVersion = 1;

  std::int64_t schemaVersion = currentSchemaVersion;
  KivoAuthorityLedgerAuthority authority = KivoAuthorityLedgerAuthority::macos;
  std::string producerID;
  KivoAuthorityLedgerScope scope;
  std::int64_t revision = 0;
  std::string eventID;
  std::string entityID;
  std::string eventKind;
  std::optional<std::string> causationID;
  std::optional<std::string> correlationID;
  std::string timestamp;  // kept exactly as given; see ledger_timestamp.h
  KivoAuthorityLedgerRecordReference record;

  KivoAuthorityLedgerEvent validated() const;

  friend bool operator==(const KivoAuthorityLedgerEvent& a, const KivoAuthorityLedgerEvent& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAuthorityLedgerEvent, (),
                      (schemaVersion, authority, producerID, scope, revision, eventID, entityID, eventKind, causationID,
                       correlationID, timestamp, record))
SUPPORT_JSON_DECLARE(KivoAuthorityLedgerEvent);

struct KivoAuthorityLedgerHead {
  static constexpr std::int64_t currentSchemaVersion = 1;

  std::int64_t schemaVersion = currentSchemaVersion;
  KivoAuthorityLedgerScope scope;
  std::int64_t revision = 0;
  std::optional<std::string> lastEventID;  // absent exactly when `revision` is 0

  KivoAuthorityLedgerHead validated() const;

  friend bool operator==(const KivoAuthorityLedgerHead& a, const KivoAuthorityLedgerHead& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAuthorityLedgerHead, (), (schemaVersion, scope, revision, lastEventID))
SUPPORT_JSON_DECLARE(KivoAuthorityLedgerHead);

// The request checks neither the event's scope against its own nor the expected revision
// against the event's: the writer decides those when it appends.
struct KivoAuthorityLedgerAppendRequest {
  static constexpr std::int64_t currentSchemaVersion = 1;

  std::int64_t schemaVersion = currentSchemaVersion;
  KivoAuthorityLedgerScope scope;
  std::int64_t expectedRevision = 0;
  KivoAuthorityLedgerEvent event;

  KivoAuthorityLedgerAppendRequest validated() const;

  friend bool operator==(const KivoAuthorityLedgerAppendRequest& a, const KivoAuthorityLedgerAppendRequest& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAuthorityLedgerAppendRequest, (), (schemaVersion, scope, expectedRevision, event))
SUPPORT_JSON_DECLARE(KivoAuthorityLedgerAppendRequest);

// The shared checks, for the append result's rules. Each throws invalidField(path) on failure.
// Text: not empty and at most `maxBytes` UTF-8 bytes.
void checkLedgerText(std::string_view text, std::int64_t maxBytes, std::string_view path);
// Revision: 0 ... maxSafeRevision.
void checkLedgerRevision(std::int64_t revision, std::string_view path);

}  // namespace kivo
