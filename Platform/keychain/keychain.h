// Generic-password items kept by service and account, with the status codes of the
// platform keychain call that each operation stands for (0 on success, negative codes
// below otherwise). Keychain is the interface the stores program against; FileKeychain
// (file_keychain.h) is the implementation on this system and InMemoryKeychain
// (in_memory_keychain.h) the one tests inject to force any status.
//
//   const ItemKey key{"com.velmora.korvane.runner.approval", "approval-hmac-secret-v1"};
//   CopyResult found = keychain.copyItem(key);
//   if (found.status == errSecItemNotFound) keychain.addItem(key, secret, accessibility);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/crypto/bytes.h"

namespace platform::keychain {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecIO = -36;     // the item store could not be read or written
inline constexpr OSStatus errSecParam = -50;  // an argument out of range (data too large)
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
inline constexpr OSStatus errSecDecode = -26275;  // a stored item is damaged

// When an item may be read. Items never leave this device; on this system both classes can
// be read whenever the user's files can.
enum class Accessibility {
  afterFirstUnlockThisDeviceOnly,
  whenUnlockedThisDeviceOnly,
};

// The identity of a generic-password item. Any texts are allowed, the empty text included.
struct ItemKey {
  std::string service;
  std::string account;
};

struct CopyResult {
  OSStatus status = errSecItemNotFound;
  crypto::SecretBytes data;  // the item's data when status is errSecSuccess, else empty
};

class Keychain {
 public:
  // Largest item data accepted (errSecParam beyond).
  static constexpr std::size_t maximumDataBytes = 1024 * 1024;

  virtual ~Keychain() = default;

  // Adds an item; errSecDuplicateItem when one exists for the key.
  virtual OSStatus addItem(const ItemKey& key, crypto::ByteView data, Accessibility accessibility) = 0;
  // The item's data; errSecItemNotFound when there is none.
  virtual CopyResult copyItem(const ItemKey& key) = 0;
  // Replaces an existing item's data, and its accessibility when one is given;
  // errSecItemNotFound when there is none.
  virtual OSStatus updateItem(const ItemKey& key, crypto::ByteView data,
                              std::optional<Accessibility> accessibility) = 0;
  // Removes the item; errSecItemNotFound when there is none.
  virtual OSStatus deleteItem(const ItemKey& key) = 0;
};

}  // namespace platform::keychain
