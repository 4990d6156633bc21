// A defaults suite: named values kept in one JSON document that several processes share.
// Every change is a read-modify-write under an exclusive advisory lock on the lock file
// beside the document, replacing the document atomically (0600, in a 0700 directory), so
// two processes never lose each other's writes. The directory is opened by the private-directory
// rule (directories.h) for every write and every read of the document: under a link, another
// user's directory or one open to others nothing is written (the write fails) and nothing is
// read (the suite reads as empty). Reads take no lock: a reader sees whole
// documents only, and notices another process's write by the document's file identity. A
// write finding (under the lock) that the document is still the file this object last read or
// wrote reuses what it holds, and encodes only the values it changes.
//
// Where suites live (defaults_locations.h): the standard defaults of a program and other
// named suites under <user data>/korvane/defaults/<name>.json; an app-group suite
// ("group.*") in that group's container, Library/Preferences/<name>.json.
//
//   UserDefaults& defaults = standardUserDefaults();
//   defaults.set("operator.approval_session_epoch", DefaultsValue(std::int64_t{2}));
//   std::int64_t epoch = defaults.integer("operator.approval_session_epoch").value_or(0);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/defaults/defaults_value.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/file_identity.h"

namespace platform::defaults {

class UserDefaults {
 public:
  // Largest document read; a larger one reads as damaged. No write makes a larger one: a
  // change whose document would exceed it is refused.
  static constexpr std::size_t maximumDocumentBytes = 16 * 1024 * 1024;

  // The suite stored in the document at `documentPath` (absolute); its lock file is
  // `documentPath` + ".lock". Nothing is touched until the first read or write. An empty
  // path makes a suite that reads as empty and refuses writes.
  explicit UserDefaults(std::string documentPath);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  const std::string& documentPath() const noexcept { return documentPath_; }

  // Reads: the value under `key` when present and of the asked type, else nothing.
  std::optional<DefaultsValue> object(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<double> real(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  std::optional<support::Bytes> data(std::string_view key) const;
  std::optional<DefaultsValue::Array> array(std::string_view key) const;
  // An array whose elements are all texts.
  std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
  std::optional<DefaultsValue::Dictionary> dictionary(std::string_view key) const;
  // Every key and value of the suite.
  DefaultsValue::Dictionary dictionaryRepresentation() const;

  // Writes; true once the change is in the document. On false nothing changed (the
  // directory or document could not be written, the value cannot be stored, or the document
  // would grow past maximumDocumentBytes).
  bool set(std::string_view key, DefaultsValue value);
  bool remove(std::string_view key);
  // Several keys in one write of the document: a value sets its key, nothing removes it.
  // With Flush::deferred the write does not wait for the disk (for a mirror that a durable
  // record elsewhere can rebuild); a reader still sees the old document or the new one.
  using Change = std::pair<std::string, std::optional<DefaultsValue>>;
  bool apply(std::vector<Change> changes, fs::Flush flush = fs::Flush::durable);
  // Changes the values under some keys where they lie, under the suite's lock, so that a large
  // array or dictionary that changes a little is neither built nor freed whole: each edit is
  // handed its key's current value (nothing when the key is missing) and leaves in it the value
  // to store (nothing removes the key); an edit runs under the lock and must not use the suite.
  // The edited keys are encoded again. False as for apply(), and false with the document
  // unchanged when an edited value cannot be stored.
  using ValueEdit = std::pair<std::string, std::function<void(std::optional<DefaultsValue>& value)>>;
  bool editValues(std::vector<ValueEdit> edits, fs::Flush flush = fs::Flush::durable);
  // As set(); on success `written` is the identity of the document that holds the value (until
  // someone replaces it), nothing when that is not known.
  bool set(std::string_view key, DefaultsValue value, std::optional<fs::FileIdentity>& written);
  // Changes the data stored under `key` where it lies, under the suite's lock, so that a large
  // value that grows at its end is neither copied nor encoded whole again. `edit` is handed the
  // current value and returns how many of its leading bytes it left as they were, or nothing
  // to leave the suite unchanged (the value then untouched). Only what follows those bytes is
  // encoded again. False, with `edit` not called, when the key holds no data; false as for
  // set() when the document cannot be written. `written` as for set().
  using DataEdit = std::function<std::optional<std::size_t>(support::Bytes& value)>;
  bool editData(std::string_view key, const DataEdit& edit, std::optional<fs::FileIdentity>& written);
  // The identity of the document on disk now: device, inode, times and size, which change with
  // every replacement. Nothing when it is missing or cannot be examined.
  std::optional<fs::FileIdentity> documentIdentity() const;
  // Every write is already persisted; kept for callers written against the platform call.
  bool synchronize() const { return true; }

 private:
  struct Snapshot {
    std::optional<fs::FileIdentity> identity;  // of the document read; nothing when missing
    DefaultsValue::Dictionary values;
    bool damaged = false;
    // Each key's member of the document as last written, `"key":{...}`; a key without one is
    // encoded when the document is next written.
    std::map<std::string, std::string, std::less<>> members;
  };

  // The document as read from its directory found by the private-directory rule (a missing or
  // refused directory reads as empty), or from `directory` already open.
  Snapshot load() const;
  Snapshot load(int directory) const;
  const DefaultsValue::Dictionary& current() const;  // caller holds mutex_
  bool change(std::string_view key, std::optional<DefaultsValue> value);
  struct InPlaceEdit {
    std::string_view key;
    const DataEdit& edit;
  };
  bool write(std::vector<Change> changes, fs::Flush flush, std::optional<fs::FileIdentity>* written,
             const InPlaceEdit* inPlace = nullptr, const std::vector<ValueEdit>* valueEdits = nullptr);
  bool writeDocument(int directory, const Snapshot& snapshot, std::size_t size, fs::Flush flush) const;

  std::string documentPath_;
  std::string directory_;
  mutable std::mutex mutex_;
  mutable std::optional<Snapshot> cache_;
};

}  // namespace platform::defaults
