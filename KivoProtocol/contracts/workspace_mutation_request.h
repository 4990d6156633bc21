// One file-system change that the host application authorized inside a granted workspace, with
// the file identities it saw, its single-use authorization proof and who asked for it.
// Plain values: they construct, code, compare and hash, and check nothing; every acceptance rule
// is the runner service's. JSON: keys are the field names, unknown keys ignored, optional fields
// absent when missing or null, the two parent-identity lists empty when missing or null.
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Support/base64/base64.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo {

// The twelve operations the contract carries; the runner service performs only the first five.
SUPPORT_JSON_STRING_ENUM(WorkspaceMutationOperation,
                         (create, "create"),
                         (replace, "replace"),
                         (append, "append"),
                         (copy, "copy"),
                         (mkdir, "mkdir"),
                         (move, "move"),
                         (remove, "remove"),
                         (trash, "trash"),
                         (quarantine, "quarantine"),
                         (recursiveDirectory, "recursive_directory"),
                         (screenshot, "screenshot"),
                         (record, "record"));

SUPPORT_JSON_STRING_ENUM(WorkspaceMutationDestinationPolicy,
                         (strictNew, "strict_new"),
                         (existingOnly, "existing_only"),
                         (rejectExisting, "reject_existing"));

SUPPORT_JSON_STRING_ENUM(WorkspaceMutationFileType,
                         (regular, "regular"),
                         (directory, "directory"),
                         (other, "other"),
                         (missing, "missing"));

// One file's identity as a status call reports it.
struct WorkspaceMutationIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  WorkspaceMutationFileType fileType = WorkspaceMutationFileType::regular;
  std::optional<std::uint32_t> mode;  // low 12 bits of st_mode, without the type bits
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> modificationNanoseconds;  // since 1970-01-01T00:00:00Z
  std::optional<std::int64_t> changeNanoseconds;

  bool operator==(const WorkspaceMutationIdentity&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorkspaceMutationIdentity, (),
                      (device, inode, fileType, mode, size, modificationNanoseconds, changeNanoseconds))
SUPPORT_JSON_DECLARE(WorkspaceMutationIdentity);

// Who asked for the mutation; copied unchanged into every response.
struct WorkspaceMutationProvenance {
  std::string surface;
  std::string authority;
  std::optional<std::string> helperID;
  std::optional<std::string> helperVersion;
  std::optional<std::string> callerBundleID;
  std::optional<std::string> callerTeamID;

  bool operator==(const WorkspaceMutationProvenance&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorkspaceMutationProvenance, (),
                      (surface, authority, helperID, helperVersion, callerBundleID, callerTeamID))
SUPPORT_JSON_DECLARE(WorkspaceMutationProvenance);

// The single-use authorization the host application signs for one request.
struct WorkspaceMutationAuthorizationProof {
  std::int64_t schemaVersion = 1;
  support::Uuid planID;
  support::Uuid requestID;
  support::Date issuedAt;
  support::Date expiresAt;
  std::int64_t epoch = 0;
  support::Uuid nonce;
  std::string requestDigest;  // SHA-256 of the request's canonical signing form, lower-case hex
  std::string signature;      // base64 of an HMAC-SHA256 tag

  bool operator==(const WorkspaceMutationAuthorizationProof&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorkspaceMutationAuthorizationProof, (),
                      (schemaVersion, planID, requestID, issuedAt, expiresAt, epoch, nonce, requestDigest, signature))
SUPPORT_JSON_DECLARE(WorkspaceMutationAuthorizationProof);

struct WorkspaceMutationRequest {
  static constexpr std::int64_t currentSchemaVersion = 1;

  std::int64_t schemaVersion = currentSchemaVersion;
  support::Uuid requestID;
  support::Uuid planID;
  std::string stableStepID;
  WorkspaceMutationOperation operation = WorkspaceMutationOperation::create;
  std::string canonicalRoot;
  WorkspaceMutationIdentity rootIdentity;
  support::Uuid scopeGrantID;
  std::vector<WorkspaceMutationIdentity> expectedParentIdentities;
  std::vector<WorkspaceMutationIdentity> expectedSourceParentIdentities;
  std::string relativeTarget;
  std::optional<std::string> relativeSource;
  std::optional<WorkspaceMutationIdentity> expectedTargetIdentity;
  std::optional<WorkspaceMutationIdentity> expectedSourceIdentity;
  std::optional<std::string> expectedTargetHash;
  std::optional<std::string> expectedSourceHash;
  std::optional<std::string> expectedTargetSnapshotID;
  std::optional<std::string> expectedSourceSnapshotID;
  WorkspaceMutationDestinationPolicy destinationPolicy = WorkspaceMutationDestinationPolicy::strictNew;
  std::optional<std::string> contentHash;
  std::optional<support::Bytes> contentData;
  std::optional<std::uint32_t> mode;
  std::int64_t maxBytes = 0;
  WorkspaceMutationAuthorizationProof authorizationProof;
  support::Uuid cancellationID;
  support::Date deadline;
  WorkspaceMutationProvenance provenance;

  bool operator==(const WorkspaceMutationRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorkspaceMutationRequest, (),
                      (schemaVersion, requestID, planID, stableStepID, operation, canonicalRoot, rootIdentity,
                       scopeGrantID, expectedParentIdentities, expectedSourceParentIdentities, relativeTarget,
                       relativeSource, expectedTargetIdentity, expectedSourceIdentity, expectedTargetHash,
                       expectedSourceHash, expectedTargetSnapshotID, expectedSourceSnapshotID, destinationPolicy,
                       contentHash, contentData, mode, maxBytes, authorizationProof, cancellationID, deadline,
                       provenance))
SUPPORT_JSON_DECLARE(WorkspaceMutationRequest);

}  // namespace kivo

// Memberwise hashing, fields in table order; pairs with the memberwise equality.
template <>
struct std::hash<kivo::WorkspaceMutationIdentity> {
  std::size_t operator()(const kivo::WorkspaceMutationIdentity& value) const noexcept;
};
template <>
struct std::hash<kivo::WorkspaceMutationProvenance> {
  std::size_t operator()(const kivo::WorkspaceMutationProvenance& value) const noexcept;
};
template <>
struct std::hash<kivo::WorkspaceMutationAuthorizationProof> {
  std::size_t operator()(const kivo::WorkspaceMutationAuthorizationProof& value) const noexcept;
};
template <>
struct std::hash<kivo::WorkspaceMutationRequest> {
  std::size_t operator()(const kivo::WorkspaceMutationRequest& value) const noexcept;
};
