// The artifact specification: what an artifact must be (kind, title, format), where it goes,
// what it is built from, how it will be validated and how it may be promoted. Construction
// checks nothing; validate() raises the first broken rule; reading is strict and ends in
// validate(), a violation reported under the record's name.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/artifacts/artifact_contract.h"
#include "KivoProtocol/artifacts/artifact_kind.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoArtifactFormat, (text, "text"), (markdown, "markdown"), (json, "json"), (csv, "csv"),
                         (html, "html"), (pdf, "pdf"), (docx, "docx"), (xlsx, "xlsx"), (pptx, "pptx"),
                         (other, "other"));
SUPPORT_JSON_STRING_ENUM(KivoArtifactDestinationKind, (staging, "staging"), (confinedFile, "confined_file"),
                         (appNative, "app_native"), (export_, "export"));
SUPPORT_JSON_STRING_ENUM(KivoArtifactSourceRole, (input, "input"), (context, "context"), (template_, "template"),
                         (reference, "reference"), (evidence, "evidence"));
SUPPORT_JSON_STRING_ENUM(KivoArtifactSourceFreshness, (current, "current"), (stale, "stale"),
                         (unknown, "unknown"));
SUPPORT_JSON_STRING_ENUM(KivoArtifactValidationCheckKind, (parse, "parse"), (mime, "mime"), (hash, "hash"),
                         (schema, "schema"), (shape, "shape"), (semantic, "semantic"),
                         (preservation, "preservation"), (custom, "custom"));
SUPPORT_JSON_STRING_ENUM(KivoArtifactPromotionMode, (none, "none"), (confinedFile, "confined_file"),
                         (appNative, "app_native"), (export_, "export"));

// Where the artifact is delivered. The path below the target is only bounded in length: nothing
// here resolves it or writes there.
struct KivoArtifactDestination {
  static constexpr std::string_view contractName = "destination";
  static constexpr support::json::ReadingRules jsonRules = artifactContractRules();

  KivoArtifactDestinationKind kind = KivoArtifactDestinationKind::staging;
  std::string target;
  std::optional<std::string> relativePath;

  void validate() const;
  friend bool operator==(const KivoArtifactDestination& a, const KivoArtifactDestination& b);
};
BOOST_DESCRIBE_STRUCT(KivoArtifactDestination, (), (kind, target, relativePath))
SUPPORT_JSON_DECLARE(KivoArtifactDestination);

// One input the artifact is built from; its identity in lists is `sourceID`.
struct KivoArtifactSourceReference {
  static constexpr std::string_view contractName = "source";
  static constexpr support::json::ReadingRules jsonRules = artifactContractRules();

  std::string sourceID;
  std::optional<std::string> snapshotID;
  std::optional<std::string> contentHash;
  std::optional<std::string> uri;
  std::optional<std::string> path;
  KivoArtifactSourceRole role = KivoArtifactSourceRole::input;
  KivoArtifactSourceFreshness freshness = KivoArtifactSourceFreshness::unknown;
  std::optional<std::string> capturedAt;

  void validate() const;
  friend bool operator==(const KivoArtifactSourceReference& a, const KivoArtifactSourceReference& b);
};
BOOST_DESCRIBE_STRUCT(KivoArtifactSourceReference, (),
                      (sourceID, snapshotID, contentHash, uri, path, role, freshness, capturedAt))
SUPPORT_JSON_DECLARE(KivoArtifactSourceReference);

// One structural check of a validation contract; its identity in lists is `id`.
struct KivoArtifactValidationCheck {
  static constexpr std::string_view contractName = "validation.check";
  static constexpr std::string_view jsonDefaultedFields[] = {"required"};
  static constexpr support::json::ReadingRules jsonRules = artifactContractRules(jsonDefaultedFields);

  std::string id;
  KivoArtifactValidationCheckKind kind = KivoArtifactValidationCheckKind::custom;
  std::string description;
  bool required = true;

  void validate() const;
  friend bool operator==(const KivoArtifactValidationCheck& a, const KivoArtifactValidationCheck& b);
};
BOOST_DESCRIBE_STRUCT(KivoArtifactValidationCheck, (), (id, kind, description, required))
SUPPORT_JSON_DECLARE(KivoArtifactValidationCheck);

// How the artifact will be validated. The empty contract is valid.
struct KivoArtifactValidationContract {
  static constexpr std::string_view contractName = "validation";
  static constexpr std::string_view jsonDefaultedFields[] = {"structuralChecks", "semanticRequirements",
                                                             "semanticRequirementIDs", "preserveUnrelatedContent"};
  static constexpr support::json::ReadingRules jsonRules = artifactContractRules(jsonDefaultedFields);

  std::vector<KivoArtifactValidationCheck> structuralChecks;
  std::vector<std::string> semanticRequirements;
  std::vector<std::string> semanticRequirementIDs;
  bool preserveUnrelatedContent = false;
  std::optional<std::string> requiredMimeType;

  void validate() const;
  friend bool operator==(const KivoArtifactValidationContract& a, const KivoArtifactValidationContract& b);
};
BOOST_DESCRIBE_STRUCT(KivoArtifactValidationContract, (),
                      (structuralChecks, semanticRequirements, semanticRequirementIDs, preserveUnrelatedContent,
                       requiredMimeType))
SUPPORT_JSON_DECLARE(KivoArtifactValidationContract);

// How a finished artifact may be promoted. The default is what a specification without the key
// reads: not promoted, approval required, no target, revalidation on.
struct KivoArtifactPromotionBehavior {
  static constexpr std::string_view contractName = "promotion";
  static constexpr std::string_view jsonDefaultedFields[] = {"requiresApproval", "revalidateBeforePromotion"};
  static constexpr support::json::ReadingRules jsonRules = artifactContractRules(jsonDefaultedFields);

  KivoArtifactPromotionMode mode = KivoArtifactPromotionMode::none;
  bool requiresApproval = true;
  std::optional<std::string> target;
  bool revalidateBeforePromotion = true;

  void validate() const;
  friend bool operator==(const KivoArtifactPromotionBehavior& a, const KivoArtifactPromotionBehavior& b);
};
BOOST_DESCRIBE_STRUCT(KivoArtifactPromotionBehavior, (), (mode, requiresApproval, target, revalidateBeforePromotion))
SUPPORT_JSON_DECLARE(KivoArtifactPromotionBehavior);

// The specification. Reading refuses any schema version but 1 before anything else is read.
struct KivoArtifactSpec {
  static constexpr std::string_view contractName = "spec";
  static constexpr std::int64_t currentSchemaVersion = 1;
  static constexpr std::string_view jsonDefaultedFields[] = {"schemaVersion", "requirements", "sources",
                                                             "constraints",   "validation",   "promotion"};
  static constexpr support::json::ReadingRules jsonRules = artifactContractRules(jsonDefaultedFields);

  std::int64_t schemaVersion = currentSchemaVersion;
  std::string specID;
  std::optional<std::string> artifactID;
  KivoArtifactKind kind = KivoArtifactKind::plan;
  std::string title;
  KivoArtifactFormat requestedFormat = KivoArtifactFormat::text;
  KivoArtifactDestination destination;
  std::vector<std::string> requirements;
  std::vector<KivoArtifactSourceReference> sources;
  std::vector<std::string> constraints;
  KivoArtifactValidationContract validation;
  KivoArtifactPromotionBehavior promotion;
  std::optional<std::string> createdAt;

  const std::string& id() const { return specID; }
  void validate() const;
  friend bool operator==(const KivoArtifactSpec& a, const KivoArtifactSpec& b);
};
BOOST_DESCRIBE_STRUCT(KivoArtifactSpec, (),
                      (schemaVersion, specID, artifactID, kind, title, requestedFormat, destination, requirements,
                       sources, constraints, validation, promotion, createdAt))
SUPPORT_JSON_DECLARE(KivoArtifactSpec);

}  // namespace kivo
