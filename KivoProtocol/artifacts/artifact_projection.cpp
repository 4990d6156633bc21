/*
 * Turns a light artifact entry into a KivoArtifact: dates first, then the kind name, then the long
 * constructor call, then validation. All three project functions keep that order, so an entry with
 * several faults reports the first one met. Times arrive by two routes: the stamp inside a task or
 * capability entry goes through date(), which takes text or milliseconds, while update times and
 * both receipt times are plain strings and go straight to the text parser. No state is kept
 * between calls.
 */
#include "KivoProtocol/artifacts/artifact_projection.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "Support/json/codec.h"
#include "Support/text/normalization.h"

namespace kivo {

namespace {

using Error = KivoArtifactProjectionError;

// 2^53 - 1: beyond it, milliseconds no longer map to distinct instants.
constexpr double kLargestMilliseconds = 9'007'199'254'740'991.0;

// Without a precision argument, to_chars writes the shortest digits that read back as the same
// double, at most a few dozen characters, so the buffer cannot run out. Infinity and NaN also
// yield text, which gives every refused number a printable value.
std::string decimalText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars adds no terminating zero, so the end has to come from result.ptr.
  return std::string(buffer, result.ptr);
}

support::Date parsedDate(const std::string& text) {
  // With a fraction of a second first, then without: both forms of an internet date-time.
  if (auto date = support::parseISO8601(text, support::FractionalSeconds::required)) return *date;
  // "2024-05-01T12:00:00Z" has no fraction, fails the first attempt and is accepted here.
  if (auto date = support::parseISO8601(text, support::FractionalSeconds::forbidden)) return *date;
  throw Error::invalidTimestamp(text);
}

// Turns the empty result of resolveKind into an exception that carries the name just as the entry
// spelled it.
KivoArtifactKind resolvedKind(const std::string& name) {
  if (auto kind = KivoArtifactProjectionAdapter::resolveKind(name)) return *kind;
  throw Error::unsupportedKind(name);
}

// Validates the assembled artifact; its error travels on unchanged.
KivoArtifact validated(KivoArtifact artifact) {
  // If this throws, the local artifact is destroyed and the caller receives nothing half-checked.
  artifact.validate();
  return artifact;
}

}  // namespace

// The form check must stay first: after it both sides hold the same alternative, so neither
// dereference below meets a null pointer.
bool operator==(const KivoArtifactProjectionTimestamp& a, const KivoArtifactProjectionTimestamp& b) {
  if (a.isText() != b.isText()) return false;
  if (a.isText()) return support::text::canonicallyEqual(*a.textValue(), *b.textValue());
  return *a.millisecondsValue() == *b.millisecondsValue();
}

void toJSON(support::json::Writer& writer, const KivoArtifactProjectionTimestamp& value) {
  if (const std::string* text = value.textValue()) {
    writer.string(*text);
  } else {
    writer.number(*value.millisecondsValue());
  }
}

// Any string is accepted unparsed, so a malformed date surfaces only when the adapter converts it.
// If decodeDouble throws, the assignment never runs and the target keeps its old content.
void fromJSON(const support::json::Node& node, KivoArtifactProjectionTimestamp& value) {
  if (node.type() == support::json::NodeType::string) {
    value = KivoArtifactProjectionTimestamp::text(std::string(node.stringValue()));
    return;
  }
  // Anything else is read as a number, whose error is the one reported.
  value = KivoArtifactProjectionTimestamp::milliseconds(support::json::decodeDouble(node));
}

// The date is wrapped as a text stamp without being parsed. An entry that holds milliseconds needs
// createdAt assigned after construction.
KivoTaskArtifactProjection::KivoTaskArtifactProjection(std::string id, std::string kind, std::string title,
                                                       std::string path, std::string summary, std::string createdAt,
                                                       std::optional<bool> isPrimary,
                                                       std::optional<KivoArtifactEvidence> evidence)
    : id(std::move(id)),
      kind(std::move(kind)),
      title(std::move(title)),
      path(std::move(path)),
      summary(std::move(summary)),
      createdAt(KivoArtifactProjectionTimestamp::text(std::move(createdAt))),
      isPrimary(isPrimary),
      evidence(std::move(evidence)) {}

KivoCapabilityArtifactProjection::KivoCapabilityArtifactProjection(std::string id, std::string kind, std::string title,
                                                                   std::optional<std::string> detail,
                                                                   std::optional<std::string> location,
                                                                   std::string createdAt,
                                                                   std::optional<KivoArtifactEvidence> evidence,
                                                                   std::optional<std::string> sourceInvocationID)
    : id(std::move(id)),
      kind(std::move(kind)),
      title(std::move(title)),
      detail(std::move(detail)),
      location(std::move(location)),
      createdAt(KivoArtifactProjectionTimestamp::text(std::move(createdAt))),
      sourceInvocationID(std::move(sourceInvocationID)),
      evidence(std::move(evidence)) {}

// The timestamp type has no such line, as its toJSON and fromJSON are written out above.
SUPPORT_JSON_DEFINE(KivoTaskArtifactProjection);
SUPPORT_JSON_DEFINE(KivoReceiptArtifactProjection);
SUPPORT_JSON_DEFINE(KivoCapabilityArtifactProjection);

// Raw enum values are tried before the aliases, so an alias cannot hide a real kind. Matching is
// exact: "Markdown" and " text" give nothing.
std::optional<KivoArtifactKind> KivoArtifactProjectionAdapter::resolveKind(std::string_view name) {
  if (auto kind = support::json::fromRawValue<KivoArtifactKind>(name)) return kind;
  if (name == "markdown" || name == "text" || name == "artifact") return KivoArtifactKind::genericMarkdown;
  if (name == "screenshot" || name == "screenshot_artifact") return KivoArtifactKind::screenshotNote;
  return std::nullopt;
}

support::Date KivoArtifactProjectionAdapter::date(const KivoArtifactProjectionTimestamp& timestamp) {
  if (const std::string* text = timestamp.textValue()) return parsedDate(*text);
  const double ms = *timestamp.millisecondsValue();
  // The finite check is needed for NaN, which compares false with every bound and would pass the
  // range test alone. The limit itself is accepted; 9007199254740992, one above it, is refused.
  if (!std::isfinite(ms) || std::fabs(ms) > kLargestMilliseconds) throw Error::invalidTimestamp(decimalText(ms));
  // Dividing as doubles keeps the fraction: 1500 ms becomes 1.5 s.
  return support::Date::fromTimeIntervalSince1970(ms / 1000.0);
}

KivoArtifact KivoArtifactProjectionAdapter::projectTask(const KivoTaskArtifactProjection& entry,
                                                        const KivoArtifactProjectionContext& context) {
  const support::Date created = date(entry.createdAt);
  const support::Date updated = context.updatedAt ? parsedDate(*context.updatedAt) : created;
  const KivoArtifactKind kind = resolvedKind(entry.kind);
  std::vector<std::string> tags{"task"};
  // An absent flag and an explicit false both leave the tag off.
  if (entry.isPrimary == true) tags.emplace_back("primary");
  // Presence, not content, decides each fallback: a mission identity replaces the task's in the
  // same link. The arguments are positional, and neighbours such as created and updated share a
  // type, so a swap would still compile.
  return validated(KivoArtifact(entry.id, entry.title, kind, context.source, entry.summary,
                                context.missionID ? context.missionID : context.taskID, context.receiptID, std::nullopt,
                                std::move(tags), KivoArtifactPrivacyPosture::localOnly, entry.path, 1, created, updated,
                                std::nullopt, std::nullopt, std::nullopt,
                                context.evidence ? context.evidence : entry.evidence));
}

KivoArtifact KivoArtifactProjectionAdapter::projectReceipt(const KivoReceiptArtifactProjection& entry,
                                                           const std::string& receiptID, const std::string& createdAt,
                                                           const std::optional<std::string>& updatedAt,
                                                           KivoArtifactSource source,
                                                           const std::optional<KivoArtifactEvidence>& evidence) {
  const support::Date created = parsedDate(createdAt);
  const support::Date updated = updatedAt ? parsedDate(*updatedAt) : created;
  const KivoArtifactKind kind = resolvedKind(entry.kind);
  // The label serves as both title and body, and a path is preferred to a url as the export path.
  return validated(KivoArtifact(entry.id, entry.label, kind, source, entry.label, std::nullopt, receiptID, std::nullopt,
                                {"receipt"}, KivoArtifactPrivacyPosture::localOnly, entry.path ? entry.path : entry.url,
                                1, created, updated, std::nullopt, std::nullopt, std::nullopt,
                                evidence ? evidence : entry.evidence));
}

KivoArtifact KivoArtifactProjectionAdapter::projectCapability(const KivoCapabilityArtifactProjection& entry,
                                                              const KivoArtifactProjectionContext& context) {
  const support::Date created = date(entry.createdAt);
  const support::Date updated = context.updatedAt ? parsedDate(*context.updatedAt) : created;
  const KivoArtifactKind kind = resolvedKind(entry.kind);
  std::vector<std::string> tags{"capability"};
  // At most one invocation tag is added, and the context's identity wins over the entry's.
  if (context.invocationID) {
    tags.push_back(*context.invocationID);
  } else if (entry.sourceInvocationID) {
    tags.push_back(*entry.sourceInvocationID);
  }
  // The context's task, mission and receipt identities are not used here. A missing detail falls
  // back to the title, but a detail that is present is taken as it stands.
  return validated(KivoArtifact(
      entry.id, entry.title, kind, context.source, entry.detail ? *entry.detail : entry.title, std::nullopt,
      std::nullopt, std::nullopt, std::move(tags), KivoArtifactPrivacyPosture::localOnly, entry.location, 1, created,
      updated, std::nullopt, std::nullopt, std::nullopt, context.evidence ? context.evidence : entry.evidence));
}

}  // namespace kivo
