/*
 * Checks an artifact record as a whole and converts it to and from JSON. Reading fills a separate
 * record member by member, validates it and only then moves it into the caller's object. Writing
 * validates first, then checks the dates, then emits the members in a fixed order. Both directions
 * share validate(), which starts with single-field rules and ends with rules that tie media, spec,
 * evidence and promotion to the artifact's id and to each other. Its later blocks rely on what the
 * earlier ones established, so their order matters.
 */
#include "KivoProtocol/artifacts/artifact.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "KivoProtocol/artifacts/artifact_preview.h"
#include "Support/json/codec.h"
#include "Support/json/record_fields.h"
#include "Support/json/text_equality.h"
#include "Support/time/writable_years.h"

namespace kivo {

namespace {

using Error = KivoArtifactContractValidationError;
using Limits = KivoArtifactContractLimits;
using support::json::DecodingError;
using support::json::Node;
using support::json::NodeType;

// The artifact's hand-shaped form reads its fields as a record of its family would: a missing
// key keeps the default of these fields, a present null is refused at its key.
constexpr std::string_view kDefaultedFields[] = {"tags", "privacyPosture", "version"};
// Only the three listed keys may be missing: kind and source are required on reading even though
// the struct gives them defaults.
constexpr support::json::ReadingRules kReadingRules = artifactContractRules(kDefaultedFields);

// The id and title must be non-empty while the body may be empty. The single result covers every
// rule here, so the caller reports one field, artifact.identity, whichever of them failed.
bool identityHolds(const KivoArtifact& a) {
  if (!hasCharacterLength(a.id, Limits::maxIDLength)) return false;
  if (!hasCharacterLength(a.title, Limits::maxTitleLength)) return false;
  if (!hasAtMostCharacters(a.body, KivoArtifact::maxBodyLength)) return false;
  if (a.tags.size() > Limits::maxListCount) return false;
  for (const std::string& tag : a.tags) {
    // Tags share the id limit of 256 characters. An empty list passes, an empty tag does not, and
    // repeated tags are not refused.
    if (!hasCharacterLength(tag, Limits::maxIDLength)) return false;
  }
  // The constructor raises a low version, but reading and direct assignment do not, so the lower
  // bound is checked here as well.
  return a.version >= 1;
}

// False for every artifact kind other than image and video, so media attached to a plan, for
// example, is refused.
bool mediaMatchesKind(KivoMediaKind media, KivoArtifactKind artifact) {
  return (media == KivoMediaKind::image && artifact == KivoArtifactKind::image) ||
         (media == KivoMediaKind::video && artifact == KivoArtifactKind::video);
}

// Absent evidence counts as not passed. A true result therefore also means the optional holds a
// value, which validate() relies on when it dereferences it.
bool evidencePassed(const std::optional<KivoArtifactEvidence>& evidence) {
  return evidence && evidence->validation.status == KivoArtifactValidationStatus::passed;
}

// Both absent, or both present and equal.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Past this line both are present or both absent, so testing one is enough before dereferencing
  // the two.
  if (a.has_value() != b.has_value()) return false;
  return !a || sameArtifactText(*a, *b);
}

// Shared by the reader and the writer, so a refused date carries the same message in either
// direction.
constexpr std::string_view kInvalidTimestamp = "Invalid artifact timestamp";

// The key is put on the coding path so that the error points at the date member and not at the
// whole artifact.
[[noreturn]] void throwInvalidTimestamp(std::string_view key) {
  DecodingError error = DecodingError::dataCorrupted(std::string(kInvalidTimestamp));
  error.prependKey(key);
  throw error;
}

// A text that is an internet date-time is that date; anything else is read as a number of
// seconds since 2001-01-01T00:00:00Z, and that read's own error is the one reported. A date
// outside the years 0001 to 9999 is refused whichever form it came in: written again it would
// carry a year its next reader refuses.
support::Date readArtifactDate(const Node& object, std::string_view key) {
  // The dates are looked up here and not through kReadingRules because they accept two forms. A
  // missing date is an error, never a default.
  const std::optional<Node> node = support::json::findMember(object, key);
  if (!node) throw DecodingError::keyNotFound(key);
  std::optional<support::Date> date;
  if (node->type() == NodeType::string) {
    date = support::parseISO8601(node->stringValue(), support::FractionalSeconds::optional);
  }
  if (!date) {
    double seconds = 0;
    support::json::decodeMember(object, key, seconds);
    // NaN and infinity name no moment, so they are refused before the conversion. A finite 86400
    // becomes 2001-01-02T00:00:00Z.
    if (!std::isfinite(seconds)) throwInvalidTimestamp(key);
    date = support::Date::fromTimeIntervalSinceReferenceDate(seconds);
  }
  if (!support::isWithinWritableYears(*date)) throwInvalidTimestamp(key);
  return *date;
}

// A date the reader would refuse is refused here instead, at its key, before anything of the
// artifact is written.
void requireWritableDates(const KivoArtifact& artifact) {
  // createdAt comes first, so it is the key reported when both dates are out of range.
  for (const auto& [key, date] : {std::pair<std::string_view, support::Date>{"createdAt", artifact.createdAt},
                                  std::pair<std::string_view, support::Date>{"updatedAt", artifact.updatedAt}}) {
    if (!support::isWithinWritableYears(date)) {
      throw support::json::EncodingError::invalidValueAt(key, std::string(kInvalidTimestamp));
    }
  }
  if (artifact.media) {
    try {
      requireWritableCreationTime(*artifact.media);
    } catch (support::json::EncodingError& error) {
      // The nested error names only its place inside the media record; prepending "media"
      // completes the path. It is caught by non-const reference so that the bare throw passes on
      // the changed object.
      error.prependKey("media");
      throw;
    }
  }
}

}  // namespace

// Inside each pair of parentheses a name means the parameter, not the member, so the moves empty
// the arguments. A version of 0 or -3 is stored as 1, while 7 stays 7.
KivoArtifact::KivoArtifact(std::string id, std::string title, KivoArtifactKind kind, KivoArtifactSource source,
                           std::string body, std::optional<std::string> linkedMissionID,
                           std::optional<std::string> linkedReceiptID, std::optional<std::string> linkedWorkpadPageID,
                           std::vector<std::string> tags, KivoArtifactPrivacyPosture privacyPosture,
                           std::optional<std::string> exportPath, std::int64_t version, support::Date createdAt,
                           support::Date updatedAt, std::optional<KivoMediaArtifactReference> media,
                           std::optional<KivoArtifactSpec> spec, std::optional<KivoArtifactLifecycle> lifecycle,
                           std::optional<KivoArtifactEvidence> evidence,
                           std::optional<KivoArtifactPromotionMetadata> promotion,
                           std::optional<KivoArtifactRollbackMetadata> rollback)
    : id(std::move(id)),
      title(std::move(title)),
      kind(kind),
      source(source),
      body(std::move(body)),
      linkedMissionID(std::move(linkedMissionID)),
      linkedReceiptID(std::move(linkedReceiptID)),
      linkedWorkpadPageID(std::move(linkedWorkpadPageID)),
      tags(std::move(tags)),
      privacyPosture(privacyPosture),
      exportPath(std::move(exportPath)),
      version(std::max<std::int64_t>(version, 1)),
      createdAt(createdAt),
      updatedAt(updatedAt),
      media(std::move(media)),
      spec(std::move(spec)),
      lifecycle(lifecycle),
      evidence(std::move(evidence)),
      promotion(std::move(promotion)),
      rollback(std::move(rollback)) {}

void KivoArtifact::validate() const {
  // The preview is optional, and the decoded data serves only as a yes or no. This check precedes
  // the identity check, so a bad preview is reported first.
  if (previewPNGBase64 && !KivoArtifactPreviewContract::pngData(*previewPNGBase64)) {
    throw Error::invalidField("artifact.previewPNGBase64");
  }
  if (!identityHolds(*this)) throw Error::invalidField("artifact.identity");

  // Without media only the image and video kinds are refused; other kinds need none.
  if (!media) {
    if (kind == KivoArtifactKind::image || kind == KivoArtifactKind::video) {
      throw Error::invalidCombination("image and video artifacts require media metadata");
    }
  } else {
    try {
      media->validate();
    } catch (const KivoMediaArtifactValidationError&) {
      // Media has its own error type. It is translated because the reading step wraps only the
      // contract's error; the detailed media reason is dropped.
      throw Error::invalidField("artifact.media");
    }
    if (media->canonicalArtifactID && !sameArtifactText(*media->canonicalArtifactID, id)) {
      throw Error::invalidCombination("media canonical ID must match artifact identity");
    }
    if (!mediaMatchesKind(media->kind, kind)) throw Error::invalidCombination("media kind must match artifact kind");
  }

  // An absent link passes, but a present empty one is refused.
  requireCharacterLengthIfPresent(linkedMissionID, Limits::maxIDLength, "linkedMissionID");
  requireCharacterLengthIfPresent(linkedReceiptID, Limits::maxIDLength, "linkedReceiptID");
  requireCharacterLengthIfPresent(linkedWorkpadPageID, Limits::maxIDLength, "linkedWorkpadPageID");
  requireCharacterLengthIfPresent(exportPath, Limits::maxTextLength, "exportPath");

  if (spec) {
    spec->validate();
    // The spec may leave out its artifactID at this point; it becomes compulsory once evidence has
    // passed.
    if (spec->artifactID && !sameArtifactText(*spec->artifactID, id)) {
      throw Error::invalidCombination("spec artifactID does not match artifact id");
    }
  }

  if (evidence) {
    // Compared before the evidence validates itself, so evidence for another artifact is reported
    // as a mismatch even when it has further faults.
    if (!sameArtifactText(evidence->artifactID, id)) {
      throw Error::invalidCombination("artifact evidence identity does not match artifact id");
    }
    evidence->validate();
    // Evidence with any other status needs no spec. Passed evidence must be bound to the spec, the
    // id and the hash it was produced for.
    if (evidencePassed(evidence)) {
      if (!spec) throw Error::invalidCombination("passed evidence requires an artifact spec");
      if (!spec->artifactID || !sameArtifactText(*spec->artifactID, id)) {
        throw Error::invalidCombination(
            "passed evidence requires the spec artifactID to match the canonical artifact id");
      }
      evidence->validation.validateBinding(spec->validation, id, spec->specID, evidence->sha256);
    }
  }

  if (promotion) promotion->validate();
  if (rollback) rollback->validate();

  // These rules apply only to the promoted status; promotion metadata in another state needs just
  // its own validate().
  if (promotion && promotion->status == KivoArtifactPromotionStatus::promoted) {
    if (!spec || spec->promotion.mode == KivoArtifactPromotionMode::none) {
      throw Error::invalidCombination("promoted artifact requires a non-none promotion mode");
    }
    // This must stay ahead of the hash comparison, which dereferences evidence without testing it
    // again.
    if (!evidencePassed(evidence))
      throw Error::invalidCombination("promoted artifact requires passed canonical evidence");
    // A missing source hash fails too. The comparison is case-sensitive, so the same digest in
    // upper and lower case does not match.
    if (!promotion->sourceHash || !sameArtifactText(*promotion->sourceHash, evidence->sha256)) {
      throw Error::invalidCombination("promotion source hash does not match evidence hash");
    }
    // A promotion without a target matches a spec that declares none; a target on one side only is
    // refused.
    if (!sameOptionalText(promotion->targetReference, spec->promotion.target)) {
      throw Error::invalidCombination("promotion target does not match declared target");
    }
  }

  // An absent lifecycle compares unequal to promoted and skips the rule. The rule runs one way:
  // promoted metadata does not demand a promoted lifecycle.
  if (lifecycle == KivoArtifactLifecycle::promoted &&
      (!promotion || promotion->status != KivoArtifactPromotionStatus::promoted)) {
    throw Error::invalidCombination("promoted lifecycle requires promoted metadata");
  }
}

bool operator==(const KivoArtifact& a, const KivoArtifact& b) { return support::json::canonicalEqual(a, b); }

void toJSON(support::json::Writer& writer, const KivoArtifact& artifact) {
  // An artifact that breaks both a contract rule and a date range reports the contract rule,
  // because validate() runs first.
  artifact.validate();
  requireWritableDates(artifact);
  using support::json::encodeMember;
  writer.beginObject();
  // The order follows the member list described in the header. A new field needs a line here, one
  // in fromJSON and an entry in that list.
  encodeMember(writer, "id", artifact.id);
  encodeMember(writer, "title", artifact.title);
  encodeMember(writer, "kind", artifact.kind);
  encodeMember(writer, "source", artifact.source);
  encodeMember(writer, "body", artifact.body);
  encodeMember(writer, "linkedMissionID", artifact.linkedMissionID);
  encodeMember(writer, "linkedReceiptID", artifact.linkedReceiptID);
  encodeMember(writer, "linkedWorkpadPageID", artifact.linkedWorkpadPageID);
  encodeMember(writer, "tags", artifact.tags);
  encodeMember(writer, "privacyPosture", artifact.privacyPosture);
  encodeMember(writer, "exportPath", artifact.exportPath);
  encodeMember(writer, "version", artifact.version);
  // Text with milliseconds whatever date form the enclosing coder uses.
  encodeMember(writer, "createdAt", support::formatISO8601Milliseconds(artifact.createdAt));
  encodeMember(writer, "updatedAt", support::formatISO8601Milliseconds(artifact.updatedAt));
  encodeMember(writer, "media", artifact.media);
  encodeMember(writer, "previewPNGBase64", artifact.previewPNGBase64);
  encodeMember(writer, "spec", artifact.spec);
  encodeMember(writer, "lifecycle", artifact.lifecycle);
  encodeMember(writer, "evidence", artifact.evidence);
  encodeMember(writer, "promotion", artifact.promotion);
  encodeMember(writer, "rollback", artifact.rollback);
  writer.endObject();
}

void fromJSON(const support::json::Node& node, KivoArtifact& artifact) {
  using support::json::decodeMember;
  if (node.type() != NodeType::object) support::json::throwUnexpected(node, "Dictionary<String, Any>");
  // Decoding into a local leaves the caller's artifact untouched if any step throws. Its initial
  // values are also what missing defaulted keys keep: no tags, localOnly and version 1.
  KivoArtifact read;
  decodeMember(node, "id", read.id, kReadingRules);
  decodeMember(node, "title", read.title, kReadingRules);
  decodeMember(node, "kind", read.kind, kReadingRules);
  decodeMember(node, "source", read.source, kReadingRules);
  decodeMember(node, "body", read.body, kReadingRules);
  decodeMember(node, "linkedMissionID", read.linkedMissionID, kReadingRules);
  decodeMember(node, "linkedReceiptID", read.linkedReceiptID, kReadingRules);
  decodeMember(node, "linkedWorkpadPageID", read.linkedWorkpadPageID, kReadingRules);
  decodeMember(node, "tags", read.tags, kReadingRules);
  decodeMember(node, "privacyPosture", read.privacyPosture, kReadingRules);
  decodeMember(node, "exportPath", read.exportPath, kReadingRules);
  decodeMember(node, "version", read.version, kReadingRules);  // not raised to 1: 0 is read and then refused
  read.createdAt = readArtifactDate(node, "createdAt");
  read.updatedAt = readArtifactDate(node, "updatedAt");
  decodeMember(node, "media", read.media, kReadingRules);
  decodeMember(node, "previewPNGBase64", read.previewPNGBase64, kReadingRules);
  decodeMember(node, "spec", read.spec, kReadingRules);
  decodeMember(node, "lifecycle", read.lifecycle, kReadingRules);
  decodeMember(node, "evidence", read.evidence, kReadingRules);
  decodeMember(node, "promotion", read.promotion, kReadingRules);
  decodeMember(node, "rollback", read.rollback, kReadingRules);
  // A violation leaves as a decoding error such as: Invalid artifact contract field artifact:
  // invalidField("artifact.identity").
  validateArtifactContractRecord(read);
  artifact = std::move(read);
}

}  // namespace kivo
