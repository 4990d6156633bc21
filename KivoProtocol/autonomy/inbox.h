// The autonomy inbox: what the assistant wants the user to notice, where it came from, how serious
// it is, what the assistant plans to do and where the user stands with it. Strict keyed JSON; the
// only rule computed here is whether an entry is snoozed at a given time.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoAutonomyInboxSourceKind,
                         (watcher, "watcher"),
                         (automation, "automation"),
                         (lifecycle, "lifecycle"),
                         (runtime, "runtime"),
                         (approval, "approval"),
                         (plugin, "plugin"));

// No order is defined on severities; the table order is only that of allCases.
SUPPORT_JSON_STRING_ENUM(KivoAutonomyInboxSeverity,
                         (info, "info"), (notice, "notice"), (warning, "warning"), (critical, "critical"));

SUPPORT_JSON_STRING_ENUM(KivoAutonomyInboxDisposition, (observe, "observe"), (suggest, "suggest"), (ask, "ask"),
                         (act, "act"));

SUPPORT_JSON_STRING_ENUM(KivoAutonomyInboxStatus,
                         (unread, "unread"), (read, "read"), (dismissed, "dismissed"), (resolved, "resolved"));

// The links need not agree with `sourceKind`, and `occurrenceCount` is carried as sent.
struct KivoAutonomyInboxItem {
  std::string id;
  KivoAutonomyInboxSourceKind sourceKind{};
  std::string sourceID;
  std::string sourceTitle;
  std::optional<std::string> watcherID = std::nullopt;
  std::optional<std::string> automationID = std::nullopt;
  std::optional<std::string> taskID = std::nullopt;
  std::optional<std::string> jobID = std::nullopt;
  std::optional<std::string> replayRunID = std::nullopt;
  std::string groupKey;
  std::string title;
  std::string detail;
  KivoAutonomyInboxSeverity severity{};
  KivoAutonomyInboxDisposition disposition{};
  KivoAutonomyInboxStatus status{};
  std::optional<std::string> actionLabel = std::nullopt;
  std::optional<std::string> actionCommand = std::nullopt;
  std::int64_t occurrenceCount = 0;
  std::optional<support::Date> snoozedUntil = std::nullopt;
  support::Date createdAt;
  support::Date updatedAt;

  // True exactly when `snoozedUntil` lies strictly after `at`, whatever the status.
  bool isSnoozed(support::Date at) const { return snoozedUntil && *snoozedUntil > at; }

  friend bool operator==(const KivoAutonomyInboxItem& a, const KivoAutonomyInboxItem& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyInboxItem, (),
                      (id, sourceKind, sourceID, sourceTitle, watcherID, automationID, taskID, jobID, replayRunID,
                       groupKey, title, detail, severity, disposition, status, actionLabel, actionCommand,
                       occurrenceCount, snoozedUntil, createdAt, updatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomyInboxItem);

}  // namespace kivo
