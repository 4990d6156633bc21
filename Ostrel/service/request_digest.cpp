/*
 * Turns a workspace mutation request into one JSON text, and into the SHA-256 of that text in hex.
 * signingPayload copies the request into a local struct and encodes it with one fixed group of
 * settings; requestDigest hashes exactly the string signingPayload returns. Neither keeps state
 * between calls. Field names, the member list and the settings all shape the bytes, so changing
 * one of them changes the payload and digest of the same request.
 */
#include "Ostrel/service/request_digest.h"

#include <boost/describe/class.hpp>

#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

namespace ostrel {

namespace {

// The request without its proof, field for field.
struct SigningPayload {
  std::int64_t schemaVersion = 0;
  support::Uuid requestID;
  support::Uuid planID;
  std::string stableStepID;
  kivo::WorkspaceMutationOperation operation = kivo::WorkspaceMutationOperation::create;
  std::string canonicalRoot;
  kivo::WorkspaceMutationIdentity rootIdentity;
  support::Uuid scopeGrantID;
  std::vector<kivo::WorkspaceMutationIdentity> expectedParentIdentities;
  // Arrays keep their order in the JSON, since sorting touches only object keys: the same
  // identities listed in another order give another payload and digest.
  std::vector<kivo::WorkspaceMutationIdentity> expectedSourceParentIdentities;
  std::string relativeTarget;
  std::optional<std::string> relativeSource;
  std::optional<kivo::WorkspaceMutationIdentity> expectedTargetIdentity;
  std::optional<kivo::WorkspaceMutationIdentity> expectedSourceIdentity;
  std::optional<std::string> expectedTargetHash;
  std::optional<std::string> expectedSourceHash;
  std::optional<std::string> expectedTargetSnapshotID;
  std::optional<std::string> expectedSourceSnapshotID;
  kivo::WorkspaceMutationDestinationPolicy destinationPolicy = kivo::WorkspaceMutationDestinationPolicy::strictNew;
  std::optional<std::string> contentHash;
  // The bytes themselves go into the payload beside contentHash, so its size grows with the
  // content.
  std::optional<support::Bytes> contentData;
  std::optional<std::uint32_t> mode;
  std::int64_t maxBytes = 0;
  support::Uuid cancellationID;
  support::Date deadline;
  kivo::WorkspaceMutationProvenance provenance;
};
// This list is what the encoder can see of the struct. A member added above has to be added here
// and in signingPayload too, or its value would not reach the signed text. The order here does not
// show in the output, because the keys are sorted.
BOOST_DESCRIBE_STRUCT(SigningPayload, (),
                      (schemaVersion, requestID, planID, stableStepID, operation, canonicalRoot, rootIdentity,
                       scopeGrantID, expectedParentIdentities, expectedSourceParentIdentities, relativeTarget,
                       relativeSource, expectedTargetIdentity, expectedSourceIdentity, expectedTargetHash,
                       expectedSourceHash, expectedTargetSnapshotID, expectedSourceSnapshotID, destinationPolicy,
                       contentHash, contentData, mode, maxBytes, cancellationID, deadline, provenance))

constexpr support::json::EncoderSettings kCanonicalSettings{.keys = support::json::KeyForm::snakeCase,
                                                            .dates = support::json::DateForm::iso8601,
                                                            .sortedKeys = true,
                                                            .escapeSlash = false};

}  // namespace

std::string WorkspaceMutationCanonicalizer::signingPayload(const kivo::WorkspaceMutationRequest& request) {
  // Designated initializers must follow the declaration order of the struct, and a member left out
  // would keep its default, such as 0 for maxBytes.
  const SigningPayload payload{.schemaVersion = request.schemaVersion,
                               .requestID = request.requestID,
                               .planID = request.planID,
                               .stableStepID = request.stableStepID,
                               .operation = request.operation,
                               .canonicalRoot = request.canonicalRoot,
                               .rootIdentity = request.rootIdentity,
                               .scopeGrantID = request.scopeGrantID,
                               .expectedParentIdentities = request.expectedParentIdentities,
                               .expectedSourceParentIdentities = request.expectedSourceParentIdentities,
                               .relativeTarget = request.relativeTarget,
                               .relativeSource = request.relativeSource,
                               .expectedTargetIdentity = request.expectedTargetIdentity,
                               .expectedSourceIdentity = request.expectedSourceIdentity,
                               .expectedTargetHash = request.expectedTargetHash,
                               .expectedSourceHash = request.expectedSourceHash,
                               .expectedTargetSnapshotID = request.expectedTargetSnapshotID,
                               .expectedSourceSnapshotID = request.expectedSourceSnapshotID,
                               .destinationPolicy = request.destinationPolicy,
                               .contentHash = request.contentHash,
                               .contentData = request.contentData,
                               .mode = request.mode,
                               .maxBytes = request.maxBytes,
                               .cancellationID = request.cancellationID,
                               .deadline = request.deadline,
                               .provenance = request.provenance};
  try {
    // With these settings relativeTarget becomes the key relative_target, canonical_root comes
    // before content_data, and a path such as /tmp/x keeps its plain slashes.
    return support::json::encode(payload, kCanonicalSettings);
  } catch (const support::json::EncodingError&) {
    // An encoded struct has at least its braces, so an empty string can only mean that encoding
    // failed. Only EncodingError is turned into it; other exceptions reach the caller.
    return {};
  }
}

std::string WorkspaceMutationCanonicalizer::requestDigest(const kivo::WorkspaceMutationRequest& request) {
  // The view refers to the temporary string from signingPayload, which lives until the whole
  // return expression is evaluated, long enough for the hash to read it.
  return support::hex::sha256Hex(std::string_view(signingPayload(request)));
}

}  // namespace ostrel
