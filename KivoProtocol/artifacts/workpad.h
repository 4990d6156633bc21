// The shared workpad as the host application publishes it: pages, elements, revision receipts,
// the undo and redo history with whole before/after snapshots, access, sync status and presence.
// The state and its revision receipts read tolerantly (missing or null keys take their defaults,
// missing dates the decoding clock's time); every other record reads strictly. Texts compare
// under canonical equivalence. Nothing here edits a workpad.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/rules.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoWorkpadPageMode, (notebook, "notebook"), (canvas, "canvas"), (markup, "markup"));

SUPPORT_JSON_STRING_ENUM(KivoWorkpadElementKind, (text, "text"), (checklist, "checklist"), (freehand, "freehand"),
                         (shape, "shape"), (callout, "callout"), (image, "image"), (arrow, "arrow"),
                         (kivoNote, "kivo_note"), (kivoMark, "kivo_mark"));

struct KivoWorkpadPoint {
  double x = 0;
  double y = 0;

  friend bool operator==(const KivoWorkpadPoint&, const KivoWorkpadPoint&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoWorkpadPoint, (), (x, y))
SUPPORT_JSON_DECLARE(KivoWorkpadPoint);

// Any values, negative sizes included.
struct KivoWorkpadRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const KivoWorkpadRect&, const KivoWorkpadRect&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoWorkpadRect, (), (x, y, width, height))
SUPPORT_JSON_DECLARE(KivoWorkpadRect);

struct KivoWorkpadElement {
  std::string id{};
  std::string pageID{};
  KivoWorkpadElementKind kind = KivoWorkpadElementKind::text;
  std::string author{};
  std::optional<std::string> text{};
  std::optional<std::string> summary{};
  std::vector<KivoWorkpadPoint> points{};
  std::optional<KivoWorkpadRect> anchorRect{};
  std::optional<std::string> strokeColorHex{};
  std::optional<double> strokeWidth{};
  std::optional<double> rotationDegrees{};
  support::Date createdAt{};
  support::Date updatedAt{};

  friend bool operator==(const KivoWorkpadElement& a, const KivoWorkpadElement& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoWorkpadElement, (),
                      (id, pageID, kind, author, text, summary, points, anchorRect, strokeColorHex, strokeWidth,
                       rotationDegrees, createdAt, updatedAt))
SUPPORT_JSON_DECLARE(KivoWorkpadElement);

// The counts are carried as the producer wrote them; nothing derives or checks them.
struct KivoWorkpadPage {
  std::string id{};
  std::string title{};
  KivoWorkpadPageMode mode = KivoWorkpadPageMode::notebook;
  std::string bodyText{};
  std::string summary{};
  std::optional<std::string> textPreview{};
  std::int64_t elementCount = 0;
  std::int64_t textElementCount = 0;
  std::int64_t drawingElementCount = 0;
  std::int64_t kivoElementCount = 0;
  support::Date updatedAt{};

  friend bool operator==(const KivoWorkpadPage& a, const KivoWorkpadPage& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoWorkpadPage, (),
                      (id, title, mode, bodyText, summary, textPreview, elementCount, textElementCount,
                       drawingElementCount, kivoElementCount, updatedAt))
SUPPORT_JSON_DECLARE(KivoWorkpadPage);

// One change to the workpad. A missing or null `version` reads as 0 and a missing or null
// `createdAt` as the decoding clock's time; both are always written.
struct KivoWorkpadRevisionReceipt {
  static constexpr std::string_view jsonDefaultedFields[] = {"version", "createdAt"};
  static constexpr support::json::ReadingRules jsonRules{.defaulted = jsonDefaultedFields};

  std::string id{};
  std::string pageID{};
  std::string pageTitle{};
  std::int64_t version = 0;
  std::optional<std::int64_t> baseVersion{};
  std::string action{};
  std::string actor{};
  std::optional<std::string> sourceSurface{};
  std::string summary{};
  std::optional<std::string> elementID{};
  std::optional<std::string> conflictSummary{};
  support::Date createdAt{};

  friend bool operator==(const KivoWorkpadRevisionReceipt& a, const KivoWorkpadRevisionReceipt& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoWorkpadRevisionReceipt, (),
                      (id, pageID, pageTitle, version, baseVersion, action, actor, sourceSurface, summary, elementID,
                       conflictSummary, createdAt))
SUPPORT_JSON_DECLARE(KivoWorkpadRevisionReceipt);

// The workpad's content at one moment: the before or after of a history entry.
struct KivoWorkpadSnapshot {
  std::string activePageID{};
  std::vector<KivoWorkpadPage> pages{};
  std::vector<KivoWorkpadElement> recentElements{};
  std::optional<std::string> selectedElementID{};
  std::string summary{};
  support::Date updatedAt{};

  friend bool operator==(const KivoWorkpadSnapshot& a, const KivoWorkpadSnapshot& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoWorkpadSnapshot, (),
                      (activePageID, pages, recentElements, selectedElementID, summary, updatedAt))
SUPPORT_JSON_DECLARE(KivoWorkpadSnapshot);

// One step of the undo or redo stack.
struct KivoWorkpadHistoryEntry {
  std::string id{};
  std::string action{};
  std::string actor{};
  std::string summary{};
  KivoWorkpadSnapshot before{};
  KivoWorkpadSnapshot after{};
  support::Date createdAt{};

  friend bool operator==(const KivoWorkpadHistoryEntry& a, const KivoWorkpadHistoryEntry& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoWorkpadHistoryEntry, (), (id, action, actor, summary, before, after, createdAt))
SUPPORT_JSON_DECLARE(KivoWorkpadHistoryEntry);

// One surface that has the workpad open.
struct KivoWorkpadPresenceEntry {
  SUPPORT_JSON_NESTED_STRING_ENUM(Role, (host, "host"), (kivo, "kivo"), (companion, "companion"));

  std::string surfaceName{};
  Role role = Role::host;
  std::optional<double> cursorX{};
  std::optional<double> cursorY{};
  support::Date updatedAt{};

  KivoWorkpadPresenceEntry() = default;
  // Holds each cursor coordinate within 0 to 1: at or below 0 gives 0, above 1 gives 1; a value
  // that is not a number is kept as it is. Decoding and assignment store values unchanged.
  KivoWorkpadPresenceEntry(std::string surfaceName, Role role, std::optional<double> cursorX,
                           std::optional<double> cursorY, support::Date updatedAt);

  // Whether the entry was updated at most `maxAge` seconds before `reference` and at most
  // 5 seconds after it (both bounds included); never when either age is not a number.
  bool isFresh(support::Date reference, double maxAge) const;

  friend bool operator==(const KivoWorkpadPresenceEntry& a, const KivoWorkpadPresenceEntry& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoWorkpadPresenceEntry, (), (surfaceName, role, cursorX, cursorY, updatedAt))
SUPPORT_JSON_DECLARE(KivoWorkpadPresenceEntry);

// The whole shared workpad. Decoding requires only `id`, `title` and `activePageID`; every other
// key may be missing or null and then takes the default below (`updatedAt`: the decoding clock's
// time, read once). A decoded state always carries `pendingCommandCount`; `presence` stays absent
// when missing, which is not the same as an empty list.
struct KivoWorkpadState {
  SUPPORT_RECORD_MEMBERS_DECLARE(KivoWorkpadState);

  static constexpr std::string_view jsonRequiredFields[] = {"id", "title", "activePageID"};
  static constexpr support::json::ReadingRules jsonRules{.missingKey = support::json::MissingKey::useDefault,
                                                         .required = jsonRequiredFields};

  std::string id{};
  std::string title{};
  std::int64_t version = 0;
  std::optional<std::string> lastEditorSurface{};
  std::optional<std::string> conflictSummary{};
  std::string activePageID{};
  std::vector<KivoWorkpadPage> pages{};
  std::vector<KivoWorkpadElement> recentElements{};
  std::vector<KivoWorkpadRevisionReceipt> recentRevisions{};
  std::optional<std::string> selectedElementID{};
  std::vector<KivoWorkpadHistoryEntry> undoStack{};
  std::vector<KivoWorkpadHistoryEntry> redoStack{};
  std::string accessMode = "local";
  bool canKivoRead = true;
  bool canKivoWrite = true;
  std::optional<std::string> syncStatus{};
  std::optional<std::string> syncDetail{};
  std::optional<std::int64_t> pendingCommandCount{};
  std::optional<std::string> conflictPolicy{};
  std::string summary{};
  std::optional<std::vector<KivoWorkpadPresenceEntry>> presence{};
  support::Date updatedAt{};

  // Stores every argument as given, except a negative `version`, which becomes 0.
  KivoWorkpadState(std::string id, std::string title, std::int64_t version,
                   std::optional<std::string> lastEditorSurface, std::optional<std::string> conflictSummary,
                   std::string activePageID, std::vector<KivoWorkpadPage> pages,
                   std::vector<KivoWorkpadElement> recentElements,
                   std::vector<KivoWorkpadRevisionReceipt> recentRevisions,
                   std::optional<std::string> selectedElementID, std::vector<KivoWorkpadHistoryEntry> undoStack,
                   std::vector<KivoWorkpadHistoryEntry> redoStack, std::string accessMode, bool canKivoRead,
                   bool canKivoWrite, std::optional<std::string> syncStatus, std::optional<std::string> syncDetail,
                   std::optional<std::int64_t> pendingCommandCount, std::optional<std::string> conflictPolicy,
                   std::string summary, std::optional<std::vector<KivoWorkpadPresenceEntry>> presence,
                   support::Date updatedAt);

  // Whether the first page with this `id` has a body text that is not all white space, or, when
  // it has not, whether any recent element lies on that page. False when no page has the id.
  bool hasContent(std::string_view pageID) const;

  friend bool operator==(const KivoWorkpadState& a, const KivoWorkpadState& b);
};
BOOST_DESCRIBE_STRUCT(KivoWorkpadState, (),
                      (id, title, version, lastEditorSurface, conflictSummary, activePageID, pages, recentElements,
                       recentRevisions, selectedElementID, undoStack, redoStack, accessMode, canKivoRead, canKivoWrite,
                       syncStatus, syncDetail, pendingCommandCount, conflictPolicy, summary, presence, updatedAt))
SUPPORT_JSON_DECLARE(KivoWorkpadState);

}  // namespace kivo
