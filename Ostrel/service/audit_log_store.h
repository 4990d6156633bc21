// The audit log of plan and runner events: the record of one event, and the store tied to
// "audit-log.jsonl" in the operator storage directory with a bounded list of recent entries in
// memory. Building a store touches no file (only the storage directory's creation is asked for,
// as for every store there); the service appends nothing yet, so the file is never opened.
//
//   auto audit = AuditLogStore::shared();
//   std::string line = audit->encode(entry);   // sorted keys, dates as seconds since 2001
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/dispatch/queue.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/settings.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace ostrel {

SUPPORT_JSON_STRING_ENUM(AuditLogEventKind,
                         (planProposed, "planProposed"),
                         (planApproved, "planApproved"),
                         (planDenied, "planDenied"),
                         (planRejected, "planRejected"),
                         (runnerStarted, "runnerStarted"),
                         (stepExecuted, "stepExecuted"),
                         (runnerFinished, "runnerFinished"),
                         (runnerFailed, "runnerFailed"),
                         (watchdogPanic, "watchdogPanic"));

// One audit event. Every key but "planID" is required when reading; "planID" is left out when
// absent.
struct AuditLogEntry {
  using EventKind = AuditLogEventKind;

  support::Uuid id;
  support::Date ts;
  EventKind kind = EventKind::planProposed;
  std::optional<support::Uuid> planID;
  std::string summary;
  std::map<std::string, std::string> metadata;

  friend bool operator==(const AuditLogEntry&, const AuditLogEntry&) = default;
};
BOOST_DESCRIBE_STRUCT(AuditLogEntry, (), (id, ts, kind, planID, summary, metadata))
SUPPORT_JSON_DECLARE(AuditLogEntry);

class AuditLogStore {
 public:
  static constexpr const char* fileName = "audit-log.jsonl";
  static constexpr const char* queueLabel = "KorvaneNative.AuditLog.io";
  static constexpr std::size_t defaultMemoryLimit = 500;

  // The process's store over the operator storage directory; built on first use.
  static std::shared_ptr<AuditLogStore> shared();

  // A store over `directory` as given, or the operator storage directory when absent.
  explicit AuditLogStore(std::optional<std::filesystem::path> directory);
  AuditLogStore(const AuditLogStore&) = delete;
  AuditLogStore& operator=(const AuditLogStore&) = delete;

  const std::filesystem::path& fileURL() const { return fileURL_; }
  std::size_t memoryLimit() const { return memoryLimit_; }
  std::size_t recentEntryCount() const;
  const platform::dispatch::Queue& ioQueue() const { return ioQueue_; }

  // One entry in the store's line form: sorted keys, otherwise the coder's defaults.
  std::string encode(const AuditLogEntry& entry) const;

 private:
  platform::dispatch::Queue ioQueue_;
  support::json::EncoderSettings encoder_;
  mutable std::mutex memoryLock_;
  std::vector<AuditLogEntry> recentMemoryEntries_;
  std::size_t memoryLimit_ = defaultMemoryLimit;
  std::filesystem::path fileURL_;
};

}  // namespace ostrel
