// The context handed to the model (active, supporting and archived lines), with the optional
// trace of how candidate items were allocated under a character budget. Items and traces decode
// strictly; the packet is tolerant: missing lists are empty, a bad trace is dropped, and a
// missing or unreadable `generatedAt` is the decoder clock's time at the moment it is needed.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoContextSource,
                         (system, "system"),
                         (task, "task"),
                         (job, "job"),
                         (workspace, "workspace"),
                         (model, "model"),
                         (approval, "approval"),
                         (watcher, "watcher"),
                         (activity, "activity"),
                         (history, "history"),
                         (handoff, "handoff"));

SUPPORT_JSON_STRING_ENUM(KivoContextAllocationDisposition,
                         (included, "included"),
                         (excluded, "excluded"),
                         (deduplicated, "deduplicated"),
                         (truncated, "truncated"),
                         (requiredUnfit, "required_unfit"));  // a required item that did not fit

struct KivoContextAllocationItem {
  std::string id;
  KivoContextSource source{};
  std::int64_t priority = 0;
  bool required = false;
  std::int64_t estimatedCharacters = 0;
  KivoContextAllocationDisposition disposition{};
  std::string reason;

  friend bool operator==(const KivoContextAllocationItem& a, const KivoContextAllocationItem& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoContextAllocationItem, (),
                      (id, source, priority, required, estimatedCharacters, disposition, reason))
SUPPORT_JSON_DECLARE(KivoContextAllocationItem);

// The counts are the producer's; nothing compares them with `items`.
struct KivoContextAllocationTrace {
  std::int64_t characterBudget = 0;
  std::int64_t usedCharacters = 0;
  std::int64_t includedCount = 0;
  std::int64_t excludedCount = 0;
  std::int64_t deduplicatedCount = 0;
  std::int64_t truncatedCount = 0;
  std::int64_t requiredUnfitCount = 0;
  std::vector<KivoContextAllocationItem> items;

  friend bool operator==(const KivoContextAllocationTrace& a, const KivoContextAllocationTrace& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoContextAllocationTrace, (),
                      (characterBudget, usedCharacters, includedCount, excludedCount, deduplicatedCount, truncatedCount,
                       requiredUnfitCount, items))
SUPPORT_JSON_DECLARE(KivoContextAllocationTrace);

struct KivoAutonomyContextPacket {
  std::vector<std::string> activeContext;
  std::vector<std::string> supportingContext;
  std::vector<std::string> archiveContext;
  std::optional<KivoContextAllocationTrace> allocationTrace = std::nullopt;
  support::Date generatedAt;

  friend bool operator==(const KivoAutonomyContextPacket& a, const KivoAutonomyContextPacket& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoAutonomyContextPacket, (),
                      (activeContext, supportingContext, archiveContext, allocationTrace, generatedAt))
SUPPORT_JSON_DECLARE(KivoAutonomyContextPacket);

}  // namespace kivo
