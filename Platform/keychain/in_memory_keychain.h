// A keychain held in memory, for tests: it behaves as the real one and can be told to
// answer any status for an operation, to count calls, and to show what it holds.
//
//   InMemoryKeychain keychain;
//   keychain.forceStatus(KeychainOperation::copy, errSecInteractionNotAllowed);
//   keychain.failNext(KeychainOperation::add, errSecAuthFailed);   // once
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "Platform/keychain/keychain.h"

namespace platform::keychain {

enum class KeychainOperation { add, copy, update, remove };

class InMemoryKeychain : public Keychain {
 public:
  // Every later call of `operation` answers `status` without acting, until cleared.
  void forceStatus(KeychainOperation operation, OSStatus status);
  void clearForcedStatus(KeychainOperation operation);
  // The next call of `operation` answers `status` without acting; queued in order, and
  // served before a forced status.
  void failNext(KeychainOperation operation, OSStatus status);

  int calls(KeychainOperation operation) const;
  // The stored data, bypassing any forced status; nothing when absent.
  std::optional<crypto::SecretBytes> storedData(const ItemKey& key) const;

  OSStatus addItem(const ItemKey& key, crypto::ByteView data, Accessibility accessibility) override;
  CopyResult copyItem(const ItemKey& key) override;
  OSStatus updateItem(const ItemKey& key, crypto::ByteView data, std::optional<Accessibility> accessibility) override;
  OSStatus deleteItem(const ItemKey& key) override;

 private:
  using Key = std::pair<std::string, std::string>;
  struct Item {
    crypto::SecretBytes data;
    Accessibility accessibility;
  };
  // Counts the call and gives the injected status, if any. Caller holds mutex_.
  std::optional<OSStatus> injected(KeychainOperation operation);

  mutable std::mutex mutex_;
  std::map<Key, Item> items_;
  std::map<KeychainOperation, OSStatus> forced_;
  std::map<KeychainOperation, std::deque<OSStatus>> queued_;
  std::map<KeychainOperation, int> calls_;
};

}  // namespace platform::keychain
