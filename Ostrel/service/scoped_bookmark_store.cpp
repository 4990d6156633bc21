/*
 * Loads the grants once in the background and serves copies of them under a mutex. make queues
 * loadGrants on the store's serial queue; that step reads and decodes with the mutex free, then
 * locks it to publish grants_ and loaded_ together, so a reader is not held up by disk work. Until
 * then grants() is empty, and isLoaded() tells that apart from a finished load without grants.
 */
#include "Ostrel/service/scoped_bookmark_store.h"

#include <fcntl.h>

#include <exception>
#include <utility>

#include "KivoProtocol/operator_storage/operator_storage_directory.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/file_identity.h"
#include "Support/json/codec.h"

namespace ostrel {

using kivo::operator_storage::operatorStorageDirectory;

SUPPORT_JSON_DEFINE(ScopedGrantRecord);

namespace {

// The file's bytes when it is a regular file within the limit (never a FIFO that could hold the
// queue, nor a link to something else).
std::optional<std::string> readGrantsFile(const std::filesystem::path& path) {
  auto bytes = platform::fs::readRegularFile(AT_FDCWD, path.string(), ScopedBookmarkStore::maximumFileBytes);
  if (!bytes) return std::nullopt;
  return std::move(bytes.value());
}

}  // namespace

std::shared_ptr<ScopedBookmarkStore> ScopedBookmarkStore::shared() {
  static const std::shared_ptr<ScopedBookmarkStore> store = make(std::nullopt);
  return store;
}

std::shared_ptr<ScopedBookmarkStore> ScopedBookmarkStore::make(std::optional<std::filesystem::path> directory) {
  const std::filesystem::path base = directory ? *directory : operatorStorageDirectory();
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<ScopedBookmarkStore> store(new ScopedBookmarkStore(base / fileName));
  std::weak_ptr<ScopedBookmarkStore> weak = store;
  // The queued load holds no strong reference: if the last owner lets go before it runs, lock()
  // gives null and nothing is read.
  store->ioQueue_.async([weak] {
    if (const std::shared_ptr<ScopedBookmarkStore> self = weak.lock()) self->loadGrants();
  });
  return store;
}

ScopedBookmarkStore::ScopedBookmarkStore(std::filesystem::path fileURL)
    : fileURL_(std::move(fileURL)), ioQueue_(platform::dispatch::makeSerialQueue(queueLabel)) {}

std::optional<std::vector<ScopedGrantRecord>> ScopedBookmarkStore::decodeGrants(std::string_view json) {
  try {
    // The array decodes as one value, so one bad record among many makes the whole call return
    // nothing.
    return support::json::decode<std::vector<ScopedGrantRecord>>(json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void ScopedBookmarkStore::loadGrants() {
  std::vector<ScopedGrantRecord> loaded;
  if (const std::optional<std::string> bytes = readGrantsFile(fileURL_)) {
    if (auto decoded = decodeGrants(*bytes)) loaded = std::move(*decoded);
  }
  std::lock_guard lock(lock_);
  if (loaded_) return;
  grants_ = std::move(loaded);
  loaded_ = true;
}

std::vector<ScopedGrantRecord> ScopedBookmarkStore::grants() const {
  std::lock_guard lock(lock_);
  return grants_;
}

bool ScopedBookmarkStore::isLoaded() const {
  std::lock_guard lock(lock_);
  return loaded_;
}

void ScopedBookmarkStore::waitForPendingLoad() const {
  // The queue is serial, so this empty task runs only after the loads queued before it.
  ioQueue_.sync([] {});
}

}  // namespace ostrel
