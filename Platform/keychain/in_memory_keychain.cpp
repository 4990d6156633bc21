/*
 * Keeps items in a map and lets a caller script the statuses. Each of the four item operations
 * locks the mutex and asks injected() first; a status from there ends the call before the items
 * are touched, otherwise the map decides the answer. The controls and inspectors take the same
 * mutex, so they may be used while other threads call the keychain.
 */
#include "Platform/keychain/in_memory_keychain.h"

namespace platform::keychain {

void InMemoryKeychain::forceStatus(KeychainOperation operation, OSStatus status) {
  const std::lock_guard lock(mutex_);
  forced_[operation] = status;
}

void InMemoryKeychain::clearForcedStatus(KeychainOperation operation) {
  const std::lock_guard lock(mutex_);
  forced_.erase(operation);
}

void InMemoryKeychain::failNext(KeychainOperation operation, OSStatus status) {
  const std::lock_guard lock(mutex_);
  queued_[operation].push_back(status);
}

int InMemoryKeychain::calls(KeychainOperation operation) const {
  const std::lock_guard lock(mutex_);
  const auto found = calls_.find(operation);
  return found == calls_.end() ? 0 : found->second;
}

std::optional<crypto::SecretBytes> InMemoryKeychain::storedData(const ItemKey& key) const {
  const std::lock_guard lock(mutex_);
  const auto found = items_.find(Key{key.service, key.account});
  if (found == items_.end()) return std::nullopt;
  // Returns a copy made under the lock, so later updates do not affect it.
  return found->second.data;
}

std::optional<OSStatus> InMemoryKeychain::injected(KeychainOperation operation) {
  // Counted before a status is chosen, so refused calls count as well.
  ++calls_[operation];
  // A drained queue stays in the map, hence the emptiness test. With A and B queued and C forced,
  // successive calls answer A, B, C, C.
  if (auto queue = queued_.find(operation); queue != queued_.end() && !queue->second.empty()) {
    const OSStatus status = queue->second.front();
    queue->second.pop_front();
    return status;
  }
  if (auto forced = forced_.find(operation); forced != forced_.end()) return forced->second;
  return std::nullopt;
}

OSStatus InMemoryKeychain::addItem(const ItemKey& key, crypto::ByteView data, Accessibility accessibility) {
  const std::lock_guard lock(mutex_);
  if (auto status = injected(KeychainOperation::add)) return *status;
  // Comes after injection, so an injected status wins over errSecParam.
  if (data.size() > maximumDataBytes) return errSecParam;
  // try_emplace leaves an existing item as it was, so a duplicate add changes neither data nor
  // accessibility.
  const bool inserted = items_
                            .try_emplace(Key{key.service, key.account},
                                         Item{crypto::SecretBytes(data.begin(), data.end()), accessibility})
                            .second;
  return inserted ? errSecSuccess : errSecDuplicateItem;
}

CopyResult InMemoryKeychain::copyItem(const ItemKey& key) {
  const std::lock_guard lock(mutex_);
  if (auto status = injected(KeychainOperation::copy)) return {*status, {}};
  const auto found = items_.find(Key{key.service, key.account});
  if (found == items_.end()) return {errSecItemNotFound, {}};
  return {errSecSuccess, found->second.data};
}

OSStatus InMemoryKeychain::updateItem(const ItemKey& key, crypto::ByteView data,
                                      std::optional<Accessibility> accessibility) {
  const std::lock_guard lock(mutex_);
  if (auto status = injected(KeychainOperation::update)) return *status;
  if (data.size() > maximumDataBytes) return errSecParam;
  const auto found = items_.find(Key{key.service, key.account});
  if (found == items_.end()) return errSecItemNotFound;
  found->second.data.assign(data.begin(), data.end());
  // Without a new value the stored accessibility stays.
  if (accessibility) found->second.accessibility = *accessibility;
  return errSecSuccess;
}

OSStatus InMemoryKeychain::deleteItem(const ItemKey& key) {
  const std::lock_guard lock(mutex_);
  if (auto status = injected(KeychainOperation::remove)) return *status;
  return items_.erase(Key{key.service, key.account}) == 1 ? errSecSuccess : errSecItemNotFound;
}

}  // namespace platform::keychain
