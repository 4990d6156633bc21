// For tests only: sample workspace mutation records with every field set, and small helpers that
// edit a JSON document at a key path and check a decoding failure's kind and coding path.
// Shared by the contract tests and the execution record tests that embed these records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "KivoProtocol/contracts/workspace_mutation_response.h"
#include "Support/json/codec.h"
#include "Support/json/value.h"

namespace kivo::testing {

// Dereferences the parse result without a check, so pass only well-formed UUID text.
inline support::Uuid uuid(std::string_view text) { return *support::Uuid::parse(text); }

// Only the inode and the file type vary between samples, so records use different inodes to tell
// their identities apart.
inline WorkspaceMutationIdentity sampleIdentity(std::uint64_t inode,
                                                WorkspaceMutationFileType type = WorkspaceMutationFileType::directory) {
  // The modification time is 1,733,000,000 seconds plus 123,456,789 nanoseconds. It is odd and
  // above 2^53, so a codec that passed it through a double would change it and a round-trip
  // comparison would fail. Designated initializers have to follow the declaration order of the
  // struct.
  return {.device = 16777232,
          .inode = inode,
          .fileType = type,
          .mode = 0755,
          .size = 4096,
          .modificationNanoseconds = 1'733'000'000'123'456'789,
          .changeNanoseconds = 1'733'000'001'000'000'000};
}

inline WorkspaceMutationProvenance sampleProvenance() {
  return {.surface = "chat",
          .authority = "Korvane",
          .helperID = "com.velmora.korvane.ostrel",
          .helperVersion = "1.0",
          .callerBundleID = "com.velmora.korvane",
          .callerTeamID = "TEAM123456"};
}

// A replace request with every optional field present.
inline WorkspaceMutationRequest sampleRequest() {
  // Both IDs are kept in locals because the authorization proof below repeats them. A request and
  // proof built from separate literals could drift apart.
  const support::Uuid planID = uuid("0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8");
  const support::Uuid requestID = uuid("11111111-2222-4333-8444-555555555555");
  // The identities use inodes 2 to 7, one each, so two swapped identity fields break equality. The
  // source hash is upper-case on purpose of contrast with the others, so a codec that folded case
  // would be noticed. The fractions .25 and .5 are exact in binary, which lets the dates survive a
  // round trip unchanged.
  return {
      .schemaVersion = 1,
      .requestID = requestID,
      .planID = planID,
      .stableStepID = "step-1",
      .operation = WorkspaceMutationOperation::replace,
      .canonicalRoot = "/Users/kim/Projects/demo",
      .rootIdentity = sampleIdentity(2),
      .scopeGrantID = uuid("22222222-3333-4444-8555-666666666666"),
      .expectedParentIdentities = {sampleIdentity(3), sampleIdentity(4)},
      .expectedSourceParentIdentities = {sampleIdentity(5)},
      .relativeTarget = "src/app/main.txt",
      .relativeSource = "src/app/template.txt",
      .expectedTargetIdentity = sampleIdentity(6, WorkspaceMutationFileType::regular),
      .expectedSourceIdentity = sampleIdentity(7, WorkspaceMutationFileType::regular),
      .expectedTargetHash = std::string(64, 'a'),
      .expectedSourceHash = std::string(64, 'B'),
      .expectedTargetSnapshotID = "snap-target",
      .expectedSourceSnapshotID = "snap-source",
      .destinationPolicy = WorkspaceMutationDestinationPolicy::existingOnly,
      .contentHash = std::string(64, 'c'),
      .contentData = support::Bytes::fromString("hello, workspace\n"),
      .mode = 0644,
      .maxBytes = 1024,
      .authorizationProof = {.schemaVersion = 1,
                             .planID = planID,
                             .requestID = requestID,
                             .issuedAt = support::Date::fromTimeIntervalSinceReferenceDate(754'000'000.25),
                             .expiresAt = support::Date::fromTimeIntervalSinceReferenceDate(754'000'300.5),
                             .epoch = 7,
                             .nonce = uuid("33333333-4444-4555-8666-777777777777"),
                             .requestDigest = std::string(64, 'd'),
                             .signature = "c2lnbmF0dXJl"},
      .cancellationID = uuid("44444444-5555-4666-8777-888888888888"),
      .deadline = support::Date::fromTimeIntervalSinceReferenceDate(754'000'120.0),
      .provenance = sampleProvenance(),
  };
}

// The plan ID comes from the caller, while the request ID, step, operation and provenance come
// from sampleRequest. Pass that request's planID to get a response that answers it.
inline WorkspaceMutationResponse sampleResponse(const support::Uuid& planID) {
  const WorkspaceMutationRequest request = sampleRequest();
  // Describes a committed replace. The before identity (inode 6) and before hash (all 'a') equal
  // what sampleRequest expects of its target, and the after values differ from them. The byte
  // count 17 is the length of the request's content, newline included. The source and error fields
  // are absent.
  return {.schemaVersion = 1,
          .requestID = request.requestID,
          .planID = planID,
          .stableStepID = request.stableStepID,
          .operation = request.operation,
          .outcome = WorkspaceMutationOutcome::committed,
          .sideEffect = WorkspaceMutationSideEffect::committed,
          .beforeTargetIdentity = sampleIdentity(6, WorkspaceMutationFileType::regular),
          .afterTargetIdentity = sampleIdentity(8, WorkspaceMutationFileType::regular),
          .beforeSourceIdentity = std::nullopt,
          .afterSourceIdentity = std::nullopt,
          .beforeTargetHash = std::string(64, 'a'),
          .afterTargetHash = std::string(64, 'e'),
          .beforeSourceHash = std::nullopt,
          .afterSourceHash = std::nullopt,
          .bytes = 17,
          .verification = WorkspaceMutationVerification::passed,
          .rollback = WorkspaceMutationRecovery::notAvailable,
          .recovery = WorkspaceMutationRecovery::notAttempted,
          .provenance = request.provenance,
          .errorCode = std::nullopt,
          .errorMessage = std::nullopt};
}

// ---- JSON editing ----

using support::json::Value;

// `root` with the value at `path` replaced by `replacement`, or removed when it is absent.
inline Value edited(const Value& root, std::initializer_list<std::string_view> path, std::optional<Value> replacement) {
  // Copied into a vector because an initializer list has no indexing. The path needs at least one
  // key, since apply reads keys[0] before it can know that the path is finished.
  std::vector<std::string_view> keys(path);
  struct Editor {
    static Value apply(const Value& node, const std::vector<std::string_view>& keys, std::size_t i,
                       const std::optional<Value>& replacement) {
      const Value::Object* object = node.asObject();
      // A path that runs into text, a number or an array stops here and leaves that node as it
      // was, with no report. Array elements therefore cannot be reached by a path.
      if (object == nullptr) return node;
      // Works on a copy, so the input document is not altered and one base document can serve many
      // cases.
      Value::Object members = *object;
      const auto match =
          std::find_if(members.begin(), members.end(), [&](const Value::Member& m) { return m.first == keys[i]; });
      if (i + 1 == keys.size()) {
        // Replacing is an erase followed by an append, so the key moves to the end of its object:
        // {"a":1,"b":2} with a set to 3 becomes {"b":2,"a":3}. A key that was not there is simply
        // added, which is how tests insert unknown fields. The erase invalidates match, so it must
        // not be used after this.
        if (match != members.end()) members.erase(match);
        if (replacement) members.emplace_back(std::string(keys[i]), *replacement);
      } else if (match != members.end()) {
        // Only existing members are entered. If a key in the middle of the path is missing,
        // nothing is created and the object comes back unchanged.
        match->second = apply(match->second, keys, i + 1, replacement);
      }
      return Value(std::move(members));
    }
  };
  return Editor::apply(root, keys, 0, replacement);
}

// Removes the key altogether, which is a different input from a key holding null.
inline Value without(const Value& root, std::initializer_list<std::string_view> path) {
  return edited(root, path, std::nullopt);
}
// Pass Value() to store a JSON null. The key then stays in the document, unlike with without().
inline Value replacing(const Value& root, std::initializer_list<std::string_view> path, Value value) {
  return edited(root, path, std::move(value));
}

// Goes through JSON text, so the tests look at what the codec really writes.
template <class T>
Value toValue(const T& record) {
  return support::json::parse(support::json::encode(record));
}

// The reverse of toValue, also by way of text. Decoding errors are thrown to the caller.
template <class T>
T fromValue(const Value& value) {
  return support::json::decode<T>(support::json::serialize(value));
}

// Decodes `json` as T and checks that it fails with `kind` at `codingPath`.
template <class T>
::testing::AssertionResult failsToDecode(std::string_view json, support::json::DecodingErrorKind kind,
                                         std::string_view codingPath) {
  // Only decoding errors are judged here. Any other exception leaves the helper.
  try {
    (void)support::json::decode<T>(json);
  } catch (const support::json::DecodingError& error) {
    // Kind and path must both match. Paths join keys with dots and show list positions in
    // brackets, as in "rootIdentity.mode" or "expectedParentIdentities[1]", and the path is empty
    // for the document itself.
    if (error.kind() == kind && error.codingPath() == codingPath) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed differently: " << error.what();
  }
  // Reached only when decode returned normally, which is a failure for this check.
  return ::testing::AssertionFailure() << "decoded";
}

// Takes an edited document, turns it into text and hands it to the overload above.
template <class T>
::testing::AssertionResult failsToDecode(const Value& value, support::json::DecodingErrorKind kind,
                                         std::string_view codingPath) {
  return failsToDecode<T>(support::json::serialize(value), kind, codingPath);
}

}  // namespace kivo::testing
