/*
 * Ties the audit log to its path, encodes entries as JSON and counts the recent ones under a lock.
 * The shared instance is one such store over the default directory.
 */
#include "Ostrel/service/audit_log_store.h"

#include "KivoProtocol/operator_storage/operator_storage_directory.h"
#include "Support/json/codec.h"

namespace ostrel {

using kivo::operator_storage::operatorStorageDirectory;

SUPPORT_JSON_DEFINE(AuditLogEntry);

std::shared_ptr<AuditLogStore> AuditLogStore::shared() {
  // Initialised once, even when several threads arrive together.
  static const std::shared_ptr<AuditLogStore> store = std::make_shared<AuditLogStore>(std::nullopt);
  return store;
}

AuditLogStore::AuditLogStore(std::optional<std::filesystem::path> directory)
    : ioQueue_(platform::dispatch::makeSerialQueue(queueLabel)) {
  const std::filesystem::path base = directory ? *directory : operatorStorageDirectory();
  fileURL_ = base / fileName;
  encoder_.sortedKeys = true;
}

std::size_t AuditLogStore::recentEntryCount() const {
  // The vector's size must not be read while another thread changes it.
  std::lock_guard lock(memoryLock_);
  return recentMemoryEntries_.size();
}

std::string AuditLogStore::encode(const AuditLogEntry& entry) const { return support::json::encode(entry, encoder_); }

}  // namespace ostrel
