#include "Platform/defaults/user_defaults.h"

#include <fcntl.h>

#include "Platform/fs/advisory_lock.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/directories.h"
#include "Support/json/error.h"

namespace platform::defaults {
namespace {

using support::json::Value;

// Where an unreadable document is moved before a write replaces it, so that a write never
// destroys what could not be read.
constexpr std::string_view kDamagedSuffix = ".damaged";
constexpr std::string_view kLockSuffix = ".lock";

std::optional<DefaultsValue::Dictionary> decodeDocument(std::string_view bytes) {
  Value document;
  try {
    document = support::json::parse(bytes);
  } catch (const support::json::DecodingError&) {
    return std::nullopt;
  }
  const Value::Object* members = document.asObject();
  if (members == nullptr) return std::nullopt;
  DefaultsValue::Dictionary values;
  for (const auto& [key, tagged] : *members) {
    auto value = decodeDefaultsValue(tagged);
    if (!value) return std::nullopt;
    values.emplace(key, std::move(*value));
  }
  return values;
}

std::optional<std::string> encodeDocument(const DefaultsValue::Dictionary& values) {
  Value::Object members;
  members.reserve(values.size());
  for (const auto& [key, value] : values) {
    auto tagged = encodeDefaultsValue(value);
    if (!tagged) return std::nullopt;
    members.emplace_back(key, std::move(*tagged));
  }
  support::json::EncoderSettings settings;
  settings.sortedKeys = true;
  settings.escapeSlash = false;
  try {
    return support::json::serialize(Value(std::move(members)), settings);
  } catch (const support::json::EncodingError&) {
    return std::nullopt;  // a key or text that is not valid UTF-8
  }
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

UserDefaults::UserDefaults(std::string documentPath)
    : documentPath_(std::move(documentPath)), directory_(parentOf(documentPath_)) {}

UserDefaults::Snapshot UserDefaults::load() const {
  Snapshot snapshot;
  if (documentPath_.empty()) return snapshot;
  auto file = fs::openRegularFile(AT_FDCWD, documentPath_);
  if (!file) {
    if (file.error().code == ENOENT) return snapshot;
    // Something unreadable (a link, a FIFO) is there; remember what, so a write moves it aside.
    snapshot.damaged = true;
    if (auto status = fs::statusAt(AT_FDCWD, documentPath_)) snapshot.identity = status->identity;
    return snapshot;
  }
  snapshot.identity = file->status.identity;
  auto bytes = fs::readAtMost(file->fd.get(), maximumDocumentBytes);
  auto values = bytes ? decodeDocument(*bytes) : std::nullopt;
  if (!values) {
    snapshot.damaged = true;
    return snapshot;
  }
  snapshot.values = std::move(*values);
  return snapshot;
}

const DefaultsValue::Dictionary& UserDefaults::current() const {
  // Another process replaces the document by renaming a new file over it, which changes its
  // identity; an unchanged identity means the cached values are still the document's.
  auto status = fs::statusAt(AT_FDCWD, documentPath_);
  const bool fresh = cache_ && (status ? cache_->identity && *cache_->identity == status->identity
                                       : status.error().code == ENOENT && !cache_->identity);
  if (!fresh) cache_ = load();
  return cache_->values;
}

std::optional<DefaultsValue> UserDefaults::object(std::string_view key) const {
  const std::lock_guard lock(mutex_);
  const auto& values = current();
  const auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->boolean()) return std::nullopt;
  return *value->boolean();
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->integer()) return std::nullopt;
  return *value->integer();
}

std::optional<double> UserDefaults::real(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->real()) return std::nullopt;
  return *value->real();
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->string()) return std::nullopt;
  return *value->string();
}

std::optional<support::Bytes> UserDefaults::data(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->data()) return std::nullopt;
  return *value->data();
}

std::optional<DefaultsValue::Array> UserDefaults::array(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->array()) return std::nullopt;
  return *value->array();
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const {
  auto elements = array(key);
  if (!elements) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(elements->size());
  for (const DefaultsValue& element : *elements) {
    if (!element.string()) return std::nullopt;
    texts.push_back(*element.string());
  }
  return texts;
}

std::optional<DefaultsValue::Dictionary> UserDefaults::dictionary(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->dictionary()) return std::nullopt;
  return *value->dictionary();
}

DefaultsValue::Dictionary UserDefaults::dictionaryRepresentation() const {
  const std::lock_guard lock(mutex_);
  return current();
}

bool UserDefaults::set(std::string_view key, DefaultsValue value) { return change(key, std::move(value)); }

bool UserDefaults::remove(std::string_view key) { return change(key, std::nullopt); }

bool UserDefaults::change(std::string_view key, std::optional<DefaultsValue> value) {
  std::vector<Change> changes;
  changes.emplace_back(std::string(key), std::move(value));
  return apply(std::move(changes));
}

bool UserDefaults::apply(std::vector<Change> changes, fs::Flush flush) {
  if (documentPath_.empty()) return false;
  // A value that cannot be written is refused before anything on disk is touched.
  for (const Change& change : changes) {
    if (change.second && !encodeDocument(DefaultsValue::Dictionary{{change.first, *change.second}})) return false;
  }
  const std::lock_guard lock(mutex_);
  if (!fs::createPrivateDirectory(directory_)) return false;
  auto fileLock = fs::lockFile(AT_FDCWD, documentPath_ + std::string(kLockSuffix), fs::LockMode::exclusive);
  if (!fileLock) return false;

  Snapshot snapshot = load();
  if (snapshot.damaged && !snapshot.identity) return false;  // neither readable nor known to be missing

  auto& values = snapshot.values;
  bool modified = snapshot.damaged;
  for (Change& change : changes) {
    if (change.second) {
      values.insert_or_assign(std::move(change.first), std::move(*change.second));
      modified = true;
    } else if (auto found = values.find(change.first); found != values.end()) {
      values.erase(found);
      modified = true;
    }
  }
  if (!modified) {
    cache_ = std::move(snapshot);
    return true;  // nothing to remove
  }

  auto bytes = encodeDocument(values);
  // A document larger than every reader takes would read as damaged and be moved aside by the
  // next write, taking every other key of the suite with it: such a change is refused whole.
  if (!bytes || bytes->size() > maximumDocumentBytes) {
    cache_.reset();
    return false;
  }
  if (snapshot.damaged &&
      !fs::renameAt(AT_FDCWD, documentPath_, AT_FDCWD, documentPath_ + std::string(kDamagedSuffix))) {
    cache_.reset();
    return false;
  }
  if (!fs::writeFileAtomically(documentPath_, *bytes, 0600, flush)) {
    cache_.reset();
    return false;
  }
  // Nobody else can replace the document while the lock is held.
  auto status = fs::statusAt(AT_FDCWD, documentPath_);
  snapshot.identity = status ? std::optional(status->identity) : std::nullopt;
  snapshot.damaged = false;
  cache_ = status ? std::optional(std::move(snapshot)) : std::nullopt;
  return true;
}

}  // namespace platform::defaults
