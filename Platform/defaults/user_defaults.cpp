#include "Platform/defaults/user_defaults.h"

#include <fcntl.h>

#include <algorithm>
#include <span>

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

// One member of the document, `"key":{tagged value}`, exactly as the whole document's sorted,
// compact writing puts it: the document is its members in key order (the dictionary's order is
// the byte order the writer sorts by), so each member can be kept and only a changed one made
// anew.
std::optional<std::string> encodeMember(std::string_view key, const DefaultsValue& value) {
  support::json::EncoderSettings settings;
  settings.sortedKeys = true;
  settings.escapeSlash = false;
  std::string out;
  try {
    // The key is escaped as a member's key is; written as a value of its own, it needs no object.
    support::json::Writer writer(out, settings);
    writer.string(key);
    out += ':';
    if (!writeDefaultsValue(writer, value)) return std::nullopt;
  } catch (const support::json::EncodingError&) {
    return std::nullopt;  // a key or text that is not valid UTF-8
  }
  return out;
}

std::string_view documentName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The suite's directory by the private-directory rule, every missing level made (0700), so a
// directory removed while a process runs is made again; one that is a link, not ours or open to
// others, or that lies under such a level, is refused.
std::optional<fs::UniqueFd> openSuiteDirectory(const std::string& path, fs::WhenMissing missing) {
  auto opened = fs::openPrivateDirectory(path, missing);
  if (!opened) return std::nullopt;
  return std::move(opened.value());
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
  if (documentPath_.empty()) return {};
  // Read from the directory the rule accepts: a missing one holds nothing, and a document
  // reached through a link or a directory others can change is not this user's to read.
  std::optional<fs::UniqueFd> directory = openSuiteDirectory(directory_, fs::WhenMissing::fail);
  if (!directory) return {};
  return load(directory->get());
}

UserDefaults::Snapshot UserDefaults::load(int directory) const {
  Snapshot snapshot;
  const std::string_view name = documentName(documentPath_);
  auto file = fs::openRegularFile(directory, name);
  if (!file) {
    if (file.error().code == ENOENT) return snapshot;
    // Something unreadable (a link, a FIFO) is there; remember what, so a write moves it aside.
    snapshot.damaged = true;
    if (auto status = fs::statusAt(directory, name)) snapshot.identity = status->identity;
    return snapshot;
  }
  snapshot.identity = file->status.identity;
  auto bytes = fs::readAtMost(*file, maximumDocumentBytes);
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

std::optional<fs::FileIdentity> UserDefaults::documentIdentity() const {
  if (documentPath_.empty()) return std::nullopt;
  auto status = fs::statusAt(AT_FDCWD, documentPath_);
  if (!status) return std::nullopt;
  return status->identity;
}

bool UserDefaults::set(std::string_view key, DefaultsValue value, std::optional<fs::FileIdentity>& written) {
  std::vector<Change> changes;
  changes.emplace_back(std::string(key), std::move(value));
  return write(std::move(changes), fs::Flush::durable, &written);
}

bool UserDefaults::apply(std::vector<Change> changes, fs::Flush flush) {
  return write(std::move(changes), flush, nullptr);
}

bool UserDefaults::editValues(std::vector<ValueEdit> edits, fs::Flush flush) {
  return write({}, flush, nullptr, nullptr, &edits);
}

bool UserDefaults::editData(std::string_view key, const DataEdit& edit, std::optional<fs::FileIdentity>& written) {
  const InPlaceEdit inPlace{key, edit};
  return write({}, fs::Flush::durable, &written, &inPlace);
}

namespace {

// A data member is `"key":{"data":"<base64>"}`, the base64 written bare (the suite does not
// escape "/"). Base64 turns each whole group of three bytes into four characters on its own,
// so the text of the groups an edit left alone stays as it is and only the rest is encoded.
// False when the member does not have that shape; it is then encoded whole.
bool reencodeDataTail(std::string& member, std::size_t oldSize, const support::Bytes& value, std::size_t kept) {
  constexpr std::string_view kClose = "\"}";
  const std::size_t oldEncoded = (oldSize + 2) / 3 * 4;
  if (member.size() < oldEncoded + kClose.size() + 1 || !std::string_view(member).ends_with(kClose)) return false;
  const std::size_t header = member.size() - oldEncoded - kClose.size();
  if (member[header - 1] != '"') return false;
  const std::size_t groups = std::min({kept, oldSize, value.size()}) / 3;
  member.resize(header + groups * 4);
  const std::size_t needed = header + (value.size() + 2) / 3 * 4 + kClose.size();
  // Room to grow again without moving the text.
  if (member.capacity() < needed) member.reserve(needed + needed / 4);
  support::base64EncodeAppend(std::span<const std::uint8_t>(value.data() + groups * 3, value.size() - groups * 3),
                              member);
  member += kClose;
  return true;
}

}  // namespace

bool UserDefaults::write(std::vector<Change> changes, fs::Flush flush, std::optional<fs::FileIdentity>* written,
                         const InPlaceEdit* inPlace, const std::vector<ValueEdit>* valueEdits) {
  if (written != nullptr) written->reset();
  if (documentPath_.empty()) return false;
  // A value that cannot be written is refused before anything on disk is touched.
  std::vector<std::string> members;
  members.reserve(changes.size());
  for (const Change& change : changes) {
    if (!change.second) continue;
    auto member = encodeMember(change.first, *change.second);
    if (!member) return false;
    members.push_back(std::move(*member));
  }
  const std::lock_guard lock(mutex_);
  std::optional<fs::UniqueFd> directory = openSuiteDirectory(directory_, fs::WhenMissing::create);
  if (!directory) return false;
  const std::string_view name = documentName(documentPath_);
  auto fileLock = fs::lockFile(directory->get(), std::string(name) + std::string(kLockSuffix), fs::LockMode::exclusive);
  if (!fileLock) return false;

  // Under the lock nobody else replaces the document: when it is still the very file this
  // process last read or wrote (same device, inode, change time and size), what is held is
  // what is on disk and need not be read and decoded again.
  Snapshot snapshot;
  auto status = fs::statusAt(directory->get(), name);
  if (status && cache_ && !cache_->damaged && cache_->identity && *cache_->identity == status->identity) {
    snapshot = std::move(*cache_);
  } else {
    snapshot = load(directory->get());
  }
  cache_.reset();
  if (snapshot.damaged && !snapshot.identity) return false;  // neither readable nor known to be missing

  auto& values = snapshot.values;
  bool modified = snapshot.damaged;
  if (inPlace != nullptr) {
    const auto found = values.find(inPlace->key);
    support::Bytes* value = found == values.end() ? nullptr : found->second.data();
    if (value == nullptr) {
      cache_ = std::move(snapshot);
      return false;
    }
    const std::size_t oldSize = value->size();
    const std::optional<std::size_t> kept = inPlace->edit(*value);
    if (!kept) {
      cache_ = std::move(snapshot);
      return false;
    }
    const auto member = snapshot.members.find(inPlace->key);
    if (member != snapshot.members.end() && !reencodeDataTail(member->second, oldSize, *value, *kept)) {
      snapshot.members.erase(member);
    }
    modified = true;
  }
  if (valueEdits != nullptr) {
    for (const auto& [key, edit] : *valueEdits) {
      // Moved out and back, so the edit works on the stored value itself.
      const auto found = values.find(key);
      std::optional<DefaultsValue> value;
      if (found != values.end()) value = std::move(found->second);
      edit(value);
      if (value && found != values.end()) {
        found->second = std::move(*value);
      } else if (value) {
        values.emplace(key, std::move(*value));
      } else if (found != values.end()) {
        values.erase(found);
      }
      // Encoded again below; a value that cannot be stored fails the write there.
      snapshot.members.erase(key);
      modified = true;
    }
  }
  auto member = members.begin();
  for (Change& change : changes) {
    if (change.second) {
      snapshot.members.insert_or_assign(change.first, std::move(*member++));
      values.insert_or_assign(std::move(change.first), std::move(*change.second));
      modified = true;
    } else if (auto found = values.find(change.first); found != values.end()) {
      values.erase(found);
      snapshot.members.erase(change.first);
      modified = true;
    }
  }
  if (!modified) {
    if (written != nullptr) *written = snapshot.identity;
    cache_ = std::move(snapshot);
    return true;  // nothing to remove
  }

  // The members not changed keep the text they were last written with.
  std::size_t size = 2;
  for (const auto& [key, value] : values) {
    auto found = snapshot.members.find(key);
    if (found == snapshot.members.end()) {
      auto text = encodeMember(key, value);
      if (!text) return false;
      found = snapshot.members.emplace(key, std::move(*text)).first;
    }
    size += found->second.size() + 1;
  }
  if (!values.empty()) --size;  // no comma after the last member
  // A document larger than every reader takes would read as damaged and be moved aside by the
  // next write, taking every other key of the suite with it: such a change is refused whole.
  if (size > maximumDocumentBytes) return false;
  if (snapshot.damaged &&
      !fs::renameAt(directory->get(), name, directory->get(), std::string(name) + std::string(kDamagedSuffix))) {
    return false;
  }
  if (!writeDocument(directory->get(), snapshot, size, flush)) return false;
  // Nobody else can replace the document while the lock is held.
  status = fs::statusAt(directory->get(), name);
  if (!status) return true;
  snapshot.identity = status->identity;
  snapshot.damaged = false;
  if (written != nullptr) *written = snapshot.identity;
  cache_ = std::move(snapshot);
  return true;
}

// The document is its members in key order, comma-separated, in braces: small members are
// gathered into one buffer, a large one is written from where it lies, so the document is
// never assembled whole in memory.
bool UserDefaults::writeDocument(int directory, const Snapshot& snapshot, std::size_t size, fs::Flush flush) const {
  constexpr std::size_t kWrittenInPlace = 64 * 1024;
  auto writer = fs::AtomicFileWriter::begin(directory, documentName(documentPath_), 0600);
  if (!writer) return false;
  std::string pending;
  pending.reserve(std::min(size, kWrittenInPlace));
  pending += '{';
  bool first = true;
  for (const auto& [key, text] : snapshot.members) {
    if (!first) pending += ',';
    first = false;
    if (text.size() < kWrittenInPlace) {
      pending += text;
      continue;
    }
    if (!writer->write(pending) || !writer->write(text)) return false;
    pending.clear();
  }
  pending += '}';
  if (!writer->write(pending)) return false;
  return static_cast<bool>(writer->commit(flush));
}

}  // namespace platform::defaults
