#include "KivoProtocol/operator_storage/safety_state_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "KivoProtocol/operator_storage/operator_defaults.h"
#include "KivoProtocol/operator_storage/operator_storage_directory.h"
#include "Platform/fs/advisory_lock.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/file_identity.h"
#include "Platform/fs/unique_fd.h"
#include "Support/json/error.h"
#include "Support/json/writer.h"

namespace kivo::operator_storage {

namespace fs = platform::fs;
using platform::defaults::DefaultsValue;
using support::json::Value;

namespace {

bool isKnownKey(std::string_view key) {
  return key == AutomationSafetyStateStore::epochKey || key == AutomationSafetyStateStore::noncesKey ||
         key == AutomationSafetyStateStore::panicKey || key == AutomationSafetyStateStore::expiriesKey;
}

std::optional<double> numberOf(const Value& value) {
  if (const auto* real = value.asDouble()) return *real;
  if (const auto* integer = value.asInt64()) return static_cast<double>(*integer);
  if (const auto* unsignedInteger = value.asUInt64()) return static_cast<double>(*unsignedInteger);
  return std::nullopt;
}

// The expiries of nonces of the set; an expiry map of the wrong shape is ignored as a whole.
std::map<std::string, support::Date> expiriesFrom(const Value* value, const std::set<std::string>& nonces) {
  std::map<std::string, support::Date> expiries;
  if (value == nullptr || value->asObject() == nullptr) return expiries;
  for (const auto& [nonce, seconds] : *value->asObject()) {
    const auto number = numberOf(seconds);
    if (!number) return {};
    if (nonces.contains(nonce)) expiries.emplace(nonce, support::Date::fromTimeIntervalSinceReferenceDate(*number));
  }
  return expiries;
}

// The file's state when it holds all three required keys with their types.
std::optional<AutomationSafetyState> stateFrom(const Value& document) {
  const Value* epoch = document.find(AutomationSafetyStateStore::epochKey);
  const Value* nonces = document.find(AutomationSafetyStateStore::noncesKey);
  const Value* panic = document.find(AutomationSafetyStateStore::panicKey);
  if (epoch == nullptr || epoch->asInt64() == nullptr) return std::nullopt;
  if (nonces == nullptr || nonces->asArray() == nullptr) return std::nullopt;
  if (panic == nullptr || panic->asBool() == nullptr) return std::nullopt;
  AutomationSafetyState state;
  state.approvalSessionEpoch = *epoch->asInt64();
  for (const Value& nonce : *nonces->asArray()) {
    if (nonce.asString() == nullptr) return std::nullopt;
    state.consumedApprovalNonces.insert(*nonce.asString());
  }
  state.panicLocked = *panic->asBool();
  state.nonceExpiries =
      expiriesFrom(document.find(AutomationSafetyStateStore::expiriesKey), state.consumedApprovalNonces);
  return state;
}

// Written member by member, as the same members gathered into one object and serialized would
// be (the writer sorts the keys of every object), without first copying every nonce into one:
// the file is rewritten on every consumption, with every unexpired nonce in it.
std::string encodeState(const AutomationSafetyState& state, const Value::Object& otherKeys) {
  support::json::EncoderSettings settings;
  settings.sortedKeys = true;
  std::string out;
  support::json::Writer writer(out, settings);
  writer.beginObject();
  for (const auto& [key, value] : otherKeys) {
    writer.key(key);
    toJSON(writer, value);
  }
  // The store's own keys in their sorted order, so that without other keys the object is not
  // reordered (copied whole) when it closes.
  writer.key(AutomationSafetyStateStore::epochKey);
  writer.int64(state.approvalSessionEpoch);
  writer.key(AutomationSafetyStateStore::expiriesKey);
  writer.beginObject();
  for (const auto& [nonce, expiry] : state.nonceExpiries) {
    writer.keyInOrder(nonce);
    writer.number(expiry.timeIntervalSinceReferenceDate());
  }
  writer.endObject();
  writer.key(AutomationSafetyStateStore::noncesKey);
  writer.beginArray();
  for (const std::string& nonce : state.consumedApprovalNonces) writer.string(nonce);
  writer.endArray();
  writer.key(AutomationSafetyStateStore::panicKey);
  writer.boolean(state.panicLocked);
  writer.endObject();
  return out;
}

// The mirror's values made whole, from every live nonce (when the mirror is not known to hold
// the state, or holds values of another shape): each text is copied once, and the expiries,
// already in order, are added at the end without a search.
DefaultsValue noncesMirror(const std::set<std::string>& nonces) {
  DefaultsValue::Array array;
  array.reserve(nonces.size());
  for (const std::string& nonce : nonces) array.emplace_back(nonce);
  return DefaultsValue(std::move(array));
}

DefaultsValue expiriesMirror(const std::map<std::string, support::Date>& expiries) {
  DefaultsValue::Dictionary dictionary;
  for (const auto& [nonce, expiry] : expiries) {
    dictionary.emplace_hint(dictionary.end(), nonce, DefaultsValue(expiry.timeIntervalSinceReferenceDate()));
  }
  return DefaultsValue(std::move(dictionary));
}

// The mirror's values brought in step where they lie, so that a consumption changes a few
// elements instead of building every live nonce's value again and freeing the old ones. A value
// of another shape is replaced whole.
void syncNoncesMirror(std::optional<DefaultsValue>& value, const std::set<std::string>& nonces) {
  // Past this many new nonces the list is made again rather than opened at each place.
  constexpr std::size_t insertedInPlace = 16;
  DefaultsValue::Array* array = value ? value->array() : nullptr;
  const auto ascendingTexts = [](const DefaultsValue::Array& elements) {
    const std::string* previous = nullptr;
    for (const DefaultsValue& element : elements) {
      const std::string* text = element.string();
      if (text == nullptr || (previous != nullptr && !(*previous < *text))) return false;
      previous = text;
    }
    return true;
  };
  if (array == nullptr || !ascendingTexts(*array)) {
    value = noncesMirror(nonces);
    return;
  }
  // One walk of both ascending lists: the elements still wanted move down over the dropped ones.
  std::vector<const std::string*> missing;
  auto wanted = nonces.begin();
  std::size_t kept = 0;
  for (std::size_t index = 0; index < array->size(); ++index) {
    const std::string& text = *(*array)[index].string();
    while (wanted != nonces.end() && *wanted < text) missing.push_back(&*wanted++);
    if (wanted == nonces.end() || *wanted != text) continue;
    if (kept != index) (*array)[kept] = std::move((*array)[index]);
    ++kept;
    ++wanted;
  }
  for (; wanted != nonces.end(); ++wanted) missing.push_back(&*wanted);
  if (missing.size() > insertedInPlace) {
    value = noncesMirror(nonces);
    return;
  }
  array->erase(array->begin() + static_cast<std::ptrdiff_t>(kept), array->end());
  for (const std::string* text : missing) {
    const auto at = std::lower_bound(array->begin(), array->end(), *text,
                                     [](const DefaultsValue& element, const std::string& t) { return *element.string() < t; });
    array->emplace(at, *text);
  }
}

void syncExpiriesMirror(std::optional<DefaultsValue>& value, const std::map<std::string, support::Date>& expiries) {
  DefaultsValue::Dictionary* dictionary = value ? value->dictionary() : nullptr;
  if (dictionary == nullptr) {
    value = expiriesMirror(expiries);
    return;
  }
  // Both ascending by key: one walk drops, keeps, updates and adds.
  auto entry = dictionary->begin();
  for (const auto& [nonce, expiry] : expiries) {
    while (entry != dictionary->end() && entry->first < nonce) entry = dictionary->erase(entry);
    const double seconds = expiry.timeIntervalSinceReferenceDate();
    if (entry == dictionary->end() || entry->first != nonce) {
      dictionary->emplace_hint(entry, nonce, DefaultsValue(seconds));
      continue;
    }
    // Compared by bits, so that the stored text is the one the expiry writes (0 and -0 differ).
    const double* real = entry->second.real();
    if (real == nullptr || std::bit_cast<std::uint64_t>(*real) != std::bit_cast<std::uint64_t>(seconds)) {
      entry->second = DefaultsValue(seconds);
    }
    ++entry;
  }
  dictionary->erase(entry, dictionary->end());
}

// Drops every nonce whose proof has expired; nonces without a recorded expiry are bounded by
// the old rule only.
void prune(AutomationSafetyState& state, support::Date now) {
  for (auto it = state.nonceExpiries.begin(); it != state.nonceExpiries.end();) {
    if (it->second <= now) {
      state.consumedApprovalNonces.erase(it->first);
      it = state.nonceExpiries.erase(it);
    } else {
      ++it;
    }
  }
}

void pruneLegacy(AutomationSafetyState& state) {
  std::set<std::string>& nonces = state.consumedApprovalNonces;
  if (nonces.size() <= AutomationSafetyStateStore::legacyPruneThreshold) return;
  // Both containers hold their nonces in ascending order, so one walk of each finds the nonces
  // without an expiry; a look-up per nonce made every consumption above the threshold cost
  // n log n string comparisons.
  std::vector<std::set<std::string>::const_iterator> legacy;  // ascending, as the set holds them
  auto expiry = state.nonceExpiries.cbegin();
  const auto expiriesEnd = state.nonceExpiries.cend();
  for (auto nonce = nonces.cbegin(); nonce != nonces.cend(); ++nonce) {
    while (expiry != expiriesEnd && expiry->first < *nonce) ++expiry;
    if (expiry == expiriesEnd || expiry->first != *nonce) legacy.push_back(nonce);
  }
  if (legacy.size() <= AutomationSafetyStateStore::legacyKeepCount) return;
  const std::size_t dropped = legacy.size() - AutomationSafetyStateStore::legacyKeepCount;
  for (std::size_t index = 0; index < dropped; ++index) nonces.erase(legacy[index]);
}

// One line of the nonce record: the upper-case UUID text, a space, the proof's expiry in
// seconds since the reference date, a newline. A line without its newline was cut short and
// never reported; a line of any other shape is ignored.
std::string recordLine(const std::string& nonce, support::Date expiresAt) {
  char seconds[40];
  std::snprintf(seconds, sizeof seconds, "%.17g", expiresAt.timeIntervalSinceReferenceDate());
  return nonce + " " + seconds + "\n";
}

std::optional<std::pair<std::string, double>> parseRecordLine(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view text = line.substr(0, space);
  const auto uuid = support::Uuid::parse(text);
  if (!uuid || uuid->string() != text) return std::nullopt;
  double seconds = 0;
  const std::string_view number = line.substr(space + 1);
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return std::make_pair(std::string(text), seconds);
}

bool flushData(int fd) {
  for (;;) {
    if (::fdatasync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// The non-nonce fields alone, in the state file's own form (so the copy reads as a state).
std::string encodeFields(const AutomationSafetyState& state, const Value::Object& otherKeys) {
  AutomationSafetyState fields;
  fields.approvalSessionEpoch = state.approvalSessionEpoch;
  fields.panicLocked = state.panicLocked;
  return encodeState(fields, otherKeys);
}

std::optional<Value> parseObject(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  try {
    Value document = support::json::parse(*bytes);
    if (document.asObject() != nullptr) return document;
  } catch (const support::json::DecodingError&) {}
  return std::nullopt;
}

SafetyStateDisk::Version versionOf(const struct stat& info) {
  return SafetyStateDisk::Version{
      static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
      static_cast<std::uint64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

std::optional<SafetyStateDisk::Version> versionOfPath(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return versionOf(info);
}

class PosixSafetyStateDisk final : public SafetyStateDisk {
 public:
  explicit PosixSafetyStateDisk(std::filesystem::path directory) : directory_(std::move(directory)) {}

  bool lock(const std::string& lockName, std::chrono::milliseconds wait) override {
    // Walked by the private-directory rule each time and made when missing: a directory removed
    // while the service runs is made again, and a level swapped for a link is noticed.
    auto opened = fs::openPrivateDirectory(directory_.string());
    if (!opened) return false;
    auto file = fs::openLockFile(opened->get(), lockName);
    if (!file) return false;
    auto locked = fs::AdvisoryLock::acquireWithin(std::move(file.value()), fs::LockMode::exclusive, wait);
    if (!locked) return false;
    directoryFd_ = std::move(opened.value());
    lock_.emplace(std::move(locked.value()));
    return true;
  }

  void unlock() override {
    if (lock_) (void)lock_->release();
    lock_.reset();
    directoryFd_ = fs::UniqueFd();
  }

  std::optional<std::string> read(const std::string& name, std::size_t limit) override {
    const Directory directory = at(fs::WhenMissing::fail);
    if (!directory) return std::nullopt;
    auto bytes = fs::readRegularFile(directory.fd(), name, limit);
    if (!bytes) return std::nullopt;
    return std::move(bytes.value());
  }

  std::optional<Version> version(const std::string& name) override {
    const Directory directory = at(fs::WhenMissing::fail);
    struct stat info {};
    if (!directory || ::fstatat(directory.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return versionOf(info);
  }

  bool replace(const std::string& name, std::string_view bytes, fs::Flush flush) override {
    const Directory directory = at(fs::WhenMissing::create);
    return directory && static_cast<bool>(fs::writeFileAtomically(directory.fd(), name, bytes, 0600, flush));
  }

  std::optional<std::uint64_t> append(const std::string& name, std::string_view text,
                                      const std::function<void()>& written) override {
    if (!directoryFd_.valid()) return std::nullopt;
    const int at = directoryFd_.get();
    bool created = false;
    fs::UniqueFd file(::openat(at, name.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (!file.valid() && errno == ENOENT) {
      file =
          fs::UniqueFd(::openat(at, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      created = true;
    }
    if (!file.valid()) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string line(text);
    // A line a crash cut short is closed as damaged first, so that it neither counts nor
    // swallows this one.
    char last = '\n';
    if (info.st_size > 0 && ::pread(file.get(), &last, 1, info.st_size - 1) != 1) return std::nullopt;
    if (last != '\n') line.insert(0, "!\n");
    if (!fs::writeAll(file.get(), line)) return std::nullopt;
    if (written) written();
    if (!flushData(file.get())) return std::nullopt;
    if (created && ::fsync(at) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size) + line.size();
  }

 private:
  // The directory to use: the one held under the lock, else one opened now by the rule.
  class Directory {
   public:
    explicit Directory(int held) : held_(held) {}
    explicit Directory(fs::UniqueFd opened) : held_(opened.get()), opened_(std::move(opened)) {}
    explicit operator bool() const { return held_ >= 0; }
    int fd() const { return held_; }

   private:
    int held_ = -1;
    fs::UniqueFd opened_;
  };

  Directory at(fs::WhenMissing missing) const {
    if (directoryFd_.valid()) return Directory(directoryFd_.get());
    auto opened = fs::openPrivateDirectory(directory_.string(), missing);
    if (!opened) return Directory(-1);
    return Directory(std::move(opened.value()));
  }

  std::filesystem::path directory_;
  fs::UniqueFd directoryFd_;
  std::optional<fs::AdvisoryLock> lock_;
};

}  // namespace

AutomationSafetyStateStore::AutomationSafetyStateStore(platform::defaults::UserDefaults& defaults,
                                                       std::optional<std::filesystem::path> stateURL,
                                                       const support::Clock& clock)
    : AutomationSafetyStateStore(defaults, stateURL ? std::move(*stateURL) : operatorStorageDirectory() / stateFileName,
                                 nullptr, clock) {}

AutomationSafetyStateStore::AutomationSafetyStateStore(platform::defaults::UserDefaults& defaults,
                                                       std::filesystem::path stateURL,
                                                       std::unique_ptr<SafetyStateDisk> disk,
                                                       const support::Clock& clock)
    : defaults_(defaults),
      stateURL_(std::move(stateURL)),
      lockURL_(stateURL_.string() + ".lock"),
      recordURL_(stateURL_.string() + nonceRecordSuffix),
      fieldsURL_(stateURL_.string() + fieldsSuffix),
      stateName_(stateURL_.filename().string()),
      lockName_(lockURL_.filename().string()),
      recordName_(recordURL_.filename().string()),
      fieldsName_(fieldsURL_.filename().string()),
      disk_(disk ? std::move(disk) : makePosixSafetyStateDisk(stateURL_.parent_path())),
      clock_(clock) {}

std::unique_ptr<SafetyStateDisk> makePosixSafetyStateDisk(const std::filesystem::path& directory) {
  return std::make_unique<PosixSafetyStateDisk>(directory);
}

std::optional<std::chrono::milliseconds> safetyStateLockWaitFrom(const char* value) {
  if (value == nullptr) return std::nullopt;
  const std::string_view digits(value);
  long long milliseconds = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), milliseconds);
  if (error != std::errc() || end != digits.data() + digits.size() || milliseconds < 0 ||
      milliseconds >= kSafetyStateLockWait.count()) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(milliseconds);
}

AutomationSafetyStateStore& AutomationSafetyStateStore::shared() {
  static AutomationSafetyStateStore store(operatorUserDefaults());
  static const bool waitSet = [] {
    if (const auto wait = safetyStateLockWaitFrom(std::getenv(kSafetyStateLockWaitVariable))) store.setLockWait(*wait);
    return true;
  }();
  (void)waitSet;
  return store;
}

AutomationSafetyState AutomationSafetyStateStore::fromMirror() const {
  AutomationSafetyState state;
  state.approvalSessionEpoch = defaults_.integer(epochDefaultsKey).value_or(0);
  if (auto nonces = defaults_.stringArray(noncesDefaultsKey)) {
    state.consumedApprovalNonces.insert(nonces->begin(), nonces->end());
  }
  state.panicLocked = defaults_.boolean(panicDefaultsKey).value_or(false);
  if (auto expiries = defaults_.dictionary(expiriesDefaultsKey)) {
    for (const auto& [nonce, value] : *expiries) {
      std::optional<double> seconds;
      if (const double* real = value.real()) seconds = *real;
      if (const std::int64_t* integer = value.integer()) seconds = static_cast<double>(*integer);
      if (seconds && state.consumedApprovalNonces.contains(nonce)) {
        state.nonceExpiries.emplace(nonce, support::Date::fromTimeIntervalSinceReferenceDate(*seconds));
      }
    }
  }
  return state;
}

AutomationSafetyStateStore::Loaded AutomationSafetyStateStore::load() const {
  Loaded loaded;
  const std::optional<Value> document = parseObject(disk_->read(stateName_, maximumStateBytes));
  if (document) {
    for (const auto& member : *document->asObject()) {
      if (!isKnownKey(member.first)) loaded.otherKeys.push_back(member);
    }
    if (auto state = stateFrom(*document)) {
      loaded.state = std::move(*state);
      loaded.fromFile = true;
      return loaded;
    }
  }
  // The file did not stand: a power loss can leave a file that was replaced without a flush
  // empty. The fields copy is always flushed, and the record holds every nonce that matters.
  const std::optional<Value> fields = parseObject(disk_->read(fieldsName_, maximumStateBytes));
  std::optional<AutomationSafetyState> fromFields = fields ? stateFrom(*fields) : std::nullopt;
  AutomationSafetyState mirrored = fromMirror();
  if (fromFields) {
    loaded.otherKeys.clear();
    for (const auto& member : *fields->asObject()) {
      if (!isKnownKey(member.first)) loaded.otherKeys.push_back(member);
    }
    fromFields->consumedApprovalNonces = std::move(mirrored.consumedApprovalNonces);
    fromFields->nonceExpiries = std::move(mirrored.nonceExpiries);
    loaded.state = std::move(*fromFields);
  } else {
    loaded.state = std::move(mirrored);
  }
  (void)mergeRecord(loaded.state);
  return loaded;
}

void AutomationSafetyStateStore::mirror(const AutomationSafetyState& state, fs::Flush flush, const MirrorBase* base) {
  // The document as this store last left it, holding the state as it was before this call: only
  // the keys whose values changed are written, without reading it back. Any other writer
  // replaces the document, which changes its version.
  const std::optional<SafetyStateDisk::Version> version = versionOfPath(defaults_.documentPath());
  if (base != nullptr && version && version == mirroredVersion_) {
    std::vector<platform::defaults::UserDefaults::ValueEdit> edits;
    if (state.approvalSessionEpoch != base->approvalSessionEpoch) {
      edits.emplace_back(epochDefaultsKey, [&](std::optional<DefaultsValue>& value) {
        value = DefaultsValue(state.approvalSessionEpoch);
      });
    }
    if (base->noncesChanged) {
      edits.emplace_back(noncesDefaultsKey, [&](std::optional<DefaultsValue>& value) {
        syncNoncesMirror(value, state.consumedApprovalNonces);
      });
      edits.emplace_back(expiriesDefaultsKey, [&](std::optional<DefaultsValue>& value) {
        syncExpiriesMirror(value, state.nonceExpiries);
      });
    }
    if (state.panicLocked != base->panicLocked) {
      edits.emplace_back(panicDefaultsKey,
                         [&](std::optional<DefaultsValue>& value) { value = DefaultsValue(state.panicLocked); });
    }
    if (edits.empty()) {
      mirrorHoldsKnownState_ = true;
      return;
    }
    mirroredVersion_.reset();
    if (defaults_.editValues(std::move(edits), flush)) rememberMirror();
    return;
  }
  mirrorHoldsKnownState_ = false;
  mirroredVersion_.reset();
  // One read of the defaults, and one write of whatever differs.
  const DefaultsValue::Dictionary current = defaults_.dictionaryRepresentation();
  const auto at = [&](const char* key) -> const DefaultsValue* {
    const auto found = current.find(key);
    return found == current.end() ? nullptr : &found->second;
  };
  std::vector<platform::defaults::UserDefaults::Change> changes;
  const DefaultsValue* epoch = at(epochDefaultsKey);
  if (epoch == nullptr || epoch->integer() == nullptr || *epoch->integer() != state.approvalSessionEpoch) {
    changes.emplace_back(epochDefaultsKey, DefaultsValue(state.approvalSessionEpoch));
  }
  const std::vector<std::string> nonces(state.consumedApprovalNonces.begin(), state.consumedApprovalNonces.end());
  std::optional<std::vector<std::string>> mirrored;
  if (const DefaultsValue* value = at(noncesDefaultsKey); value != nullptr && value->array() != nullptr) {
    mirrored.emplace();
    for (const DefaultsValue& element : *value->array()) {
      if (element.string() == nullptr) {
        mirrored.reset();
        break;
      }
      mirrored->push_back(*element.string());
    }
    if (mirrored) std::sort(mirrored->begin(), mirrored->end());
  }
  if (mirrored != nonces) changes.emplace_back(noncesDefaultsKey, DefaultsValue::strings(nonces));
  const DefaultsValue* panic = at(panicDefaultsKey);
  if (panic == nullptr || panic->boolean() == nullptr || *panic->boolean() != state.panicLocked) {
    changes.emplace_back(panicDefaultsKey, DefaultsValue(state.panicLocked));
  }
  DefaultsValue expiries = expiriesMirror(state.nonceExpiries);
  if (const DefaultsValue* value = at(expiriesDefaultsKey); value == nullptr || *value != expiries) {
    changes.emplace_back(expiriesDefaultsKey, std::move(expiries));
  }
  if (changes.empty() || defaults_.apply(std::move(changes), flush)) rememberMirror();
}

void AutomationSafetyStateStore::rememberMirror() {
  mirroredVersion_ = versionOfPath(defaults_.documentPath());
  mirrorHoldsKnownState_ = mirroredVersion_.has_value();
}

bool AutomationSafetyStateStore::persistFields(const AutomationSafetyState& state, const Value::Object& otherKeys) {
  std::string bytes = encodeFields(state, otherKeys);
  const std::optional<SafetyStateDisk::Version> version = disk_->version(fieldsName_);
  if (version && version == knownFieldsVersion_ && knownFields_ == bytes) return true;
  if (version && version != knownFieldsVersion_) {
    // Another writer's copy, or one this store has not read yet.
    knownFields_ = disk_->read(fieldsName_, maximumStateBytes);
    knownFieldsVersion_ = version;
    if (knownFields_ == bytes) return true;
  }
  knownFields_.reset();
  knownFieldsVersion_.reset();
  if (!disk_->replace(fieldsName_, bytes, fs::Flush::durable)) return false;
  knownFieldsVersion_ = disk_->version(fieldsName_);
  knownFields_ = std::move(bytes);
  return true;
}

bool AutomationSafetyStateStore::persist(const AutomationSafetyState& state, const Value::Object& otherKeys,
                                         fs::Flush flush, const MirrorBase* base) {
  // The state file first: a change that cannot be saved there is written nowhere.
  try {
    if (!disk_->replace(stateName_, encodeState(state, otherKeys), flush)) return false;
    reached(NonceWriteStep::stateWritten);
    if (!persistFields(state, otherKeys)) return false;
  } catch (const support::json::EncodingError&) {
    return false;
  }
  mirror(state, flush, base);
  reached(NonceWriteStep::mirrorWritten);
  return true;
}

bool AutomationSafetyStateStore::mergeRecord(AutomationSafetyState& state) const {
  const std::optional<std::string> bytes = disk_->read(recordName_, maximumStateBytes);
  if (!bytes) return false;
  const support::Date now = clock_.now();
  bool added = false;
  std::string_view rest = *bytes;
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    const auto line = parseRecordLine(rest.substr(0, end));
    rest.remove_prefix(end + 1);
    if (!line) continue;
    const support::Date expiresAt = support::Date::fromTimeIntervalSinceReferenceDate(line->second);
    if (expiresAt <= now) continue;  // pruned from the state already, or about to be
    if (state.consumedApprovalNonces.insert(line->first).second) {
      state.nonceExpiries.insert_or_assign(line->first, expiresAt);
      added = true;
    }
  }
  return added;
}

bool AutomationSafetyStateStore::mergeChangedRecord(AutomationSafetyState& state) {
  const auto version = disk_->version(recordName_);
  const std::uint64_t size = version ? version->size : 0;
  if (knownRecordSize_ == size) return false;
  knownRecordSize_ = size;
  return size > 0 && mergeRecord(state);
}

std::optional<std::uint64_t> AutomationSafetyStateStore::appendRecord(const std::string& nonce,
                                                                      support::Date expiresAt) {
  const auto size =
      disk_->append(recordName_, recordLine(nonce, expiresAt), [this] { reached(NonceWriteStep::recordAppended); });
  if (size) reached(NonceWriteStep::recordFlushed);
  return size;
}

std::optional<std::uint64_t> AutomationSafetyStateStore::rewriteRecord(AutomationSafetyState& state) {
  (void)mergeRecord(state);
  std::string lines;
  for (const auto& [nonce, expiry] : state.nonceExpiries) lines += recordLine(nonce, expiry);
  if (!disk_->replace(recordName_, lines, fs::Flush::durable)) return std::nullopt;
  compactedRecordSize_ = lines.size();
  reached(NonceWriteStep::recordAppended);
  reached(NonceWriteStep::recordFlushed);
  return lines.size();
}

template <class Change>
std::optional<bool> AutomationSafetyStateStore::withLockedState(Change&& change, AutomationSafetyState* result,
                                                                bool* fromMirror,
                                                                const std::optional<RecordLine>* consumed) {
  // Both locks within one wait: a call queued behind others of this process waits no longer
  // than one held up by another process.
  const auto deadline = std::chrono::steady_clock::now() + lockWait_;
  const std::unique_lock lock(mutex_, deadline);
  if (!lock.owns_lock()) return std::nullopt;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  if (!disk_->lock(lockName_, left)) return std::nullopt;
  // Under the lock nobody else replaces the state file: while it is still the file this store
  // last read or wrote, what is held is what it says, and it is not read and decoded again.
  Loaded loaded;
  const std::optional<SafetyStateDisk::Version> stateVersion = disk_->version(stateName_);
  const bool fromKnown = stateVersion && knownState_ && stateVersion == knownStateVersion_;
  if (fromKnown) {
    loaded = std::move(*knownState_);
  } else {
    loaded = load();
  }
  const bool mirrorHeldLoaded = fromKnown && mirrorHoldsKnownState_;
  mirrorHoldsKnownState_ = false;
  knownState_.reset();
  knownStateVersion_.reset();
  const bool repaired = mergeChangedRecord(loaded.state);
  const std::int64_t epochBefore = loaded.state.approvalSessionEpoch;
  const bool panicBefore = loaded.state.panicLocked;
  const bool changed = change(loaded.state);
  const bool fieldsChanged =
      loaded.state.approvalSessionEpoch != epochBefore || loaded.state.panicLocked != panicBefore;
  // Whatever changed the state may have changed its nonces: the mirror's are then written again.
  const MirrorBase base{epochBefore, panicBefore, repaired || changed};
  const MirrorBase* mirrorBase = mirrorHeldLoaded ? &base : nullptr;
  bool saved = true;
  bool fileWritten = false;
  if (consumed != nullptr && consumed->has_value() && !fieldsChanged) {
    // The one flush of a consumption: its record line. The state and the mirror follow it
    // without waiting for the disk, as the record and the fields copy rebuild them. A record
    // that is new, empty or past its size is written whole instead, so it never lacks a nonce
    // only the state file held.
    std::optional<std::uint64_t> size;
    // Past a fixed size alone, a record of more live nonces than that size holds would be
    // rewritten whole, fully flushed, on every consumption; past twice its last compacted size
    // as well, each line written is rewritten a bounded number of times.
    const std::uint64_t known = knownRecordSize_.value_or(0);
    if (known == 0 || known > std::max<std::uint64_t>(nonceRecordCompactionBytes, 2 * compactedRecordSize_)) {
      size = rewriteRecord(loaded.state);
    } else {
      size = appendRecord((*consumed)->nonce, (*consumed)->expiresAt);
    }
    knownRecordSize_ = size;
    saved = size && persist(loaded.state, loaded.otherKeys, fs::Flush::deferred, mirrorBase);
    fileWritten = true;
  } else if (changed || repaired || !loaded.fromFile) {
    saved = persist(loaded.state, loaded.otherKeys, fs::Flush::durable, mirrorBase);
    fileWritten = true;
  } else {
    // The file already holds this state; keep the copy and the mirror in step with it.
    saved = persistFields(loaded.state, loaded.otherKeys);
    if (saved) mirror(loaded.state, fs::Flush::durable, mirrorBase);
  }
  if (!saved) knownRecordSize_.reset();  // merge again next time
  if (fromMirror != nullptr) *fromMirror = !loaded.fromFile;
  const std::optional<SafetyStateDisk::Version> heldVersion = !saved        ? std::nullopt
                                                              : fileWritten ? disk_->version(stateName_)
                                                                            : stateVersion;
  disk_->unlock();
  if (heldVersion) {
    if (result != nullptr) *result = loaded.state;
    loaded.fromFile = true;
    knownState_ = std::move(loaded);
    knownStateVersion_ = heldVersion;
  } else {
    mirrorHoldsKnownState_ = false;  // the mirror can hold the kept state only while one is kept
    if (result != nullptr) *result = std::move(loaded.state);
  }
  return saved;
}

std::optional<AutomationSafetyStateStore::EpochRead> AutomationSafetyStateStore::currentApprovalSessionEpoch() {
  AutomationSafetyState state;
  const auto saved = withLockedState([](AutomationSafetyState&) { return false; }, &state);
  if (!saved) return std::nullopt;
  return EpochRead{state.approvalSessionEpoch, *saved};
}

std::optional<AutomationSafetyStateStore::NonceConsumption> AutomationSafetyStateStore::consumeApprovalNonce(
    const support::Uuid& nonce, std::int64_t epoch, support::Date expiresAt) {
  bool accepted = false;
  std::optional<RecordLine> consumed;
  const support::Date now = clock_.now();
  const auto saved = withLockedState(
      [&](AutomationSafetyState& state) {
        if (epoch != state.approvalSessionEpoch) return false;
        const std::size_t before = state.consumedApprovalNonces.size();
        prune(state, now);
        bool changed = state.consumedApprovalNonces.size() != before;
        const std::string text = nonce.string();
        if (!state.consumedApprovalNonces.insert(text).second) return changed;
        state.nonceExpiries.insert_or_assign(text, expiresAt);
        pruneLegacy(state);
        accepted = true;
        consumed = RecordLine{text, expiresAt};
        return true;
      },
      nullptr, nullptr, &consumed);
  if (!saved) return std::nullopt;
  return NonceConsumption{accepted, *saved};
}

std::optional<AutomationSafetyStateStore::StateRead> AutomationSafetyStateStore::read() {
  StateRead read;
  const auto saved = withLockedState([](AutomationSafetyState&) { return false; }, &read.state, &read.fromMirror);
  if (!saved) return std::nullopt;
  read.saved = *saved;
  return read;
}

std::optional<AutomationSafetyStateStore::EpochRaise> AutomationSafetyStateStore::raiseApprovalSessionEpoch() {
  EpochRaise raise;
  AutomationSafetyState state;
  const auto saved = withLockedState(
      [&](AutomationSafetyState& current) {
        raise.previous = current.approvalSessionEpoch;
        if (current.approvalSessionEpoch == std::numeric_limits<std::int64_t>::max()) return false;
        ++current.approvalSessionEpoch;
        raise.raised = true;
        return true;
      },
      &state, &raise.fromMirror);
  if (!saved) return std::nullopt;
  raise.current = state.approvalSessionEpoch;
  raise.saved = *saved;
  return raise;
}

std::optional<AutomationSafetyStateStore::PanicChange> AutomationSafetyStateStore::setPanicLocked(bool locked) {
  PanicChange change;
  AutomationSafetyState state;
  const auto saved = withLockedState(
      [&](AutomationSafetyState& current) {
        change.previous = current.panicLocked;
        if (current.panicLocked == locked) return false;
        current.panicLocked = locked;
        return true;
      },
      &state, &change.fromMirror);
  if (!saved) return std::nullopt;
  change.current = state.panicLocked;
  change.saved = *saved;
  return change;
}

AutomationSafetyStateStore::Inspection AutomationSafetyStateStore::inspect() const {
  Inspection inspection;
  inspection.fileExists = disk_->version(stateName_).has_value();
  Loaded loaded = load();
  if (loaded.fromFile) (void)mergeRecord(loaded.state);  // what a crash left in the record only
  inspection.state = std::move(loaded.state);
  inspection.fromMirror = !loaded.fromFile;
  return inspection;
}

}  // namespace kivo::operator_storage
