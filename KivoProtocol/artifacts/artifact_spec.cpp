/*
 * Enforces the rules of an artifact specification and reads it from JSON.
 * KivoArtifactSpec::validate() walks its own fields and hands over to the validate() of each
 * nested record, throwing at the first broken rule, so the order of the statements decides which
 * error a caller sees. Lists are measured before their entries are looked at. Reading puts a
 * schema version check in front of the derived decoding, while the nested records use the common
 * codec as it is.
 */
#include "KivoProtocol/artifacts/artifact_spec.h"

#include <string>

#include "Support/json/codec.h"
#include "Support/json/text_equality.h"

namespace kivo {

namespace {

using Error = KivoArtifactContractValidationError;
using Limits = KivoArtifactContractLimits;

void requireTimestamp(const std::optional<std::string>& text, std::string_view field) {
  if (text) validateArtifactTimestamp(*text, field);
}

}  // namespace

void KivoArtifactDestination::validate() const {
  requireCharacterLength(target, Limits::maxTextLength, "destination.target");
  requireCharacterLengthIfPresent(relativePath, Limits::maxTextLength, "destination.relativePath");
}

// Just the sourceID is mandatory. A source may lack snapshot, hash, uri and path altogether, and
// none of them is checked against another.
void KivoArtifactSourceReference::validate() const {
  requireCharacterLength(sourceID, Limits::maxIDLength, "sourceID");
  requireCharacterLengthIfPresent(snapshotID, Limits::maxIDLength, "snapshotID");
  if (contentHash) validateArtifactHash(*contentHash, "contentHash");
  requireCharacterLengthIfPresent(uri, Limits::maxTextLength, "uri");
  requireCharacterLengthIfPresent(path, Limits::maxTextLength, "path");
  requireTimestamp(capturedAt, "capturedAt");
}

void KivoArtifactValidationCheck::validate() const {
  requireCharacterLength(id, Limits::maxIDLength, "check.id");
  requireCharacterLength(description, Limits::maxTextLength, "check.description");
}

// The checks run from sizes to single entries, then to duplicates and last to the pairing of IDs,
// so each stage can rely on the earlier ones. At most 128 entries per list also bounds the work of
// the duplicate searches.
void KivoArtifactValidationContract::validate() const {
  // Counts first, so an over-long list fails on its count whatever its entries hold.
  if (structuralChecks.size() > Limits::maxListCount) throw Error::invalidField("validation.structuralChecks");
  if (semanticRequirements.size() > Limits::maxListCount) {
    throw Error::invalidField("validation.semanticRequirements");
  }
  if (semanticRequirementIDs.size() > Limits::maxListCount) {
    throw Error::invalidField("validation.semanticRequirementIDs");
  }
  for (const KivoArtifactValidationCheck& check : structuralChecks) check.validate();
  for (const std::string& requirement : semanticRequirements) {
    // The singular name marks a fault in one entry; the plural name above marks a fault of the
    // list.
    requireCharacterLength(requirement, Limits::maxTextLength, "validation.semanticRequirement");
  }
  for (const std::string& id : semanticRequirementIDs) {
    requireCharacterLength(id, Limits::maxIDLength, "validation.semanticRequirementID");
  }
  // The IDs are copied out because the duplicate search works on a list of texts.
  std::vector<std::string> checkIDs;
  checkIDs.reserve(structuralChecks.size());
  for (const KivoArtifactValidationCheck& check : structuralChecks) checkIDs.push_back(check.id);
  // Equivalent is wider than equal bytes: an accented letter written as one code point or as
  // letter plus combining mark counts as the same ID, while a and A stay distinct.
  if (hasEquivalentDuplicates(checkIDs)) throw Error::invalidField("validation.structuralChecks");
  if (hasEquivalentDuplicates(semanticRequirementIDs)) throw Error::invalidField("validation.semanticRequirementIDs");
  // Checks and semantic requirements share one ID space. Both lists are free of duplicates by now,
  // so a duplicate in the joined list has to span the two, as with check a and requirement ID a.
  std::vector<std::string> allIDs = checkIDs;
  allIDs.insert(allIDs.end(), semanticRequirementIDs.begin(), semanticRequirementIDs.end());
  if (hasEquivalentDuplicates(allIDs)) throw Error::invalidField("validation.semanticRequirementIDs");
  // IDs are all or nothing: two requirements with no IDs pass, two with one ID fail, and an ID
  // without any requirement fails too, as 1 is not 0.
  if (!semanticRequirementIDs.empty() && semanticRequirementIDs.size() != semanticRequirements.size()) {
    throw Error::invalidCombination("semantic requirement IDs must correspond one-to-one with semantic requirements");
  }
  requireCharacterLengthIfPresent(requiredMimeType, Limits::maxIDLength, "validation.requiredMimeType");
}

void KivoArtifactPromotionBehavior::validate() const {
  // Runs in every mode, so an empty target is refused even when the mode is none and no target is
  // needed.
  requireCharacterLengthIfPresent(target, Limits::maxTextLength, "promotion.target");
  // One direction only: a target given with mode none is accepted.
  if (!target && mode != KivoArtifactPromotionMode::none) throw Error::invalidCombination("promotion target required");
}

void KivoArtifactSpec::validate() const {
  // Covers specifications built in memory; one read from JSON has already been stopped in
  // fromJSON.
  if (schemaVersion != currentSchemaVersion) throw Error::invalidField("schemaVersion");
  requireCharacterLength(specID, Limits::maxIDLength, "specID");
  requireCharacterLengthIfPresent(artifactID, Limits::maxIDLength, "artifactID");
  requireCharacterLength(title, Limits::maxTitleLength, "title");
  destination.validate();
  // The three sizes come before any entry, so 129 empty requirements fail as requirements and not
  // as requirement.
  if (requirements.size() > Limits::maxListCount) throw Error::invalidField("requirements");
  if (sources.size() > Limits::maxListCount) throw Error::invalidField("sources");
  if (constraints.size() > Limits::maxListCount) throw Error::invalidField("constraints");
  for (const std::string& requirement : requirements) {
    requireCharacterLength(requirement, Limits::maxTextLength, "requirement");
  }
  // Sources are checked one by one and their IDs are not compared, so two sources with the same
  // sourceID pass here.
  for (const KivoArtifactSourceReference& source : sources) source.validate();
  for (const std::string& constraint : constraints) {
    requireCharacterLength(constraint, Limits::maxTextLength, "constraint");
  }
  // Names its faults with the prefix validation, and the next call with promotion, so they stay
  // distinct from the specification's own fields.
  validation.validate();
  promotion.validate();
  requireTimestamp(createdAt, "createdAt");
}

bool operator==(const KivoArtifactDestination& a, const KivoArtifactDestination& b) {
  return support::json::canonicalEqual(a, b);
}
bool operator==(const KivoArtifactSourceReference& a, const KivoArtifactSourceReference& b) {
  return support::json::canonicalEqual(a, b);
}
bool operator==(const KivoArtifactValidationCheck& a, const KivoArtifactValidationCheck& b) {
  return support::json::canonicalEqual(a, b);
}
bool operator==(const KivoArtifactValidationContract& a, const KivoArtifactValidationContract& b) {
  return support::json::canonicalEqual(a, b);
}
bool operator==(const KivoArtifactPromotionBehavior& a, const KivoArtifactPromotionBehavior& b) {
  return support::json::canonicalEqual(a, b);
}
bool operator==(const KivoArtifactSpec& a, const KivoArtifactSpec& b) { return support::json::canonicalEqual(a, b); }

KIVO_ARTIFACT_CONTRACT_CODEC(KivoArtifactDestination);
KIVO_ARTIFACT_CONTRACT_CODEC(KivoArtifactSourceReference);
KIVO_ARTIFACT_CONTRACT_CODEC(KivoArtifactValidationCheck);
KIVO_ARTIFACT_CONTRACT_CODEC(KivoArtifactValidationContract);
KIVO_ARTIFACT_CONTRACT_CODEC(KivoArtifactPromotionBehavior);

// This and the two functions below take the place of the codec macro, because reading needs a step
// of its own before the derived decoding.
void jsonValidate(const KivoArtifactSpec& spec) { validateArtifactContractRecord(spec); }

void toJSON(support::json::Writer& writer, const KivoArtifactSpec& spec) { support::json::encodeDerived(writer, spec); }

// The version is judged before any other key, so a specification of another format fails as
// such even when nothing else of this format is there.
void fromJSON(const support::json::Node& node, KivoArtifactSpec& spec) {
  // Any other node type falls through to decodeDerived, which deals with the mismatch.
  if (node.type() == support::json::NodeType::object) {
    const std::optional<support::json::Node> version = support::json::findMember(node, "schemaVersion");
    // An absent version falls through and takes the default of 1. An explicit null falls through
    // as well and is refused there with the message used for nulls in general.
    if (version && !version->isNull()) {
      std::int64_t value = 0;
      try {
        support::json::decodeValue(*version, value);
      } catch (support::json::DecodingError& error) {
        // The value was decoded apart from its object, so the error does not know its key yet. It
        // is caught by reference and rethrown as the same object, which keeps its kind and gains
        // the path.
        error.prependKey("schemaVersion");
        throw;
      }
      // Older and newer versions are treated alike: 0 and 2 both fail.
      if (value != KivoArtifactSpec::currentSchemaVersion) {
        support::json::DecodingError error =
            support::json::DecodingError::dataCorrupted("Unsupported KivoArtifactSpec schema version");
        error.prependKey("schemaVersion");
        throw error;
      }
    }
  }
  // Reads the version a second time along with the other members, now known to be 1 if it was
  // given as a number.
  support::json::decodeDerived(node, spec);
}

}  // namespace kivo
