// The runner service's read-only view of the folder grants the host application keeps in
// "scoped-grants.json" in the operator storage directory: one shared store that, once built,
// loads the list in the background on its own serial queue and keeps it. Any failure (missing,
// unreadable, oversized or not a regular file, invalid JSON, any invalid record) ends in the
// loaded state with no grants, silently; the first finished load wins. The store never writes the
// file, resolves a bookmark or opens a granted folder.
//
//   auto store = ScopedBookmarkStore::make(directory);   // load queued, not yet run
//   store->waitForPendingLoad();                          // tests: the queued load has run
//   std::vector<ScopedGrantRecord> grants = store->grants();
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/dispatch/queue.h"
#include "Support/base64/base64.h"
#include "Support/json/declare.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace ostrel {

// One folder grant. Unknown keys are ignored; an optional key may be absent or null.
struct ScopedGrantRecord {
  support::Uuid id;
  std::string rootPath;
  support::Date createdAt;
  std::optional<std::string> note;
  std::optional<support::Bytes> securityScopedBookmark;
  std::optional<std::string> workspaceID;
  std::optional<std::string> workspaceName;

  friend bool operator==(const ScopedGrantRecord&, const ScopedGrantRecord&) = default;
};
BOOST_DESCRIBE_STRUCT(ScopedGrantRecord, (),
                      (id, rootPath, createdAt, note, securityScopedBookmark, workspaceID, workspaceName))
SUPPORT_JSON_DECLARE(ScopedGrantRecord);

class ScopedBookmarkStore {
 public:
  static constexpr const char* fileName = "scoped-grants.json";
  static constexpr const char* queueLabel = "KorvaneNative.ScopedBookmarkStore.io";
  // A larger grants file is not read (and the store ends loaded with no grants).
  static constexpr std::size_t maximumFileBytes = 16u << 20;

  // The process's store, over the operator storage directory; built on first use.
  static std::shared_ptr<ScopedBookmarkStore> shared();

  // A store over `directory` (the operator storage directory when absent), its load queued.
  static std::shared_ptr<ScopedBookmarkStore> make(std::optional<std::filesystem::path> directory);

  ScopedBookmarkStore(const ScopedBookmarkStore&) = delete;
  ScopedBookmarkStore& operator=(const ScopedBookmarkStore&) = delete;

  std::vector<ScopedGrantRecord> grants() const;
  bool isLoaded() const;
  const std::filesystem::path& fileURL() const { return fileURL_; }

  // Returns once every load queued so far has run.
  void waitForPendingLoad() const;

  // The grants of a grants file's bytes; nothing when they do not decode as a whole.
  static std::optional<std::vector<ScopedGrantRecord>> decodeGrants(std::string_view json);

 private:
  explicit ScopedBookmarkStore(std::filesystem::path fileURL);
  void loadGrants();

  mutable std::mutex lock_;
  std::vector<ScopedGrantRecord> grants_;
  bool loaded_ = false;
  std::filesystem::path fileURL_;
  platform::dispatch::Queue ioQueue_;
};

}  // namespace ostrel
