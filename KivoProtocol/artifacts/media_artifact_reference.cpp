/*
 * Checks, reads and writes media references and tests whether their file exists. Writing runs both
 * checks before the first output; reading collects the fields in a local value, validates it and
 * only then assigns it to the caller's object. The creation time takes its own path, because it is
 * accepted as text or number and has its own error, while validate() covers the other limits.
 */
#include "KivoProtocol/artifacts/media_artifact_reference.h"

#include <sys/stat.h>

#include <cmath>
#include <utility>

#include "KivoProtocol/artifacts/artifact_contract.h"
#include "Support/hex/hex_digits.h"
#include "Support/json/codec.h"
#include "Support/json/record_fields.h"
#include "Support/text/whitespace.h"
#include "Support/time/writable_years.h"

namespace kivo {

namespace {

using support::json::DecodingError;
using support::json::Node;

// Used for reading and writing alike, so both directions refuse a creation time with the same
// text.
constexpr std::string_view kInvalidTimestamp = "Invalid media artifact timestamp";
constexpr std::string_view kInvalidReference = "Invalid media artifact reference";

// The reference's hand-shaped form reads its fields as a record of the artifact family would: a
// present null under an optional field is refused at its key.
constexpr support::json::ReadingRules kReadingRules = artifactContractRules();

// The error starts with an empty path; prepending the key makes the path name the field.
[[noreturn]] void refuseAt(std::string_view text, std::string_view key) {
  DecodingError error = DecodingError::dataCorrupted(std::string(text));
  error.prependKey(key);
  throw error;
}

[[noreturn]] void refuseCreatedAt() { refuseAt(kInvalidTimestamp, "createdAt"); }

// Every failure to read the creation time is the one timestamp error, the missing key included,
// and so is a date outside the years 0001 to 9999, which could not be written back readably.

support::Date readCreatedAt(const Node& object) {
  const std::optional<Node> node = support::json::findMember(object, "createdAt");
  std::optional<support::Date> date;
  // Text may come with or without a fraction, such as 00:00:01Z or 00:00:01.250Z. Text that does
  // not parse leaves the date empty and falls through to the number test, which a string fails.
  if (node && node->type() == support::json::NodeType::string) {
    date = support::parseISO8601(node->stringValue(), support::FractionalSeconds::optional);
  }
  if (!date) {
    const bool number = node && (node->type() == support::json::NodeType::integer ||
                                 node->type() == support::json::NodeType::unsignedInteger ||
                                 node->type() == support::json::NodeType::floating);
    // A number means seconds since the start of 2001 in UTC, negative before it. Null, booleans, a
    // missing key and unparsable text all end here.
    if (!number || !std::isfinite(node->doubleValue())) refuseCreatedAt();
    date = support::Date::fromTimeIntervalSinceReferenceDate(node->doubleValue());
  }
  // Applies to both forms. A finite but huge number such as 1e300 passes the test above and is
  // caught here.
  if (!support::isWithinWritableYears(*date)) refuseCreatedAt();
  return *date;
}

}  // namespace

void requireWritableCreationTime(const KivoMediaArtifactReference& media) {
  if (!support::isWithinWritableYears(media.createdAt)) {
    throw support::json::EncodingError::invalidValueAt("createdAt", std::string(kInvalidTimestamp));
  }
}

KivoMediaArtifactReference::KivoMediaArtifactReference(
    std::string id, KivoMediaKind kind, std::string localPath, std::string mimeType, std::string provider,
    std::string model, std::string promptSummary, support::Date createdAt, std::optional<std::int64_t> width,
    std::optional<std::int64_t> height, std::optional<double> durationSeconds,
    std::optional<KivoMediaArtifactAvailability> availability, std::optional<std::int64_t> sizeBytes,
    std::optional<std::string> sha256, std::optional<std::string> canonicalArtifactID)
    : id(std::move(id)),
      kind(kind),
      localPath(std::move(localPath)),
      mimeType(std::move(mimeType)),
      provider(std::move(provider)),
      model(std::move(model)),
      promptSummary(std::move(promptSummary)),
      createdAt(createdAt),
      width(width),
      height(height),
      durationSeconds(durationSeconds),
      availability(availability),
      sizeBytes(sizeBytes),
      sha256(std::move(sha256)) {
  // The parameter hides the member of the same name, hence this->. The other string parameters
  // have been moved from by now, but this one has not, so the trimmed view into it is still valid
  // and is copied. Blank text leaves the member absent.
  if (canonicalArtifactID) {
    const std::string_view trimmed = support::text::trimWhitespaceAndNewlines(*canonicalArtifactID);
    if (!trimmed.empty()) this->canonicalArtifactID = std::string(trimmed);
  }
}

// Absent optionals pass. The creation time is not checked here, so a valid reference can still be
// unwritable; toJSON and fromJSON each check it separately.
void KivoMediaArtifactReference::validate() const {
  using Limits = KivoArtifactContractLimits;
  const auto fail = [] { return KivoMediaArtifactValidationError::invalidField(); };
  // An empty string fails this test, and length is counted in characters: 256 emoji of four bytes
  // each still fit an id. The prompt summary uses the at-most form instead, which accepts empty
  // text.
  if (!hasCharacterLength(id, Limits::maxIDLength)) throw fail();
  if (!hasCharacterLength(localPath, Limits::maxTextLength)) throw fail();
  if (!hasCharacterLength(mimeType, Limits::maxIDLength)) throw fail();
  if (!hasCharacterLength(provider, Limits::maxIDLength)) throw fail();
  if (!hasCharacterLength(model, 512)) throw fail();
  if (!hasAtMostCharacters(promptSummary, 512)) throw fail();
  if (width && *width < 1) throw fail();
  if (height && *height < 1) throw fail();
  // The finiteness test is needed because NaN compares false with everything and would pass the
  // sign test; infinity would pass too.
  if (durationSeconds && (!std::isfinite(*durationSeconds) || *durationSeconds < 0)) throw fail();
  if (sizeBytes && *sizeBytes < 0) throw fail();
  if (sha256 && !support::hex::isSHA256HexOfAnyCase(*sha256)) throw fail();
  // Blank but non-empty text passes, since trimming happens in the constructor alone.
  if (canonicalArtifactID && !hasCharacterLength(*canonicalArtifactID, Limits::maxIDLength)) throw fail();
}

bool KivoMediaArtifactReference::isAvailable() const {
  // An absent mark equals neither value, so an unmarked reference goes on to the file test, and so
  // does one marked available.
  if (availability == KivoMediaArtifactAvailability::missing ||
      availability == KivoMediaArtifactAvailability::deleted) {
    return false;
  }
  // A path with a NUL byte names no file; handing it to the system would test a shorter one.
  if (localPath.empty() || localPath.find('\0') != std::string::npos) return false;
  struct stat status {};
  // Any failure of the call counts as not available, including a parent directory that may not be
  // searched. The answer holds for this moment only.
  return ::stat(localPath.c_str(), &status) == 0;
}

void toJSON(support::json::Writer& writer, const KivoMediaArtifactReference& media) {
  // Both checks must precede beginObject: a refusal then leaves the writer's output as it was,
  // with no half-written object. If both would fail, the broken limit is the one reported.
  media.validate();
  requireWritableCreationTime(media);
  using support::json::encodeMember;
  writer.beginObject();
  encodeMember(writer, "id", media.id);
  encodeMember(writer, "kind", media.kind);
  encodeMember(writer, "localPath", media.localPath);
  encodeMember(writer, "mimeType", media.mimeType);
  encodeMember(writer, "provider", media.provider);
  encodeMember(writer, "model", media.model);
  encodeMember(writer, "promptSummary", media.promptSummary);
  // Written as text with milliseconds, so a finer part of the time does not survive a round trip.
  encodeMember(writer, "createdAt", support::formatISO8601Milliseconds(media.createdAt));
  // An absent optional must produce no key at all, because the reader refuses null under it.
  encodeMember(writer, "width", media.width);
  encodeMember(writer, "height", media.height);
  encodeMember(writer, "durationSeconds", media.durationSeconds);
  encodeMember(writer, "availability", media.availability);
  encodeMember(writer, "sizeBytes", media.sizeBytes);
  encodeMember(writer, "sha256", media.sha256);
  encodeMember(writer, "canonicalArtifactID", media.canonicalArtifactID);
  writer.endObject();
}

void fromJSON(const support::json::Node& node, KivoMediaArtifactReference& media) {
  using support::json::decodeMember;
  if (node.type() != support::json::NodeType::object) support::json::throwUnexpected(node, "Dictionary<String, Any>");
  // Fields are read into a local value so that an error midway leaves the caller's object
  // unchanged. The order of the calls decides which error is reported when several fields are bad:
  // an object with only a kind fails at "id".
  KivoMediaArtifactReference read;
  decodeMember(node, "id", read.id, kReadingRules);
  decodeMember(node, "kind", read.kind, kReadingRules);
  decodeMember(node, "localPath", read.localPath, kReadingRules);
  decodeMember(node, "mimeType", read.mimeType, kReadingRules);
  decodeMember(node, "provider", read.provider, kReadingRules);
  decodeMember(node, "model", read.model, kReadingRules);
  decodeMember(node, "promptSummary", read.promptSummary, kReadingRules);
  read.createdAt = readCreatedAt(node);
  decodeMember(node, "width", read.width, kReadingRules);
  decodeMember(node, "height", read.height, kReadingRules);
  decodeMember(node, "durationSeconds", read.durationSeconds, kReadingRules);
  decodeMember(node, "availability", read.availability, kReadingRules);
  decodeMember(node, "sizeBytes", read.sizeBytes, kReadingRules);
  decodeMember(node, "sha256", read.sha256, kReadingRules);
  decodeMember(node, "canonicalArtifactID", read.canonicalArtifactID, kReadingRules);
  // The validation error names no field, so each broken limit is reported at "id", even a width of
  // 0. Decoding errors from the calls above keep their own key and do not pass through here.
  try {
    read.validate();
  } catch (const KivoMediaArtifactValidationError&) {
    refuseAt(kInvalidReference, "id");
  }
  media = std::move(read);
}

}  // namespace kivo
