#include "KivoProtocol/operator_storage/safety_state_store.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "KivoProtocol/operator_storage/operator_storage_directory.h"
#include "KivoProtocol/operator_storage/operator_defaults.h"
#include "Platform/fs/advisory_lock.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/file_identity.h"
#include "Support/json/error.h"

namespace ostrel {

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
  state.nonceExpiries = expiriesFrom(document.find(AutomationSafetyStateStore::expiriesKey), state.consumedApprovalNonces);
  return state;
}

std::string encodeState(const AutomationSafetyState& state, const Value::Object& otherKeys) {
  Value::Object members = otherKeys;
  Value::Array nonces;
  nonces.reserve(state.consumedApprovalNonces.size());
  for (const std::string& nonce : state.consumedApprovalNonces) nonces.emplace_back(nonce);
  Value::Object expiries;
  for (const auto& [nonce, expiry] : state.nonceExpiries) {
    expiries.emplace_back(nonce, Value(expiry.timeIntervalSinceReferenceDate()));
  }
  members.emplace_back(AutomationSafetyStateStore::epochKey, Value(state.approvalSessionEpoch));
  members.emplace_back(AutomationSafetyStateStore::noncesKey, Value(std::move(nonces)));
  members.emplace_back(AutomationSafetyStateStore::panicKey, Value(state.panicLocked));
  members.emplace_back(AutomationSafetyStateStore::expiriesKey, Value(std::move(expiries)));
  support::json::EncoderSettings settings;
  settings.sortedKeys = true;
  return support::json::serialize(Value(std::move(members)), settings);
}

DefaultsValue expiriesMirror(const std::map<std::string, support::Date>& expiries) {
  DefaultsValue::Dictionary dictionary;
  for (const auto& [nonce, expiry] : expiries) dictionary.emplace(nonce, DefaultsValue(expiry.timeIntervalSinceReferenceDate()));
  return DefaultsValue(std::move(dictionary));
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
  if (state.consumedApprovalNonces.size() <= AutomationSafetyStateStore::legacyPruneThreshold) return;
  std::vector<std::string> legacy;  // in ascending order, as the set holds them
  for (const std::string& nonce : state.consumedApprovalNonces) {
    if (!state.nonceExpiries.contains(nonce)) legacy.push_back(nonce);
  }
  if (legacy.size() <= AutomationSafetyStateStore::legacyKeepCount) return;
  const std::size_t dropped = legacy.size() - AutomationSafetyStateStore::legacyKeepCount;
  for (std::size_t index = 0; index < dropped; ++index) state.consumedApprovalNonces.erase(legacy[index]);
}

}  // namespace

AutomationSafetyStateStore::AutomationSafetyStateStore(platform::defaults::UserDefaults& defaults,
                                                       std::optional<std::filesystem::path> stateURL,
                                                       const support::Clock& clock)
    : defaults_(defaults),
      stateURL_(stateURL ? std::move(*stateURL) : operatorStorageDirectory() / stateFileName),
      lockURL_(stateURL_.string() + ".lock"),
      clock_(clock) {}

AutomationSafetyStateStore& AutomationSafetyStateStore::shared() {
  static AutomationSafetyStateStore store(operatorUserDefaults());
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
  std::optional<Value> document;
  if (auto file = fs::openForInspection(AT_FDCWD, stateURL_.string())) {
    auto status = fs::statusOf(file->get());
    if (status && status->identity.type == fs::FileType::regular) {
      if (auto bytes = fs::readAtMost(file->get(), maximumStateBytes)) {
        try {
          document = support::json::parse(*bytes);
        } catch (const support::json::DecodingError&) {
        }
      }
    }
  }
  if (document && document->asObject() != nullptr) {
    for (const auto& member : *document->asObject()) {
      if (!isKnownKey(member.first)) loaded.otherKeys.push_back(member);
    }
    if (auto state = stateFrom(*document)) {
      loaded.state = std::move(*state);
      loaded.fromFile = true;
      return loaded;
    }
  }
  loaded.state = fromMirror();
  return loaded;
}

void AutomationSafetyStateStore::mirror(const AutomationSafetyState& state) {
  // Only what differs is written: each key is one write of the defaults document.
  if (defaults_.integer(epochDefaultsKey) != state.approvalSessionEpoch) {
    (void)defaults_.set(epochDefaultsKey, DefaultsValue(state.approvalSessionEpoch));
  }
  const std::vector<std::string> nonces(state.consumedApprovalNonces.begin(), state.consumedApprovalNonces.end());
  auto mirrored = defaults_.stringArray(noncesDefaultsKey);
  if (mirrored) std::sort(mirrored->begin(), mirrored->end());
  if (mirrored != nonces) (void)defaults_.set(noncesDefaultsKey, DefaultsValue::strings(nonces));
  if (defaults_.boolean(panicDefaultsKey) != state.panicLocked) {
    (void)defaults_.set(panicDefaultsKey, DefaultsValue(state.panicLocked));
  }
  DefaultsValue expiries = expiriesMirror(state.nonceExpiries);
  if (defaults_.object(expiriesDefaultsKey) != expiries) (void)defaults_.set(expiriesDefaultsKey, std::move(expiries));
}

bool AutomationSafetyStateStore::persist(const AutomationSafetyState& state, const Value::Object& otherKeys) {
  if (!fs::createPrivateDirectory(stateURL_.parent_path().string())) return false;
  std::string bytes;
  try {
    bytes = encodeState(state, otherKeys);
  } catch (const support::json::EncodingError&) {
    return false;
  }
  if (!fs::writeFileAtomically(stateURL_.string(), bytes, 0600)) return false;
  mirror(state);
  return true;
}

template <class Change>
std::optional<bool> AutomationSafetyStateStore::withLockedState(Change&& change, AutomationSafetyState* result,
                                                                bool* fromMirror) {
  const std::lock_guard lock(mutex_);
  if (!fs::createPrivateDirectory(lockURL_.parent_path().string())) return std::nullopt;
  auto fileLock = fs::lockFile(AT_FDCWD, lockURL_.string(), fs::LockMode::exclusive);
  if (!fileLock) return std::nullopt;
  Loaded loaded = load();
  const bool changed = change(loaded.state);
  bool saved = true;
  if (changed || !loaded.fromFile) {
    saved = persist(loaded.state, loaded.otherKeys);
  } else {
    // The file already holds this state; keep the mirror in step with it.
    mirror(loaded.state);
  }
  (void)fileLock->release();
  if (result != nullptr) *result = std::move(loaded.state);
  if (fromMirror != nullptr) *fromMirror = !loaded.fromFile;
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
        return true;
      },
      nullptr);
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
  const auto status = fs::statusAt(AT_FDCWD, stateURL_.string());
  inspection.fileExists = status || status.error().code != ENOENT;
  Loaded loaded = load();
  inspection.state = std::move(loaded.state);
  inspection.fromMirror = !loaded.fromFile;
  return inspection;
}

}  // namespace ostrel
