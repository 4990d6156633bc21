// The approval key: 32 secret bytes shared with the host application, the HMAC-SHA256 key of
// every workspace mutation proof. It is kept in three places: the key file
// ".approval-hmac-secret-v1" (the 32 raw bytes, 0600 from its first byte) in the operator storage
// directory when one may be used, a keychain item, and the verifier's memory. Resolution prefers
// the file; a missing or damaged file is repaired from the keychain; a new key is made only when
// both are missing or unreadable, and a key another process published first is adopted. Key-store
// failures never surface: the sources are tried in turn.
//
//   auto keychain = ApprovalKeychainStore::runnerApproval(platform::keychain::defaultKeychain());
//   std::optional<ApprovalKey> key = resolveApprovalKey(keychain, approvalSecretURL());
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/operator_storage/operator_storage_directory.h"
#include "Platform/crypto/bytes.h"
#include "Platform/keychain/keychain.h"

namespace kivo::operator_storage {

inline constexpr std::size_t kApprovalKeyBytes = 32;
inline constexpr std::string_view kApprovalKeyFileName = ".approval-hmac-secret-v1";
inline constexpr std::string_view kApprovalKeychainService = "com.velmora.korvane.runner.approval";
inline constexpr std::string_view kApprovalKeychainAccount = "approval-hmac-secret-v1";

using ApprovalKey = platform::crypto::SecretBytes;

// A keychain call that answered an unexpected status. It carries no text of its own.
struct ApprovalKeychainStoreError : std::exception {
  explicit ApprovalKeychainStoreError(platform::keychain::OSStatus status) : status(status) {}
  const char* what() const noexcept override { return "unexpected keychain status"; }
  platform::keychain::OSStatus status;
};

// The approval key's keychain item.
class ApprovalKeychainStore {
 public:
  ApprovalKeychainStore(platform::keychain::Keychain& keychain, std::string service, std::string account,
                        platform::keychain::Accessibility accessible);
  // The runner approval item, readable after first unlock, on this device only.
  static ApprovalKeychainStore runnerApproval(platform::keychain::Keychain& keychain);

  // The item's data; nothing when there is none or it cannot be read without user interaction.
  // Throws ApprovalKeychainStoreError for any other failure.
  std::optional<ApprovalKey> load() const;
  // Adds the item; an authentication failure deletes and adds again when asked to, a duplicate
  // updates it. Throws ApprovalKeychainStoreError.
  void store(platform::crypto::ByteView key, bool replaceOnAuthenticationFailure) const;
  void update(platform::crypto::ByteView key) const;

  const platform::keychain::ItemKey& item() const noexcept { return item_; }

 private:
  platform::keychain::Keychain& keychain_;
  platform::keychain::ItemKey item_;
  platform::keychain::Accessibility accessible_;
};

// The key file: in the app group's "OperatorSafety" when the app group may be used, else the
// operator storage directory under the test harness, else none (the key then lives only in the
// keychain and in memory). The directory is created at once.
std::optional<std::filesystem::path> approvalSecretURL();
std::optional<std::filesystem::path> approvalSecretURL(const OperatorStorageContext& context);
// The same key file, without creating its directory.
std::optional<std::filesystem::path> resolveApprovalSecretURL(const OperatorStorageContext& context);

// The key file's bytes when it is a regular file of exactly 32 bytes in a directory that the
// private-directory rule accepts (nothing is made).
std::optional<ApprovalKey> readApprovalKeyFile(const std::filesystem::path& keyFile);

// Stores a 32-byte key in the key file and gives the file's key: an existing 32-byte file (or one
// another process publishes meanwhile) wins over `key`. Nothing for a key of another length, no
// key file, or a failed write.
std::optional<ApprovalKey> persistSigningKey(platform::crypto::ByteView key,
                                             const std::optional<std::filesystem::path>& keyFile);

// The key: the file's when it holds 32 bytes; else the keychain's (copied into the file when it
// is 32 bytes); else a new random key, stored in the file and the keychain. Nothing only when
// the random generator fails.
std::optional<ApprovalKey> resolveApprovalKey(const ApprovalKeychainStore& keychain,
                                              const std::optional<std::filesystem::path>& keyFile);

}  // namespace kivo::operator_storage
