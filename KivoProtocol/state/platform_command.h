// A companion's request that the host run one command, the action envelope that may bind it to a
// time window, to the command text and to the state snapshot the sender acted on, the check of
// that envelope, and the progress updates of a request. The check reads no clock (the caller
// passes `now`) and keeps no state: refusing a replayed envelope is the host's work.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo {

struct KivoPlatformCommandActionEnvelope {
  std::int64_t schemaVersion = 0;  // carried, never checked
  std::string id;
  std::string sourceSurface;
  std::string userVisibleLabel;
  std::string canonicalActionID;
  std::string targetKind;
  std::string targetID;
  std::string scope;
  std::string riskTier;
  std::string approvalPolicy;
  std::map<std::string, std::string> inputPayload;
  std::string createdAt;  // ISO-8601 text, read by the check
  std::string correlationID;
  std::string receiptID;
  std::string expectedVerifierStrategy;
  std::string restrictedModeBehavior;
  std::string nextSafeStep;
  std::optional<std::string> expiresAt = std::nullopt;
  std::optional<std::string> expectedStateUpdatedAt = std::nullopt;

  friend bool operator==(const KivoPlatformCommandActionEnvelope& a, const KivoPlatformCommandActionEnvelope& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoPlatformCommandActionEnvelope, (),
                      (schemaVersion, id, sourceSurface, userVisibleLabel, canonicalActionID, targetKind, targetID,
                       scope, riskTier, approvalPolicy, inputPayload, createdAt, correlationID, receiptID,
                       expectedVerifierStrategy, restrictedModeBehavior, nextSafeStep, expiresAt,
                       expectedStateUpdatedAt))
SUPPORT_JSON_DECLARE(KivoPlatformCommandActionEnvelope);

struct KivoPlatformCommandRequest {
  std::string command;
  std::optional<std::string> workingDirectory = std::nullopt;
  std::optional<KivoPlatformCommandActionEnvelope> actionEnvelope = std::nullopt;

  friend bool operator==(const KivoPlatformCommandRequest& a, const KivoPlatformCommandRequest& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoPlatformCommandRequest, (), (command, workingDirectory, actionEnvelope))
SUPPORT_JSON_DECLARE(KivoPlatformCommandRequest);

SUPPORT_JSON_STRING_ENUM(KivoPlatformCommandEnvelopeRejection, (invalidID, "invalid_id"),
                         (invalidTimestamp, "invalid_timestamp"), (futureDated, "future_dated"),
                         (expired, "expired"), (targetMismatch, "target_mismatch"), (staleState, "stale_state"));

struct KivoPlatformCommandEnvelopeValidation {
  bool isAllowed = false;
  std::optional<KivoPlatformCommandEnvelopeRejection> rejection = std::nullopt;  // absent when allowed

  static KivoPlatformCommandEnvelopeValidation allowed() { return {true, std::nullopt}; }
  static KivoPlatformCommandEnvelopeValidation rejected(KivoPlatformCommandEnvelopeRejection why) {
    return {false, why};
  }

  friend bool operator==(const KivoPlatformCommandEnvelopeValidation&,
                         const KivoPlatformCommandEnvelopeValidation&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoPlatformCommandEnvelopeValidation, (), (isAllowed, rejection))
SUPPORT_JSON_DECLARE(KivoPlatformCommandEnvelopeValidation);

struct KivoPlatformCommandEnvelopePolicy {
  KivoPlatformCommandEnvelopePolicy() = delete;

  static constexpr double maximumFutureSkew = 30;  // seconds
  static constexpr double maximumAge = 300;        // seconds

  // In order, the first failure deciding: a blank `id` (invalid_id); `createdAt` not an ISO-8601
  // internet date-time with or without fraction (invalid_timestamp), more than 30 s after `now`
  // (future_dated) or more than 300 s before it (expired); a present `expiresAt` unreadable
  // (invalid_timestamp) or at or before `now` (expired); a payload "command" that, trimmed, is not
  // the trimmed `command` (target_mismatch); a present `expectedStateUpdatedAt` unreadable, without
  // a current state time, or more than 0.001 s from it (stale_state). Times compare to the
  // nanosecond. A `now` that is not a finite time cannot place the envelope: invalid_timestamp.
  static KivoPlatformCommandEnvelopeValidation validate(const KivoPlatformCommandActionEnvelope& envelope,
                                                        std::string_view command, support::Date now,
                                                        std::optional<support::Date> currentStateUpdatedAt);
};

SUPPORT_JSON_STRING_ENUM(KivoPlatformCommandStatus, (queued, "queued"), (running, "running"),
                         (approvalRequired, "approvalRequired"), (denied, "denied"), (completed, "completed"),
                         (failed, "failed"));

struct KivoPlatformCommandUpdate {
  support::Uuid requestId;  // written in upper case, read in either case
  std::string command;
  KivoPlatformCommandStatus status = KivoPlatformCommandStatus::queued;
  std::optional<std::string> message = std::nullopt;
  bool isFinal = false;

  friend bool operator==(const KivoPlatformCommandUpdate& a, const KivoPlatformCommandUpdate& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoPlatformCommandUpdate, (), (requestId, command, status, message, isFinal))
SUPPORT_JSON_DECLARE(KivoPlatformCommandUpdate);

}  // namespace kivo
