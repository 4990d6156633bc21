/*
 * Reads, writes and compares the workpad records and answers two questions about them: whether a
 * page has content and whether a presence entry is recent. The revision receipt and the state have
 * handwritten readers, which run the derived decoding first and then fill in what a fixed default
 * can't give, such as the time of decoding. Receipts inside a state are decoded during the state's
 * derived step, so they are stamped before it. Limits on values sit in the constructors alone; a
 * decoded record keeps the numbers it was sent.
 */
#include "KivoProtocol/artifacts/workpad.h"

#include <utility>

#include "Support/json/codec.h"
#include "Support/text/whitespace.h"

namespace kivo {

namespace {

// True when the key is missing or holds null: the reader then stamps the time of decoding.
bool lacksValue(const support::json::Node& object, std::string_view key) {
  // The question is put to the JSON and not to the decoded record, because there a default date
  // looks the same as one that was really sent.
  const std::optional<support::json::Node> member = support::json::findMember(object, key);
  return !member || member->isNull();
}

// For example -0.2 gives 0, 1.7 gives 1 and 0.4 stays. An absent coordinate stays absent and
// doesn't become 0.
std::optional<double> heldWithinUnit(std::optional<double> value) {
  if (!value) return value;
  if (*value <= 0) return 0.0;
  if (*value > 1) return 1.0;
  return value;  // also keeps a NaN, which the comparisons above let through
}

}  // namespace

SUPPORT_JSON_DEFINE(KivoWorkpadPoint);
SUPPORT_JSON_DEFINE(KivoWorkpadRect);
SUPPORT_JSON_DEFINE(KivoWorkpadElement);
SUPPORT_JSON_DEFINE(KivoWorkpadPage);
SUPPORT_JSON_DEFINE(KivoWorkpadSnapshot);
SUPPORT_JSON_DEFINE(KivoWorkpadHistoryEntry);
SUPPORT_JSON_DEFINE(KivoWorkpadPresenceEntry);

void toJSON(support::json::Writer& writer, const KivoWorkpadRevisionReceipt& value) {
  support::json::encodeDerived(writer, value);
}

void fromJSON(const support::json::Node& node, KivoWorkpadRevisionReceipt& value) {
  support::json::decodeDerived(node, value);
  // A date that was sent is left alone, even if it equals the default date.
  if (lacksValue(node, "createdAt")) value.createdAt = support::json::decodingTime(node);
}

void toJSON(support::json::Writer& writer, const KivoWorkpadState& value) {
  support::json::encodeDerived(writer, value);
}

void fromJSON(const support::json::Node& node, KivoWorkpadState& value) {
  // Receipts nested in the state take their own clock readings in here, ahead of the reading for
  // updatedAt below.
  support::json::decodeDerived(node, value);
  // The member is optional, so its default is "absent". Filling it here makes a decoded state
  // write the count back as 0; a count that was sent stays.
  if (!value.pendingCommandCount) value.pendingCommandCount = 0;
  if (lacksValue(node, "updatedAt")) value.updatedAt = support::json::decodingTime(node);
}

// In each initialiser the name outside the parentheses is the member and the one inside is the
// parameter.
KivoWorkpadPresenceEntry::KivoWorkpadPresenceEntry(std::string surfaceName, Role role, std::optional<double> cursorX,
                                                   std::optional<double> cursorY, support::Date updatedAt)
    : surfaceName(std::move(surfaceName)),
      role(role),
      cursorX(heldWithinUnit(cursorX)),
      cursorY(heldWithinUnit(cursorY)),
      updatedAt(updatedAt) {}

bool KivoWorkpadPresenceEntry::isFresh(support::Date reference, double maxAge) const {
  // Positive when the entry is older than the reference. Updated at 1000 with a maxAge of 30, it
  // is fresh for references from 995 (age -5) to 1030 (age 30).
  const double age = reference.timeIntervalSince(updatedAt);
  // Written so that a NaN on either side answers false.
  return age <= maxAge && age >= -5.0;
}

// Unlike decoding, this leaves an absent pendingCommandCount absent, and such a state is written
// without that key.
KivoWorkpadState::KivoWorkpadState(
    std::string id, std::string title, std::int64_t version, std::optional<std::string> lastEditorSurface,
    std::optional<std::string> conflictSummary, std::string activePageID, std::vector<KivoWorkpadPage> pages,
    std::vector<KivoWorkpadElement> recentElements, std::vector<KivoWorkpadRevisionReceipt> recentRevisions,
    std::optional<std::string> selectedElementID, std::vector<KivoWorkpadHistoryEntry> undoStack,
    std::vector<KivoWorkpadHistoryEntry> redoStack, std::string accessMode, bool canKivoRead, bool canKivoWrite,
    std::optional<std::string> syncStatus, std::optional<std::string> syncDetail,
    std::optional<std::int64_t> pendingCommandCount, std::optional<std::string> conflictPolicy, std::string summary,
    std::optional<std::vector<KivoWorkpadPresenceEntry>> presence, support::Date updatedAt)
    : id(std::move(id)),
      title(std::move(title)),
      version(version < 0 ? 0 : version),
      lastEditorSurface(std::move(lastEditorSurface)),
      conflictSummary(std::move(conflictSummary)),
      activePageID(std::move(activePageID)),
      pages(std::move(pages)),
      recentElements(std::move(recentElements)),
      recentRevisions(std::move(recentRevisions)),
      selectedElementID(std::move(selectedElementID)),
      undoStack(std::move(undoStack)),
      redoStack(std::move(redoStack)),
      accessMode(std::move(accessMode)),
      canKivoRead(canKivoRead),
      canKivoWrite(canKivoWrite),
      syncStatus(std::move(syncStatus)),
      syncDetail(std::move(syncDetail)),
      pendingCommandCount(pendingCommandCount),
      conflictPolicy(std::move(conflictPolicy)),
      summary(std::move(summary)),
      presence(std::move(presence)),
      updatedAt(updatedAt) {}

bool KivoWorkpadState::hasContent(std::string_view pageID) const {
  for (const KivoWorkpadPage& page : pages) {
    // Canonical comparison lets a composed and a decomposed spelling of the same ID match.
    if (!support::json::sameTextCanonically(page.id, pageID)) continue;
    if (!support::text::trimWhitespaceAndNewlines(page.bodyText).empty()) return true;
    for (const KivoWorkpadElement& element : recentElements) {
      if (support::json::sameTextCanonically(element.pageID, pageID)) return true;
    }
    // Ends the search at the first page with the ID, so a later page with the same ID is never
    // consulted, even if it has text.
    return false;
  }
  return false;
}

SUPPORT_RECORD_MEMBERS_DEFINE(KivoWorkpadState);
bool operator==(const KivoWorkpadState& a, const KivoWorkpadState& b) { return support::json::canonicalEqual(a, b); }

}  // namespace kivo
